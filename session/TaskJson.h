#pragma once
// Task records to and from JSON, keyed by the records' own field names; used by fixtures and
// by the control channel. Missing keys keep the record's defaults.

#include "session_global.h"
#include "taskMessage.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

struct SESSION_EXPORT TaskJson
{
    static bool resultFromJson(const QJsonObject& json, taskResultEntry& entry, QString& error);
    static bool taskFromJson(const QJsonObject& json, taskMessage& task, QString& error);
    static bool tasksFromJson(const QJsonArray& json, QVector<taskMessage>& tasks, QString& error);

    static QJsonObject resultToJson(const taskResultEntry& entry);
    static QJsonObject taskToJson(const taskMessage& task);
    static QJsonArray tasksToJson(const QVector<taskMessage>& tasks);
};
