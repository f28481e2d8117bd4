#pragma once

// The account session stand-in as the login tests set it up: accounts with their login outcome,
// the stored login settings, and the calls the session received, read back from its journal.

#include "Session.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTextDocument>

namespace logintest {

constexpr const char* kPassword = "corvane2026";

inline SessionAccount account(const QString& name, int result = 0, const QString& message = QString(),
                              int delayMs = 0)
{
    SessionAccount a;
    a.account = name;
    a.password = QLatin1String(kPassword);
    a.result = result;
    a.message = message;
    a.loginDelayMs = delayMs;
    a.userId = 4711;
    return a;
}

// Sets the session's whole state: the accounts, the stored login settings and who is logged in.
inline void setSession(const QVector<SessionAccount>& accounts, const SessionLoginConfig& stored = {},
                       const QString& loggedIn = QString())
{
    SessionState state;
    state.accounts = accounts;
    state.loginConfig = stored;
    state.loggedInAccount = loggedIn;
    Session::instance()->reset(state);
}

// Turns the session's journal on; call before the first Session::instance().
inline QString startJournal()
{
    const QString path = QDir(qEnvironmentVariable("CORVANE_TEST_DIR", QDir::tempPath())).filePath("session-journal.jsonl");
    qputenv("CORVANE_SESSION_JOURNAL", path.toUtf8());
    return path;
}

// The session's calls one after the other, from the journal line `from` on.
class Journal final
{
public:
    explicit Journal(QString path)
        : path_(std::move(path))
    {
    }

    void mark() { start_ = lines().size(); }

    QList<QJsonObject> calls() const
    {
        QList<QJsonObject> out;
        const QList<QByteArray> all = lines();
        for (int i = start_; i < all.size(); ++i)
            out << QJsonDocument::fromJson(all[i]).object();
        return out;
    }

    QStringList members() const
    {
        QStringList out;
        for (const QJsonObject& call : calls())
            out << call.value("member").toString();
        return out;
    }

    QList<QJsonObject> callsOf(const QString& member) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject& call : calls())
            if (call.value("member").toString() == member)
                out << call;
        return out;
    }

private:
    QList<QByteArray> lines() const
    {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> out = file.readAll().split('\n');
        out.removeAll(QByteArray());
        return out;
    }

    QString path_;
    int start_ = 0;
};

// What a rich-text label shows.
inline QString plain(const QString& richText)
{
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

} // namespace logintest
