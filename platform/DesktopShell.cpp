#include "DesktopShell.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <atomic>

namespace {

std::atomic<DesktopShell*> g_shell{nullptr};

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
    : m_start(std::move(start))
{
    if (!m_start) {
        m_start = [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        };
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
    return m_start(QStringLiteral("xdg-open"), {fileUrl(path)});
}

bool LinuxDesktopShell::showFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const bool asked = m_start(QStringLiteral("dbus-send"),
        {QStringLiteral("--session"), QStringLiteral("--type=method_call"),
         QStringLiteral("--dest=org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
         QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
         QStringLiteral("array:string:") + fileUrl(path), QStringLiteral("string:")});
    if (asked)
        return true;
    // Without a session bus tool the folder still opens, only without the selection.
    return m_start(QStringLiteral("xdg-open"), {fileUrl(QFileInfo(path).absolutePath())});
}

bool LinuxDesktopShell::openUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    return m_start(QStringLiteral("xdg-open"), {QString::fromUtf8(url.toEncoded())});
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
