#include "DesktopShell.h"

#include <QAbstractEventDispatcher>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>

namespace {

std::atomic<DesktopShell*> g_shell{nullptr};

const int kStartTimeoutMs = 10000;

// Starts program and leaves it running; failed runs if it ends with an error. Answers why it
// could not be started, empty when it was.
QString startWatched(const QString& program, const QStringList& arguments, const std::function<void(int)>& failed)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return QStringLiteral("no %1 on PATH").arg(program);
    // Without an event loop nobody would hear how it ended.
    if (!QAbstractEventDispatcher::instance()) {
        return QProcess::startDetached(path, arguments) ? QString()
                                                        : QStringLiteral("%1 could not be started").arg(program);
    }
    // Owned by nobody: the opener may outlive the program, and a QProcess ends its child when it goes.
    auto* process = new QProcess;
    process->setProgram(path);
    process->setArguments(arguments);
    // Its complaints go where the program's own go; its output is of no use.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
                     [process, failed](int exitCode, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || exitCode != 0)
                             failed(status == QProcess::NormalExit ? exitCode : -1);
                         process->deleteLater();
                     });
    process->start();
    if (!process->waitForStarted(kStartTimeoutMs)) {
        const QString why = QStringLiteral("%1 could not be started: %2").arg(program, process->errorString());
        delete process;
        return why;
    }
    return QString();
}

// What an open was for, as the log shows it: addresses lose their query, which may carry a token.
QString shownTarget(const QString& target)
{
    const QUrl url(target);
    if (url.isLocalFile())
        return url.toLocalFile();
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

void logFailure(const QString& target, const QString& why)
{
    qWarning().noquote() << QStringLiteral("DesktopShell: cannot open %1: %2").arg(shownTarget(target), why);
}

DesktopShell& desktopsOwnShell()
{
    static LinuxDesktopShell shell;
    return shell;
}

} // namespace

DesktopShell& DesktopShell::current()
{
    DesktopShell* shell = g_shell.load();
    return shell ? *shell : desktopsOwnShell();
}

void DesktopShell::setCurrent(DesktopShell* shell)
{
    g_shell.store(shell);
}

LinuxDesktopShell::LinuxDesktopShell(DetachedStart start)
{
    if (start) {
        m_start = [start](const QString& program, const QStringList& arguments, const std::function<void(int)>&) {
            return start(program, arguments) ? QString() : QStringLiteral("%1 could not be started").arg(program);
        };
    } else {
        m_start = &startWatched;
    }
}

QString LinuxDesktopShell::fileUrl(const QString& path)
{
    // An absolute file: URL cannot be taken for an option; dbus-send splits arrays at commas.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    return QString::fromUtf8(QUrl::fromLocalFile(absolute).toEncoded()).replace(QLatin1Char(','), QLatin1String("%2C"));
}

bool LinuxDesktopShell::openPath(const QString& path)
{
    if (path.isEmpty())
        return false;
    return open(m_start, fileUrl(path));
}

bool LinuxDesktopShell::showFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString file = fileUrl(path);
    const QString folder = fileUrl(QFileInfo(path).absolutePath());
    // Without a file manager on the session bus the folder still opens, only without the selection;
    // dbus-send learns of it only when it waits for the reply.
    const Start start = m_start;
    const QString why = start(QStringLiteral("dbus-send"),
        {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--type=method_call"),
         QStringLiteral("--dest=org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
         QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
         QStringLiteral("array:string:") + file, QStringLiteral("string:")},
        [start, folder](int) { open(start, folder); });
    return why.isEmpty() || open(start, folder);
}

bool LinuxDesktopShell::openUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    return open(m_start, QString::fromUtf8(url.toEncoded()));
}

bool LinuxDesktopShell::open(const Start& start, const QString& target)
{
    const QString opener = QStringLiteral("xdg-open");
    const QString why = start(opener, {target}, [target, opener](int exitCode) {
        // xdg-open's own codes: 2 nothing there, 3 no application for it, 4 the application failed.
        const char* meaning = exitCode == 2 ? " (not found)" : exitCode == 3 ? " (no application for it)"
                            : exitCode == 4 ? " (the application failed)" : "";
        logFailure(target, QStringLiteral("%1 failed with exit code %2%3").arg(opener).arg(exitCode).arg(QLatin1String(meaning)));
    });
    if (!why.isEmpty())
        logFailure(target, why);
    return why.isEmpty();
}

bool FakeDesktopShell::openPath(const QString& path)
{
    requests << QStringLiteral("open ") + path;
    return !failing;
}

bool FakeDesktopShell::showFile(const QString& path)
{
    requests << QStringLiteral("show ") + path;
    return !failing;
}

bool FakeDesktopShell::openUrl(const QUrl& url)
{
    requests << QStringLiteral("url ") + url.toString();
    return !failing;
}
