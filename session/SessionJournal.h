#pragma once
// One JSON line per call the account session receives, so tests outside the process see
// what the client asked. Safe to use from any thread.

#include "session_global.h"

#include <QFile>
#include <QJsonObject>
#include <QString>

#include <mutex>

class SESSION_EXPORT SessionJournal final
{
public:
    SessionJournal() = default;
    Q_DISABLE_COPY(SessionJournal)

    // An empty path turns the journal off.
    void setPath(const QString& path);
    QString path() const;

    void record(const char* member, const QJsonObject& args = QJsonObject());

    // Written in place of any secret argument.
    static QString maskedSecret() { return QStringLiteral("***"); }

private:
    mutable std::mutex m_mutex;
    QFile m_file;
};
