#pragma once
// The desktop program's application object: the tray icon with its balloons and menu, the
// restore request of other programs on the local socket, the start, raising and ending of the
// main client program, the model conversion of the tray, and the skin, plug-in and script updates.
// Never shown; it owns and wires the program's long-lived pieces.

#include <QByteArray>
#include <QDialog>
#include <QProcess>
#include <QString>
#include <QSystemTrayIcon>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "LoginWidget.h"
#include "utils.h"

class CorvaneSystemTrayIconContextMenu;
class MXZHOFD;
class PipewickServer;
class WindowMessenger;

namespace Ui {
class CorvaneSystemTrayIconClass;
}

class CorvaneSystemTrayIcon final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(CorvaneSystemTrayIcon)

public:
    static constexpr const char* kLocalServerName = "{24111886-FC5C-4A54-BDD6-92B3B968C673}";
    static constexpr const char* kRestoreRequest = "RESTORE_WINDOW";
    static constexpr const char* kRestoreReply = "OK";
    static constexpr const char* kMainClientProgram = "Corvane.exe";
    static constexpr const char* kUpdaterProgram = "CorvaneClient.exe";
    static constexpr const char* kMainClientWindowClass = "Qt5QWindowIcon";
    static constexpr const char* kMainClientWindowTitle = "Corvane";
    static constexpr quint32 kRestoreMessage = 0x0400 + 1; // WM_USER + 1
    static constexpr int kStartWaitMs = 30000;
    static constexpr int kEndWaitMs = 1000;
    static constexpr int kBalloonMs = 10000;
    static constexpr int kCheckUpdateDelayMs = 500;
    static constexpr const char* kTrayIconImage = ":/res/CorvaneSystemTrayIcon.png";

    // What differs between the program and its tests.
    struct Environment
    {
        QString appDir;                             // the program folder; empty: the application's
        std::shared_ptr<WindowMessenger> messenger; // null: the system's
        // The machine's processes (null: the system's list); only this user's are looked at,
        // those of the program folder first.
        Utils::ProcessWalk processWalk;
        // Sees every balloon as it is shown.
        std::function<void(const QString& title, const QString& text)> balloonSink;
    };

    explicit CorvaneSystemTrayIcon(QWidget* parent = nullptr);
    CorvaneSystemTrayIcon(Environment environment, QWidget* parent);
    ~CorvaneSystemTrayIcon() override;

    // Starts the main client, or raises the running one; false when it neither runs nor started,
    // and always once the program has begun to end.
    bool startMainProcess();
    // The program's end has begun (the menu's exit, the exit request of a logged-out window, the
    // session's end or re-login): from then on no program of ours is started, as it would
    // outlive this one. Safe from any thread; never undone.
    void beginQuit() { m_quitting = true; }
    bool quitting() const { return m_quitting; }
    // Applies appUpdate/MaxScript.zip to Maxscript when appUpdate/MaxScript.dat holds its MD5.
    bool applyMaxScriptUpdate();

    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }
    CorvaneSystemTrayIconContextMenu* contextMenu() const { return m_contextMenu; }
    MXZHOFD* mxzhDialog() const { return m_mxzhDialog; }
    LoginWidget* loginWidget() { return m_loginWidget ? &*m_loginWidget : nullptr; }

private slots:
    void onMXZH();
    void onCJXF();
    void onQJFB();
    void onMRCJ();
    void onCheckUpdate();
    void onNotify(QString title, QString text);
    void onOtherLogin();
    void onUpdateSkin(QString srcFile, QString dstDir);
    void onUpdatePlugin(QString srcFile, QString dstDir);
    void onLogout();
    void onExit();

private:
    void onLocalChunk(void* context, QByteArray bytes);
    void onTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void onRequireExit(bool loggedIn);
    void onNeedRelogin();
    void onMainProcessError(QProcess::ProcessError error);
    void onMainProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onUnzipProgress(int percent);

    bool raiseRunningMainClient(const Utils::ProcessEntry& entry, bool& running);
    void endMainClient();
    void setTrayVisible(bool visible);
    void skinUpdateThread(QString srcFile, QString dstDir);
    void pluginUpdateThread(QString srcFile, QString dstDir);
    // Starts work on slot unless a thread there is still joinable: that one is joined instead,
    // and this request dropped.
    void startUpdateThread(std::shared_ptr<std::thread>& slot, std::function<void()> work);
    static void requestQuit();

    const Environment m_environment;
    std::unique_ptr<Ui::CorvaneSystemTrayIconClass> m_ui;
    std::atomic<bool> m_mxzhBusy{false};
    QSystemTrayIcon* m_trayIcon = nullptr;
    CorvaneSystemTrayIconContextMenu* m_contextMenu = nullptr; // no parent: lives until the process ends
    std::shared_ptr<QProcess> m_corvaneMain;
    std::shared_ptr<std::thread> m_skinThread;
    std::shared_ptr<std::thread> m_pluginThread;
    PipewickServer* m_localServer = nullptr;
    MXZHOFD* m_mxzhDialog = nullptr;
    // Held by value without a parent: constructed after the model-conversion dialog and destroyed
    // before the threads and the main client's process object are released.
    std::optional<LoginWidget> m_loginWidget;
    std::atomic<bool> m_quitting{false};
};
