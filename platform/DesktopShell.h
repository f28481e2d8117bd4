// Stands in for the Windows shell: ShellExecute "open", Explorer's "/select," and the default browser.
// On Linux the desktop's own handlers are asked (xdg-open, the file manager's D-Bus service), always with argument lists.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class DesktopShell
{
public:
    virtual ~DesktopShell() = default;

    // A folder or file with the desktop's default handler.
    virtual bool openPath(const QString& path) = 0;
    // The folder holding path, with the file selected where the file manager can.
    virtual bool showFile(const QString& path) = 0;
    // A web page in the default browser; only http and https.
    virtual bool openUrl(const QUrl& url) = 0;

    static DesktopShell& current();
    // Not owned; nullptr puts the desktop's own shell back.
    static void setCurrent(DesktopShell* shell);
};

// Starts a program without waiting for it; false when it could not be started.
using DetachedStart = std::function<bool(const QString& program, const QStringList& arguments)>;

class LinuxDesktopShell final : public DesktopShell
{
public:
    // Without a starter, the opener is looked up on PATH and started; each open that fails (no
    // opener, not started, or the opener ended with an error) is logged in one line, and a file
    // manager that cannot select a file is replaced by opening its folder.
    explicit LinuxDesktopShell(DetachedStart start = {});

    bool openPath(const QString& path) override;
    bool showFile(const QString& path) override;
    bool openUrl(const QUrl& url) override;

    // The file: URL handed to other programs; never begins with "-", commas escaped for dbus-send.
    static QString fileUrl(const QString& path);

private:
    // Answers why program could not be started, empty when it was; failed runs when it later ends
    // with an error (a starter given to the constructor never calls it).
    using Start = std::function<QString(const QString& program, const QStringList& arguments,
                                        const std::function<void(int exitCode)>& failed)>;

    // Opens target (a file: URL or a web address) with xdg-open.
    static bool open(const Start& start, const QString& target);

    Start m_start;
};

// Test double: records each request instead of opening anything, and fails on demand.
class FakeDesktopShell final : public DesktopShell
{
public:
    bool openPath(const QString& path) override;
    bool showFile(const QString& path) override;
    bool openUrl(const QUrl& url) override;

    bool failing = false;
    QStringList requests;   // "open <path>", "show <path>", "url <url>"
};
