/*
 * Builds the tray application object. The constructor fills in the environment's defaults, listens
 * on the local socket, shows the tray icon and the login window, and connects the session's,
 * menu's and RPC object's signals to the handlers below. Restore requests go to startMainProcess,
 * which raises a running main client by a window message or starts a new one. Exit and re-login
 * signals set the quitting flag first, so nothing is started afterwards, and then queue the
 * application's quit. Skin and plug-in archives are applied on worker threads kept in two slots,
 * and their user-interface work is queued back to the GUI thread.
 */
#include "CorvaneSystemTrayIcon.h"

#include "CorvaneSystemTrayIconContextMenu.h"
#include "CorvaneWebSocketRPC.h"
#include "FolderUpdate.h"
#include "MXZHOFD.h"
#include "PipewickServer.h"
#include "Session.h"
#include "WindowMessenger.h"
#include "utils.h"
#include "ui_CorvaneSystemTrayIcon.h"

#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QIcon>
#include <QThread>
#include <QTimer>

#include <glog/logging.h>

namespace {

// An empty appDir becomes the application's folder and a null messenger the system's. The process
// walk is always wrapped by Utils::userProcessWalk with the final folder, so a walk supplied by a
// test is wrapped too.
CorvaneSystemTrayIcon::Environment completed(CorvaneSystemTrayIcon::Environment environment)
{
    if (environment.appDir.isEmpty())
        environment.appDir = QCoreApplication::applicationDirPath();
    if (!environment.messenger)
        environment.messenger = WindowMessenger::system();
    environment.processWalk = Utils::userProcessWalk(environment.appDir, std::move(environment.processWalk));
    return environment;
}

// Clears the busy flag and hides the menu on every way out of the model conversion.
class MxzhScope final
{
public:
    // The flag is set on construction, so a second onMXZH arriving while the dialog's exec runs
    // sees it and leaves.
    MxzhScope(std::atomic<bool>& busy, QWidget* menu) : m_busy(busy), m_menu(menu) { m_busy = true; }
    ~MxzhScope()
    {
        m_busy = false;
        m_menu->hide();
    }
    Q_DISABLE_COPY(MxzhScope)

private:
    std::atomic<bool>& m_busy;
    QWidget* m_menu;
};

} // namespace

CorvaneSystemTrayIcon::CorvaneSystemTrayIcon(QWidget* parent) : CorvaneSystemTrayIcon(Environment(), parent) {}

CorvaneSystemTrayIcon::CorvaneSystemTrayIcon(Environment environment, QWidget* parent)
    : QDialog(parent), m_environment(completed(std::move(environment)))
{
    m_trayIcon = new QSystemTrayIcon(this);
    m_contextMenu = new CorvaneSystemTrayIconContextMenu(nullptr);
    m_mxzhDialog = new MXZHOFD(this);
    m_mxzhDialog->setModal(true);

    m_localServer = new PipewickServer(this);
    // In the folder where every copy of the program looks for this user's sockets.
    QString runtime;
    const QString name = QString::fromLatin1(kLocalServerName);
    // When Utils::privateRuntimeDir fills runtime, the server listens at "<runtime>/" plus the
    // name; otherwise it listens on the bare name.
    const bool listening = m_localServer->listen(Utils::privateRuntimeDir(runtime) ? runtime + QLatin1Char('/') + name : name);
    if (listening) {
        connect(m_localServer, &PipewickServer::newChunk, this, &CorvaneSystemTrayIcon::onLocalChunk,
                Qt::DirectConnection);
    } else {
        LOG(ERROR) << "local server listen failed: " << kLocalServerName;
    }

    m_ui = std::make_unique<Ui::CorvaneSystemTrayIconClass>();
    m_ui->setupUi(this);

    m_trayIcon->setIcon(QIcon(QString::fromLatin1(kTrayIconImage)));
    m_trayIcon->setToolTip(QObject::tr("Corvane Cloud Render Client"));
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &CorvaneSystemTrayIcon::onTrayActivated,
            Qt::DirectConnection);
    setTrayVisible(true);
    // Reported only after the icon is made visible, because the failure is shown as its balloon.
    if (!listening)
        onNotify(tr("Critical error"), tr("The local server listen failed"));

    m_corvaneMain = std::shared_ptr<QProcess>(new QProcess(this));
    // Nobody reads the main client's output: a full pipe would stall it, so it goes where ours goes.
    m_corvaneMain->setProcessChannelMode(QProcess::ForwardedChannels);
    connect(m_corvaneMain.get(), &QProcess::errorOccurred, this, &CorvaneSystemTrayIcon::onMainProcessError,
            Qt::DirectConnection);
    connect(m_corvaneMain.get(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &CorvaneSystemTrayIcon::onMainProcessFinished, Qt::DirectConnection);

    Session* session = Session::instance();
    // Direct: the handlers run on the emitting thread. The object as context ends the connections with it.
    connect(session, &Session::requireExit, this, [this](bool loggedIn) { onRequireExit(loggedIn); },
            Qt::DirectConnection);
    connect(session, &Session::sglNeedRelogin, this, [this] { onNeedRelogin(); }, Qt::DirectConnection);

    // Takes the completed process walk and has no parent; the header's member order fixes when it
    // is destroyed.
    m_loginWidget.emplace(m_environment.processWalk, nullptr);
    m_loginWidget->show();

    connect(m_contextMenu, &CorvaneSystemTrayIconContextMenu::mxzh, this, &CorvaneSystemTrayIcon::onMXZH);
    connect(m_contextMenu, &CorvaneSystemTrayIconContextMenu::cjxf, this, &CorvaneSystemTrayIcon::onCJXF);
    connect(m_contextMenu, &CorvaneSystemTrayIconContextMenu::qjfb, this, &CorvaneSystemTrayIcon::onQJFB);
    connect(m_contextMenu, &CorvaneSystemTrayIconContextMenu::mrcj, this, &CorvaneSystemTrayIcon::onMRCJ);
    connect(m_contextMenu, &CorvaneSystemTrayIconContextMenu::checkUpdate, this,
            &CorvaneSystemTrayIcon::onCheckUpdate);
    connect(m_contextMenu, &CorvaneSystemTrayIconContextMenu::logout, this, &CorvaneSystemTrayIcon::onLogout);
    connect(m_contextMenu, &CorvaneSystemTrayIconContextMenu::exit, this, &CorvaneSystemTrayIcon::onExit);

    connect(session, &Session::notify, this, &CorvaneSystemTrayIcon::onNotify);
    connect(session, &Session::otherLogin, this, &CorvaneSystemTrayIcon::onOtherLogin);
    connect(session, &Session::updateSkin, this, &CorvaneSystemTrayIcon::onUpdateSkin);
    connect(session, &Session::updatePlugin, this, &CorvaneSystemTrayIcon::onUpdatePlugin);
    connect(CorvaneWebSocketRPC::instance(), &CorvaneWebSocketRPC::mxzh, this, &CorvaneSystemTrayIcon::onMXZH);
}

CorvaneSystemTrayIcon::~CorvaneSystemTrayIcon()
{
    // Workers are joined first because their lambdas use this; members must not go away under a
    // running update.
    for (const auto& thread : {m_skinThread, m_pluginThread})
        if (thread && thread->joinable())
            thread->join();
    // Closed and deleted explicitly, before the login widget is reset.
    if (m_mxzhDialog) {
        m_mxzhDialog->close();
        delete m_mxzhDialog;
        m_mxzhDialog = nullptr;
    }
    // Waits for a login still running before the window goes.
    m_loginWidget.reset();
    m_skinThread.reset();
    m_pluginThread.reset();
    // Destroying the process object kills a main client still running and waits for it.
    m_corvaneMain.reset();
}

void CorvaneSystemTrayIcon::onLocalChunk(void* context, QByteArray bytes)
{
    // Only an exact match of the request bytes is answered; anything else gets no reply at all.
    if (bytes != QByteArray(kRestoreRequest))
        return;
    // The peer knows no other answer than "OK": a failure goes to the log only.
    if (!startMainProcess())
        LOG(ERROR) << "restore request: the main client neither runs nor started";
    // The reply goes out whether or not the main client started.
    const QByteArray reply(kRestoreReply);
    m_localServer->write(context, reply.constData(), reply.size());
}

bool CorvaneSystemTrayIcon::startMainProcess()
{
    // Checked before anything else, so after beginQuit no process walk, window message or start
    // happens.
    if (m_quitting) {
        LOG(INFO) << "startMainProcess: the program is ending, the main client is not started";
        return false;
    }
    if (!CorvaneWebSocketRPC::instance()->ok()) {
        onNotify(tr("critical error"), tr("create web rpc error"));
        return false;
    }
    bool running = false;
    // raiseRunningMainClient returns false once it has found the main client, which ends the walk.
    // Every other entry returns true, so the walk goes on.
    m_environment.processWalk([this, &running](Utils::ProcessEntry* entry) {
        return raiseRunningMainClient(*entry, running);
    });
    if (running)
        return true;

    QStringList arguments{QStringLiteral("--child")};
    Session* session = Session::instance();
    if (session->isLoggedIn()) {
        // The login state is read again after SessionsyncAsset, and --show_type=2 is added only if
        // it still holds.
        session->SessionsyncAsset();
        if (session->isLoggedIn())
            arguments << QStringLiteral("--show_type=%1").arg(2);
    }
    m_corvaneMain->start(m_environment.appDir + QLatin1Char('/') + QLatin1String(kMainClientProgram), arguments,
                         QIODevice::ReadWrite);
    // Waits up to kStartWaitMs (30000 ms); a start that fails or takes longer is reported as
    // false.
    if (!m_corvaneMain->waitForStarted(kStartWaitMs)) {
        LOG(ERROR) << "m_corvaneMain waitForStarted failed";
        return false;
    }
    return true;
}

bool CorvaneSystemTrayIcon::raiseRunningMainClient(const Utils::ProcessEntry& entry, bool& running)
{
    // Case-insensitive match on the executable name, so "corvane.exe" counts as
    // kMainClientProgram.
    if (QString::fromStdWString(entry.exeFile).compare(QLatin1String(kMainClientProgram), Qt::CaseInsensitive) != 0)
        return true;
    WindowMessage message;
    message.message = kRestoreMessage;
    // wParam tells the window the login state: 1 when logged in, 0 otherwise.
    message.wParam = Session::instance()->isLoggedIn() ? 1 : 0;
    const WindowMessenger::Result result = m_environment.messenger->send(
        QString::fromLatin1(kMainClientWindowClass), QString::fromLatin1(kMainClientWindowTitle), message);
    if (result == WindowMessenger::Result::Failed)
        LOG(ERROR) << "main client window did not take the restore message";
    // Set even when the message failed, so startMainProcess does not start a second copy beside
    // the running one.
    running = true;
    return false;
}

void CorvaneSystemTrayIcon::endMainClient()
{
    if (!m_corvaneMain)
        return;
    // Asks the child to end, then waits kEndWaitMs (1000 ms). After that it falls back to ending
    // every process of that name found by the walk.
    m_corvaneMain->terminate();
    if (!m_corvaneMain->waitForFinished(kEndWaitMs)) {
        LOG(ERROR) << "wait main app process timeout " << kEndWaitMs;
        Utils::endProcessByName(QString::fromLatin1(kMainClientProgram), m_environment.processWalk);
    }
}

void CorvaneSystemTrayIcon::onRequireExit(bool loggedIn)
{
    // At once, on whatever thread: a restore request handled before the quit must not start anything.
    if (!loggedIn)
        beginQuit();
    // The handler may be called on a worker thread; it re-queues itself on the object's thread.
    // beginQuit runs again there, which changes nothing.
    if (QThread::currentThread() != thread()) {
        // The tray icon and the process object belong to the GUI thread.
        QMetaObject::invokeMethod(this, [this, loggedIn] { onRequireExit(loggedIn); }, Qt::QueuedConnection);
        return;
    }
    LOG(INFO) << "require exit:" << (loggedIn ? 1 : 0);
    if (!loggedIn)
        setTrayVisible(false);
    // Runs in both cases; while logged in, only the main client ends and the tray stays.
    endMainClient();
    if (!loggedIn)
        requestQuit();
}

void CorvaneSystemTrayIcon::onNeedRelogin()
{
    // The flag comes before the queued quit, so restore requests handled in between start nothing.
    beginQuit();
    requestQuit();
}

void CorvaneSystemTrayIcon::requestQuit()
{
    // Safe from any thread, and not lost when asked before the event loop runs.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void CorvaneSystemTrayIcon::onExit()
{
    beginQuit();
    // The updater is ended by name through the same process walk before the quit is queued.
    Utils::endProcessByName(QString::fromLatin1(kUpdaterProgram), m_environment.processWalk);
    requestQuit();
}

void CorvaneSystemTrayIcon::onLogout()
{
    Session* session = Session::instance();
    // Logging out while logged out does nothing but hide the menu.
    if (session->isLoggedIn()) {
        session->SessionLogout();
        session->switchMainWindowUI(1);
    }
    m_contextMenu->hide();
}

void CorvaneSystemTrayIcon::setTrayVisible(bool visible)
{
    m_trayIcon->setVisible(visible);
}

void CorvaneSystemTrayIcon::onTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Context) {
        const QPoint cursor = QCursor::pos();
        // The menu's bottom-right corner sits 5 px above and left of the cursor. With the cursor
        // at (800, 600) and a 200×300 menu, it moves to (595, 295).
        m_contextMenu->move(cursor.x() - m_contextMenu->width() - 5, cursor.y() - m_contextMenu->height() - 5);
        m_contextMenu->show();
    } else if (reason == QSystemTrayIcon::Trigger) {
        // A single click shows the main page; every other activation reason is ignored.
        Session::instance()->showMainPage();
    }
}

void CorvaneSystemTrayIcon::onNotify(QString title, QString text)
{
    m_trayIcon->showMessage(title, text, QIcon(QString::fromLatin1(kTrayIconImage)), kBalloonMs);
    // Tests see the same title and text as the balloon.
    if (m_environment.balloonSink)
        m_environment.balloonSink(title, text);
}

void CorvaneSystemTrayIcon::onOtherLogin()
{
    // Closing the dialog ends a waiting exec in onMXZH without Accepted, so no conversion is sent.
    if (m_mxzhDialog)
        m_mxzhDialog->close();
}

void CorvaneSystemTrayIcon::onMainProcessError(QProcess::ProcessError error)
{
    LOG(ERROR) << "Corvane process errorOccurred: " << int(error);
}

void CorvaneSystemTrayIcon::onMainProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    LOG(ERROR) << "Corvane process finished: (" << exitCode << "," << int(exitStatus) << ")";
}

// ---- tray menu entries ----

void CorvaneSystemTrayIcon::onCJXF()
{
    Session::instance()->cjxf();
    m_contextMenu->hide();
}

void CorvaneSystemTrayIcon::onQJFB()
{
    Session::instance()->qjfb();
    m_contextMenu->hide();
}

void CorvaneSystemTrayIcon::onMRCJ()
{
    Session::instance()->mrcj();
    m_contextMenu->hide();
}

void CorvaneSystemTrayIcon::onCheckUpdate()
{
    // Runs kCheckUpdateDelayMs (500 ms) later on the event loop, after the menu has been hidden.
    QTimer::singleShot(kCheckUpdateDelayMs, [] { Session::instance()->checkUpdateEx(true); });
    m_contextMenu->hide();
}

void CorvaneSystemTrayIcon::onMXZH()
{
    if (m_mxzhBusy) {
        // The first request still waits in the dialog's own event loop.
        m_contextMenu->hide();
        return;
    }
    // From here on, every return clears the busy flag and hides the menu.
    const MxzhScope scope(m_mxzhBusy, m_contextMenu);
    Session* session = Session::instance();
    const QString title = QStringLiteral("模型转换提示");
    if (!session->isLoggedIn()) {
        onNotify(title, QStringLiteral("请登录柯梵后继续使用模型转换功能"));
        return;
    }
    // A balance of exactly 1.0 is refused as well.
    if (session->getBalance() <= 1.0f) {
        onNotify(title, QStringLiteral("账户余额不足，请充值后继续使用柯梵模型转换功能"));
        return;
    }
    if (m_mxzhDialog->exec() != QDialog::Accepted)
        return;
    const std::string file = m_mxzhDialog->maxFilePath();
    const std::string& chosen = m_mxzhDialog->maxVersion();
    // The first four characters of the chosen entry are dropped: "abcd12" gives "12". An entry of
    // four characters or fewer gives an empty version, and the request is dropped.
    const std::string version = chosen.size() > 4 ? chosen.substr(4) : std::string();
    if (file.empty() || version.empty())
        return;
    session->mxzh(file, version);
}

// ---- skin, plug-in and script updates ----

void CorvaneSystemTrayIcon::startUpdateThread(std::shared_ptr<std::thread>& slot, std::function<void()> work)
{
    // A joinable thread in the slot is joined on the calling thread, blocking it until that update
    // ends. The new request is then dropped, and the slot stays joinable until the next call.
    if (slot && slot->joinable()) {
        slot->join();
        return;
    }
    slot = std::make_shared<std::thread>(std::move(work));
}

void CorvaneSystemTrayIcon::onUpdateSkin(QString srcFile, QString dstDir)
{
    startUpdateThread(m_skinThread, [this, srcFile, dstDir] { skinUpdateThread(srcFile, dstDir); });
}

void CorvaneSystemTrayIcon::onUpdatePlugin(QString srcFile, QString dstDir)
{
    LOG(INFO) << "MaxPlugin Fixed";
    startUpdateThread(m_pluginThread, [this, srcFile, dstDir] { pluginUpdateThread(srcFile, dstDir); });
}

void CorvaneSystemTrayIcon::skinUpdateThread(QString srcFile, QString dstDir)
{
    // Overlay mode without prompts. Only a successful apply re-applies the interface: 2 when
    // logged in, 1 otherwise.
    if (FolderUpdate::apply(srcFile, dstDir, FolderUpdate::Mode::Overlay, FolderUpdate::Prompts::AssumeYes)) {
        // The session re-applies the user interface: widget work, so on the GUI thread.
        QMetaObject::invokeMethod(this, [] {
            Session* session = Session::instance();
            session->switchMainWindowUI(session->isLoggedIn() ? 2 : 1);
        }, Qt::QueuedConnection);
        LOG(INFO) << "Skin update Success";
    } else {
        LOG(ERROR) << "Skin update failed; " << dstDir.toStdString() << " kept as it was";
    }
    // The source archive is removed whether the apply succeeded or failed.
    QFile::remove(srcFile);
}

void CorvaneSystemTrayIcon::pluginUpdateThread(QString srcFile, QString dstDir)
{
    // On failure the archive is kept, unlike the skin update.
    if (!FolderUpdate::apply(srcFile, dstDir, FolderUpdate::Mode::Overlay, FolderUpdate::Prompts::AssumeYes)) {
        LOG(ERROR) << "MaxPlugin update failed; " << dstDir.toStdString() << " kept as it was";
        return;
    }
    // Queued so that Session::cjxf runs on the GUI thread.
    QMetaObject::invokeMethod(this, [] { Session::instance()->cjxf(); }, Qt::QueuedConnection);
    QFile::remove(srcFile);
}

bool CorvaneSystemTrayIcon::applyMaxScriptUpdate()
{
    const QString appDir = m_environment.appDir;
    const QString digestFile = appDir + QStringLiteral("/appUpdate/MaxScript.dat");
    const QString archive = appDir + QStringLiteral("/appUpdate/MaxScript.zip");
    const QString scriptDir = appDir + QStringLiteral("/Maxscript");
    // Does nothing unless both files exist and the digest matches the archive. Every path returns
    // true.
    if (!QFile::exists(digestFile) || !QFile::exists(archive) || !FolderUpdate::digestMatches(archive, digestFile))
        return true;
    // Replace mode, which may prompt, with progress reported through onUnzipProgress.
    if (!FolderUpdate::apply(archive, scriptDir, FolderUpdate::Mode::Replace, FolderUpdate::Prompts::Ask,
                             [this](int percent) { onUnzipProgress(percent); })) {
        LOG(ERROR) << "MaxScript update failed; " << scriptDir.toStdString() << " kept as it was";
        return true;
    }
    // The files are removed only after a successful apply, so a failed or skipped update is tried
    // again on the next call.
    QFile::remove(digestFile);
    QFile::remove(archive);
    onNotify(QStringLiteral("柯梵"), QStringLiteral("插件热更新完成，重启客户端及3dsmax生效"));
    return true;
}

void CorvaneSystemTrayIcon::onUnzipProgress(int percent)
{
    qDebug("UnZip Progress %d", percent);
}
