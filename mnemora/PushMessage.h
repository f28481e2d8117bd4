#pragma once

#include "mnemora_global.h"

#include <QString>
#include <QtGlobal>

// One row of message_history_v1.
struct MNEMORA_EXPORT PushMessage
{
    PushMessage();
    PushMessage(int id, int type, qint64 timestamp, const QString& title, const QString& text);
    PushMessage(const PushMessage& other);
    PushMessage& operator=(const PushMessage& other);
    virtual ~PushMessage();

    int id = 0;
    int type = 0;
    qint64 timestamp = 0;
    // The defaults are control characters so that an unfilled record never reads as empty text.
    QString title = QString(QChar(0x0004));
    QString text = QString(QChar(0x0005));
};
