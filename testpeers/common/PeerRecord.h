#pragma once
// What the stand-in outside programs share: one JSON line per event in a record file, and an
// orderly end on SIGTERM or SIGINT so the record shows it. The record file is named by
// CORVANE_PEER_RECORD; without it, it lies beside the program as "<program>.record".

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace peer {

inline QString recordPath()
{
    const QString named = qEnvironmentVariable("CORVANE_PEER_RECORD");
    if (!named.isEmpty())
        return named;
    return QCoreApplication::applicationFilePath() + QStringLiteral(".record");
}

inline void record(const QString& event, const QJsonObject& extra = QJsonObject())
{
    QJsonObject line = extra;
    line.insert(QStringLiteral("program"), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    line.insert(QStringLiteral("pid"), qint64(QCoreApplication::applicationPid()));
    line.insert(QStringLiteral("event"), event);
    line.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    QFile file(recordPath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

inline QJsonArray arguments()
{
    return QJsonArray::fromStringList(QCoreApplication::arguments().mid(1));
}

// SIGTERM and SIGINT leave the event loop through a socket pair, so the end is recorded
// from ordinary code rather than from the signal handler.
inline int& signalWriteEnd()
{
    static int fd = -1;
    return fd;
}

inline void onSignal(int)
{
    const char c = 1;
    (void)!::write(signalWriteEnd(), &c, 1);
}

inline void quitOnTerminate(QCoreApplication& app)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return;
    signalWriteEnd() = fds[0];
    auto* notifier = new QSocketNotifier(fds[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        record(QStringLiteral("ended"));
        app.quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Records the start with the arguments, then runs until ended.
inline int runUntilEnded(QCoreApplication& app)
{
    quitOnTerminate(app);
    record(QStringLiteral("started"), {{QStringLiteral("args"), arguments()}});
    return app.exec();
}

} // namespace peer
