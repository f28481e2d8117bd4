#pragma once
// The built desktop program run as a user runs it, for the tests that drive it under a virtual X
// server: the program folder of an installed client, the user's own folders, the account session
// stand-in's files, the X server and xdotool.

#include "TestWaits.h"
#include "VirtualDisplay.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QTest>

namespace desktop {

// Runs a program to its end and returns its standard output; one that hangs is killed.
inline QByteArray run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                      int timeoutMs = 10000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs))
        p.kill();
    return p.readAllStandardOutput();
}

// The folders of root that userEnvironment names.
inline bool makeUserFolders(const QString& root)
{
    for (const char* sub : {"home", "config", "data", "run", "tmp"})
        if (!QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub)))
            return false;
    return QFile::setPermissions(root + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The program folder of an installed client in dir, from the build's: real copies of the
// programs (a program finds its folder from its own file), links to the libraries and data.
inline bool layOutProgramFolder(const QString& dir)
{
    const QString bin = QString::fromUtf8(CORVANE_PROGRAM_DIR);
    if (!QDir().mkpath(dir + QStringLiteral("/Skin/js")))
        return false;
    for (const char* program : {"CorvaneSystemTrayIcon", "CorvaneClient.exe", "Corvane.exe", "Cargant"})
        if (!QFile::copy(bin + QLatin1Char('/') + QLatin1String(program), dir + QLatin1Char('/') + QLatin1String(program)))
            return false;
    for (const QString& entry : QDir(bin).entryList({"*.so*", "Maxscript", "toolbox"}, QDir::Files | QDir::Dirs))
        QFile::link(bin + QLatin1Char('/') + entry, dir + QLatin1Char('/') + entry);
    return true;
}

// The user of root's folders on the display; the session stand-in reads root/fixture.json and
// writes its journal, control socket and the stand-in programs' record there.
inline QProcessEnvironment userEnvironment(const QString& root, const QString& display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", root + QStringLiteral("/home"));
    env.insert("XDG_CONFIG_HOME", root + QStringLiteral("/config"));
    env.insert("XDG_DATA_HOME", root + QStringLiteral("/data"));
    env.insert("XDG_RUNTIME_DIR", root + QStringLiteral("/run"));
    env.insert("TMPDIR", root + QStringLiteral("/tmp"));
    env.insert("DISPLAY", display);
    env.remove("QT_QPA_PLATFORM");
    env.insert("CORVANE_SESSION_FIXTURE", root + QStringLiteral("/fixture.json"));
    env.insert("CORVANE_SESSION_JOURNAL", root + QStringLiteral("/journal.jsonl"));
    env.insert("CORVANE_SESSION_CONTROL", root + QStringLiteral("/run/session-control"));
    env.insert("CORVANE_PEER_RECORD", root + QStringLiteral("/peers.jsonl"));
    // The main window's web view starts no sandbox for root (containers, CI).
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return env;
}

// One request on the session stand-in's control socket and its answer; empty when none came.
inline QJsonObject control(const QString& socketPath, const QJsonObject& request)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(testwaits::kHangCapMs))
        return {};
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(testwaits::kHangCapMs))
            return {};
    return QJsonDocument::fromJson(socket.readLine()).object();
}

// Where a window lies on the screen, as xdotool tells it.
inline QRect windowGeometry(const QProcessEnvironment& env, const QByteArray& window)
{
    QHash<QByteArray, int> v;
    const QByteArray shell = run(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", QString::fromLatin1(window)}, env);
    for (const QByteArray& line : shell.split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            v.insert(line.left(eq), line.mid(eq + 1).toInt());
    }
    return QRect(v.value("X"), v.value("Y"), v.value("WIDTH"), v.value("HEIGHT"));
}

} // namespace desktop
