// The calls the account session stand-in received during one test, read from its journal.
#pragma once

#include "Session.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>

// Points the session singleton's journal at one file while this object lives, and reads the logged
// calls back as JSON objects, one per line. The constructor deletes any earlier file first, so
// only later calls appear. Each query rereads the whole file, seeing calls up to that moment.
// Copying is deleted because every copy's destructor would reset the shared journal path.
class SessionCalls final
{
public:
    explicit SessionCalls(const QString& path) : m_path(path)
    {
        QFile::remove(path);
        Session::instance()->journal().setPath(path);
    }
    ~SessionCalls() { Session::instance()->journal().setPath(QString()); }
    SessionCalls(const SessionCalls&) = delete;
    SessionCalls& operator=(const SessionCalls&) = delete;

    QList<QJsonObject> all() const
    {
        QList<QJsonObject> calls;
        QFile file(m_path);
        // No file yet means no calls: an empty list.
        if (!file.open(QIODevice::ReadOnly))
            return calls;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            // Skips blank lines such as the trailing newline; a line that is not valid JSON adds
            // an empty object.
            if (!line.isEmpty())
                calls << QJsonDocument::fromJson(line).object();
        }
        return calls;
    }

    // The arguments of every call of member, in order.
    QList<QJsonObject> of(const QString& member) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject& call : all())
            if (call.value("member").toString() == member)
                found << call.value("args").toObject();
        return found;
    }

    QStringList members() const
    {
        QStringList names;
        for (const QJsonObject& call : all())
            names << call.value("member").toString();
        return names;
    }

private:
    QString m_path;
};
