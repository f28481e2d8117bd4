/*
 * A plain public record that carries one packing and upload row between the database worker and
 * its callers, copied memberwise.
 */
#pragma once

#include "mnemora_global.h"

#include <QString>
#include <QtGlobal>

// One packing and upload job, a row of compress_upload_record_v1.
struct MNEMORA_EXPORT ComUpMessage
{
    ComUpMessage();
    ComUpMessage(QString id, QString uuid, QString name, QString tmpDir, QString tmpOutputDir, QString json,
                 QString targetMaxVersion, qint64 data, int comrecord, int uprecord);
    ComUpMessage(const ComUpMessage& other);
    ComUpMessage& operator=(const ComUpMessage& other);
    virtual ~ComUpMessage();

    QString id;   // null until a row is read
    // Unlike id, every other string starts empty but not null, so a default record is told apart
    // by its id alone.
    QString uuid = QStringLiteral("");
    QString name = QStringLiteral("");
    QString tmpDir = QStringLiteral("");
    QString tmpOutputDir = QStringLiteral("");
    QString json = QStringLiteral("");
    QString targetMaxVersion = QStringLiteral("");
    qint64 data = 0;
    int comrecord = 0;
    int uprecord = 0;
};
