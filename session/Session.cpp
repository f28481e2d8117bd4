/*
 * Implements the account session the client calls, built around a SessionState held under m_mutex;
 * most calls are also journaled through record. Account calls read and change that state. Task
 * submission builds a taskMessage and hands it to TaskPlayer, whose step signals are written back
 * into the state and emitted again. Finished results are made on demand, served by a loopback
 * ResultServer, and fetched by ResultDownload objects kept in m_downloads. Work that belongs on
 * the object's own thread is posted with queued invokeMethod, so its signals follow the call's
 * return. Environment variables read at construction choose the fixture, the store, the journal
 * and the control channel.
 */
#include "Session.h"

#include "CargantUpload.h"
#include "DesktopShell.h"
#include "PreviewPicture.h"
#include "ResultArchive.h"
#include "ResultDownload.h"
#include "ResultServer.h"
#include "SessionControl.h"
#include "SessionFixture.h"
#include "TaskPlayer.h"
#include "utils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <glog/logging.h>

namespace {

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

bool isRunningState(int state)
{
    // Every state numbered up to ReturningResultsFailed counts as running, plus
    // WalkthroughConverting, so this test depends on the order of the TaskState numbers.
    return state <= TaskState::ReturningResultsFailed || state == TaskState::WalkthroughConverting;
}

qint64 folderSize(const QString& dir)
{
    // Sums the sizes of regular and hidden files in all subfolders without following symbolic
    // links; a missing or unreadable folder gives 0.
    qint64 total = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// The plug-in's renderer settings: which renderer, the cameras and the output size.
void fillFromRendererConfig(const QByteArray& json, taskMessage& task, QStringList& cameras,
                            int& width, int& height)
{
    // JSON that does not parse gives an empty object, so every field falls back: V-Ray, the single
    // camera "Camera001" and 1920 x 1080.
    const QJsonObject config = QJsonDocument::fromJson(json).object();
    const QJsonValue renderer = config.value(QStringLiteral("renderer"));
    // A renderer name containing "corona" in any case, or the number of CoronaRender, selects
    // Corona; anything else selects V-Ray.
    const bool corona = renderer.toString().contains(QLatin1String("corona"), Qt::CaseInsensitive)
                        || renderer.toInt() == TaskType::CoronaRender;
    task.taskType = corona ? TaskType::CoronaRender : TaskType::VRayRender;
    // Camera entries that are empty or not strings are skipped.
    for (const QJsonValue& c : config.value(QStringLiteral("cameras")).toArray())
        if (!c.toString().isEmpty())
            cameras << c.toString();
    if (cameras.isEmpty())
        cameras << QStringLiteral("Camera001");
    width = config.value(QStringLiteral("width")).toInt(1920);
    height = config.value(QStringLiteral("height")).toInt(1080);
}

const char* const repairProgram = "RemendoRepair";
const char* const transferProgram = "Cargant";

} // namespace

Session* Session::instance()
{
    // Lives as long as the process, like the library it stands in for.
    static Session* session = new Session;
    return session;
}

Session::Session()
{
    // Registered so that these types can travel through queued signals and across threads.
    qRegisterMetaType<taskMessage>();
    qRegisterMetaType<QVector<taskMessage>>();
    qRegisterMetaType<LoginSynSet>();
    qRegisterMetaType<UploadTask>();
    if (QCoreApplication::instance())
        m_appPath = QCoreApplication::applicationDirPath();

    m_journal.setPath(qEnvironmentVariable("CORVANE_SESSION_JOURNAL"));

    const QString fixture = qEnvironmentVariable("CORVANE_SESSION_FIXTURE");
    if (!fixture.isEmpty()) {
        QString error;
        // A fixture that fails to load is only logged, and the session starts with the default
        // state.
        if (!SessionFixture::load(fixture, m_state, error))
            LOG(ERROR) << "Session fixture not loaded: " << error.toStdString();
    }
    // The store a demo or a test started: {"endpoint":...,"bucket":...,"ak":...,"sk":...}.
    const QByteArray storage = qgetenv("CORVANE_SESSION_STORAGE");
    if (!storage.isEmpty()) {
        QString error;
        // The store settings are applied as a patch under "storage" after the fixture, so they
        // take precedence over the fixture's.
        const QJsonObject patch{{QStringLiteral("storage"), QJsonDocument::fromJson(storage).object()}};
        if (!SessionFixture::apply(patch, m_state, error))
            LOG(ERROR) << "CORVANE_SESSION_STORAGE not used: " << error.toStdString();
    }
    m_player = new TaskPlayer(this);
    m_player->setTiming(m_state.timing);
    // Mirrors each packing step into uploadTask under the lock and emits outside it. A packing
    // failure clears uploadTask and deletes the packed archive.
    connect(m_player, &TaskPlayer::zipStep, this,
            [this](const QString& id, const QString& name, qlonglong time, int state, int progress) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    UploadTask& u = m_state.uploadTask;
                    u.taskId = id.toStdString();
                    u.maxName = name.toStdString();
                    u.createTime = time;
                    u.state = state;
                    u.progress = progress;
                    if (state == TaskState::PackingFailed)
                        u = UploadTask();
                }
                if (state == TaskState::PackingFailed)
                    dropArchive(id);
                emit sglZipTask(id, name, time, state, progress);
            });
    connect(m_player, &TaskPlayer::uploadStep, this,
            [this](const QString& id, qlonglong size, qlonglong time, int state, int progress) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    UploadTask& u = m_state.uploadTask;
                    // The upload's end clears uploadTask and deletes the archive, whether the
                    // upload succeeded or failed.
                    if (state == TaskState::Uploaded || state == TaskState::UploadFailed) {
                        u = UploadTask();
                    } else {
                        u.taskId = id.toStdString();
                        u.fileSize = size;
                        u.createTime = time;
                        u.state = state;
                        u.progress = progress;
                    }
                }
                if (state == TaskState::Uploaded || state == TaskState::UploadFailed)
                    dropArchive(id);
                emit sglUploadTask(id, size, time, state, progress);
            });
    connect(m_player, &TaskPlayer::taskStep, this, &Session::onTaskStep);
    connect(m_player, &TaskPlayer::transferFailed, this, [](const QString& id, const QString& error) {
        LOG(WARNING) << "Task " << id.toStdString() << " not sent: " << error.toStdString();
    });
    // However a play ends, its packed archive is deleted, so the archive also goes when neither
    // step signal fires.
    connect(m_player, &TaskPlayer::playEnded, this, &Session::dropArchive);

    // The client emits these two itself; the journal shows them like calls.
    connect(this, &Session::requireExit, this, [this](bool loggedIn) {
        // m_ownEmissions is non-zero while emitOwn runs, so the session's own notices are not
        // journaled. The direct connection makes the check run inside the emit, while the counter
        // is still raised.
        if (m_ownEmissions == 0)
            record("requireExit", {{QStringLiteral("loggedIn"), loggedIn}});
    }, Qt::DirectConnection);
    connect(this, &Session::notify, this, [this](const QString& title, const QString& text) {
        if (m_ownEmissions == 0)
            record("notify", {{QStringLiteral("title"), title}, {QStringLiteral("text"), text}});
    }, Qt::DirectConnection);

    const QString control = qEnvironmentVariable("CORVANE_SESSION_CONTROL");
    if (!control.isEmpty()) {
        m_control = new SessionControl(this, this);
        QString error;
        // A control channel that fails to listen is only logged; the session works on without it.
        if (!m_control->listen(control, error))
            LOG(ERROR) << "Session control channel not open: " << error.toStdString();
        // The session outlives the event loop; its socket file should not.
        if (QCoreApplication::instance())
            connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, m_control, &SessionControl::close);
    }
    // Work under way ends with the event loop, and the result store's folder goes.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            // Stops the plays, then the downloads, then deletes the server, and only after that
            // removes the temporary folder it served from.
            m_player->stopAll();
            endDownloads();
            delete m_resultServer;
            m_resultServer = nullptr;
            m_resultStore.reset();
        });
}

Session::~Session() = default;

void Session::emitOwn(const std::function<void()>& emission)
{
    // A counter rather than a flag, so nested emitOwn calls keep the mark raised until the
    // outermost one returns.
    ++m_ownEmissions;
    emission();
    --m_ownEmissions;
}

void Session::record(const char* member, const QJsonObject& args) const
{
    m_journal.record(member, args);
}

// ---- state ----

SessionState Session::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy taken under the lock, so callers can read it without holding m_mutex.
    return m_state;
}

void Session::setState(const SessionState& state)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = state;
    }
    // The timing goes to the player outside the lock.
    m_player->setTiming(state.timing);
}

void Session::reset(const SessionState& state)
{
    // Stops plays and downloads and withdraws previews first, then drops events still posted to
    // this object, such as a queued afterLogin or pushTasks, so none of them runs against the new
    // state.
    m_player->stopAll();
    endDownloads();
    dropPreviews();
    QCoreApplication::removePostedEvents(this);
    setState(state);
}

bool Session::applyState(const QJsonObject& patch, QString& error)
{
    // Patches a copy, so a patch that fails leaves the stored state as it was.
    SessionState next = this->state();
    if (!SessionFixture::apply(patch, next, error))
        return false;
    setState(next);
    return true;
}

void Session::pushTasks()
{
    QVector<taskMessage> tasks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Nothing is pushed while no account is logged in. The task list is copied under the lock
        // and emitted outside it.
        if (!m_state.currentAccount())
            return;
        tasks = m_state.tasks;
    }
    emit sglTaskAsset(tasks);
}

// ---- program ----

void Session::writeAppInfo2Regedit()
{
    record("writeAppInfo2Regedit");
}

void Session::setAppPath(const QString& path)
{
    record("setAppPath", {{QStringLiteral("path"), path}});
    std::lock_guard<std::mutex> lock(m_mutex);
    m_appPath = path;
}

QString Session::appPath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_appPath;
}

void Session::cjxf()
{
    record("cjxf");
    // Callers include a plain worker thread; the repair process belongs to the main thread.
    QMetaObject::invokeMethod(this, [this] {
        // Without an executable at the program folder the answer is immediate: code -1 and empty
        // output.
        const QString program = appPath() + QLatin1Char('/') + QLatin1String(repairProgram);
        if (!QFileInfo(program).isExecutable()) {
            emit pluginFixFinished(-1, QByteArray(), QByteArray());
            return;
        }
        auto* process = new QProcess(this);
        process->setProgram(program);
        process->setWorkingDirectory(appPath());
        connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
            // Only a failure to start ends here; any other error is followed by finished, which
            // answers and deletes the process.
            if (error != QProcess::FailedToStart)
                return;
            emit pluginFixFinished(-1, QByteArray(), process->readAllStandardError());
            process->deleteLater();
        });
        connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
                [this, process](int exitCode, QProcess::ExitStatus status) {
                    const QByteArray out = process->readAllStandardOutput();
                    const QByteArray err = process->readAllStandardError();
                    // A crash answers -1 in place of the exit code; the output read at the end
                    // goes along.
                    emit pluginFixFinished(status == QProcess::NormalExit ? exitCode : -1, out, err);
                    process->deleteLater();
                });
        // Opened read-only: nothing is written to the process, and its output is read when it
        // finishes.
        process->start(QIODevice::ReadOnly);
    }, Qt::QueuedConnection);
}

void Session::checkForUpdate(const char* member, bool manual)
{
    record(member, {{QStringLiteral("manual"), manual}});
    // The message is read now, but the answer goes out after the call returns. A non-empty
    // updateMessage shows the update window. Otherwise only a manual check gets the up-to-date
    // notice, sent through emitOwn so it is not journaled.
    const QString message = state().updateMessage;
    QMetaObject::invokeMethod(this, [this, message, manual] {
        if (!message.isEmpty())
            emit sglShowUpdateWindow(message);
        else if (manual)
            emitOwn([&] { emit notify(QStringLiteral("检查更新"), QStringLiteral("当前已是最新版本")); });
    }, Qt::QueuedConnection);
}

void Session::funcCheckUpdate(bool manual)
{
    // The three update calls differ only in the name they are journaled under.
    checkForUpdate("funcCheckUpdate", manual);
}

void Session::checkUpdateEx(bool manual)
{
    checkForUpdate("checkUpdateEx", manual);
}

void Session::checkUpdate(bool manual)
{
    checkForUpdate("checkUpdate", manual);
}

void Session::upCorvaneInstaller(bool manual)
{
    record("upCorvaneInstaller", {{QStringLiteral("manual"), manual}});
}

void Session::clientUploadLog(const QString& text)
{
    record("clientUploadLog", {{QStringLiteral("text"), text}});
}

void Session::setNotify(bool notify)
{
    record("setNotify", {{QStringLiteral("notify"), notify}});
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.updateNotify = notify;
}

bool Session::getNotify() const
{
    record("getNotify");
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state.updateNotify;
}

void Session::killUpdaterProcess()
{
    record("killUpdaterProcess");
}

void Session::restartProcess()
{
    record("restartProcess");
}

void Session::writeClientLog(const QString& line)
{
    record("writeClientLog", {{QStringLiteral("line"), line}});
    LOG(INFO) << line.toStdString();
}

// ---- account ----

bool Session::isLoggedIn() const
{
    record("isLoggedIn");
    return loggedIn();
}

bool Session::loggedIn() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state.currentAccount() != nullptr;
}

int Session::getUserId() const
{
    record("getUserId");
    std::lock_guard<std::mutex> lock(m_mutex);
    const SessionAccount* a = m_state.currentAccount();
    // -1 while no account is logged in.
    return a ? a->userId : -1;
}

void Session::releaseHeldLogins()
{
    {
        std::lock_guard<std::mutex> lock(m_heldMutex);
        // A count rather than a flag: every login waiting when this is called sees the count
        // change and wakes, while logins held later wait for the next release.
        ++m_heldReleases;
    }
    m_heldRelease.notify_all();
}

int Session::heldLogins() const
{
    std::lock_guard<std::mutex> lock(m_heldMutex);
    return m_heldLogins;
}

bool Session::onRelogin(const std::string& account, const std::string& password, bool remember,
                        bool autoLogin, protocol::ErrorCode& code, QString& message)
{
    // The password is journaled only in masked form.
    record("onRelogin", {{QStringLiteral("account"), qs(account)},
                         {QStringLiteral("password"), SessionJournal::maskedSecret()},
                         {QStringLiteral("remember"), remember},
                         {QStringLiteral("autoLogin"), autoLogin}});
    SessionAccount found;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The account is copied under the lock, so the delays below block only the caller and not
        // other calls.
        for (const SessionAccount& a : m_state.accounts) {
            if (a.account == qs(account)) {
                found = a;
                known = true;
                break;
            }
        }
    }
    // A positive loginDelayMs delays the answer by that many milliseconds. A negative one holds
    // the call until releaseHeldLogins runs; heldLogins counts the calls held meanwhile.
    if (known && found.loginDelayMs > 0)
        QThread::msleep(ulong(found.loginDelayMs));
    if (known && found.loginDelayMs < 0) {
        std::unique_lock<std::mutex> lock(m_heldMutex);
        const quint64 before = m_heldReleases;
        ++m_heldLogins;
        // The predicate compares with the count taken on entry, so spurious wakeups and releases
        // from before the wait do not end it.
        m_heldRelease.wait(lock, [this, before] { return m_heldReleases != before; });
        --m_heldLogins;
    }

    // An unknown account and a wrong password get the same code and message.
    if (!known || found.password != qs(password)) {
        code = protocol::WrongCredentials;
        message = QStringLiteral("账号或密码错误");
        return false;
    }
    // A known account with the right password can still be set to refuse with its own result code
    // and message.
    if (found.result != protocol::Success) {
        code = protocol::ErrorCode(found.result);
        message = found.message;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state.loggedInAccount = found.account;
        // The password is stored only when remember is set.
        m_state.loginConfig = {found.account, remember ? found.password : QString(), remember, autoLogin};
    }
    // afterLogin runs later on the object's thread, so the basic assets and settings follow the
    // successful return.
    QMetaObject::invokeMethod(this, [this] { afterLogin(); }, Qt::QueuedConnection);
    return true;
}

void Session::afterLogin()
{
    const SessionState s = state();
    const SessionAccount* a = s.currentAccount();
    // Works on a copy, so signals go out without the lock; if the account logged out meanwhile,
    // nothing is sent.
    if (!a)
        return;
    // The balance goes out with two decimals, so 12.5 is sent as "12.50".
    emit sglFlushBasicAssets(a->nickName, a->imageUrl, QString::number(double(a->balance), 'f', 2),
                             a->vipLevel, a->renderTicket, a->payTicket);
    const SessionSettings& set = s.settings;
    emit sglSettingConfig(set.downloadDir, set.notify, set.autoDownload, set.downloadWay, set.uploadWay);
}

void Session::followLoginElsewhere()
{
    // Only a logged-in session sends the assets and tasks again; the main page is shown in either
    // case.
    if (loggedIn()) {
        afterLogin();
        pushTasks();
    }
    emit sglShowMainPage();
}

void Session::getLoginConfig(QString& account, QString& password, bool& remember, bool& autoLogin)
{
    record("getLoginConfig");
    std::lock_guard<std::mutex> lock(m_mutex);
    const SessionLoginConfig& c = m_state.loginConfig;
    account = c.account;
    // The stored password is given out only while remember is set.
    password = c.remember ? c.password : QString();
    remember = c.remember;
    autoLogin = c.autoLogin;
}

void Session::SessionLogout()
{
    record("SessionLogout");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Logging out while logged out does nothing and emits nothing.
        if (m_state.loggedInAccount.isEmpty())
            return;
        m_state.loggedInAccount.clear();
        // Logging out on purpose must not log straight back in.
        m_state.loginConfig.autoLogin = false;
    }
    emit sglLoginOut();
}

float Session::getBalance() const
{
    record("getBalance");
    std::lock_guard<std::mutex> lock(m_mutex);
    const SessionAccount* a = m_state.currentAccount();
    return a ? a->balance : 0.0f;
}

int Session::getVipLevel() const
{
    record("getVipLevel");
    std::lock_guard<std::mutex> lock(m_mutex);
    const SessionAccount* a = m_state.currentAccount();
    return a ? a->vipLevel : 0;
}

const std::string& Session::getJumpToken() const
{
    record("getJumpToken");
    std::lock_guard<std::mutex> lock(m_mutex);
    const SessionAccount* a = m_state.currentAccount();
    // Returns a reference to a member rewritten on each call. The reference outlives the lock, but
    // the next call overwrites the string it refers to.
    m_jumpToken = a ? a->jumpToken : std::string();
    return m_jumpToken;
}

std::string Session::getToken() const
{
    record("getToken");
    std::lock_guard<std::mutex> lock(m_mutex);
    const SessionAccount* a = m_state.currentAccount();
    return a ? a->token : std::string();
}

QString Session::getSessionKey() const
{
    record("getSessionKey");
    std::lock_guard<std::mutex> lock(m_mutex);
    const SessionAccount* a = m_state.currentAccount();
    return a ? a->sessionKey : QString();
}

bool Session::needShowRealCost() const
{
    record("needShowRealCost");
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state.needShowRealCost;
}

QString Session::getYydhUrl() const
{
    record("getYydhUrl");
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state.yydhUrl;
}

QRect Session::getMainPageGeometry()
{
    record("getMainPageGeometry");
    QRect rect;
    // The rectangle comes back filled only if a slot writes it during the emit; without one it
    // stays a null QRect.
    emit sglGetMainPageGeometry(rect);
    return rect;
}

void Session::getAdvertisement(QVector<LoginSynSet>& notices, QVector<LoginSynSet>& adverts, bool& show)
{
    record("getAdvertisement");
    std::lock_guard<std::mutex> lock(m_mutex);
    notices = m_state.notices;
    adverts = m_state.adverts;
    show = m_state.showSiblingLogo;
}

void Session::switchMainWindowUI(int form)
{
    record("switchMainWindowUI", {{QStringLiteral("form"), form}});
}

void Session::showMainPage()
{
    record("showMainPage");
    emit sglShowMainPage();
}

void Session::qjfb()
{
    record("qjfb");
}

void Session::mrcj()
{
    record("mrcj");
}

void Session::jumpToChargePage()
{
    record("jumpToChargePage");
}

void Session::updateSettingConfig(const QString& dir, bool notify, bool autoDownload, int downloadWay, int uploadWay)
{
    record("updateSettingConfig", {{QStringLiteral("dir"), dir},
                                   {QStringLiteral("notify"), notify},
                                   {QStringLiteral("autoDownload"), autoDownload},
                                   {QStringLiteral("downloadWay"), downloadWay},
                                   {QStringLiteral("uploadWay"), uploadWay}});
    std::lock_guard<std::mutex> lock(m_mutex);
    // The settings are replaced as a whole, including the download folder that downloadFolder
    // reads.
    m_state.settings = {dir, notify, autoDownload, downloadWay, uploadWay};
}

QString Session::getDefaultSavedPath() const
{
    record("getDefaultSavedPath");
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state.settings.downloadDir;
}

// ---- slots wired at start-up ----

void Session::onMaxPluginPostTask(const std::string& name, const std::string& tmpDir,
                                  const std::string& rendererConfig, const std::string& targetMaxVersion)
{
    record("onMaxPluginPostTask", {{QStringLiteral("name"), qs(name)},
                                   {QStringLiteral("tmpDir"), qs(tmpDir)},
                                   {QStringLiteral("rendererConfig"), qs(rendererConfig)},
                                   {QStringLiteral("targetMaxVersion"), qs(targetMaxVersion)}});
    // Not logged in: a notice sent through emitOwn, so it is not journaled, and no task.
    if (!loggedIn()) {
        emitOwn([&] { emit notify(QStringLiteral("提交失败"), QStringLiteral("请先登录柯梵客户端")); });
        return;
    }
    if (name.empty()) {
        emit sglShowSceneErrorMsg(QStringLiteral("场景名称为空，无法提交"));
        return;
    }
    taskMessage task;
    task.taskName = name;
    QStringList cameras;
    int width = 0;
    int height = 0;
    fillFromRendererConfig(QByteArray::fromStdString(rendererConfig), task, cameras, width, height);
    // Order numbers start as 1, 2, ... in camera order; startPlay later prefixes the task id,
    // giving TASKID-1, TASKID-2 and so on.
    int i = 0;
    for (const QString& camera : cameras) {
        taskResultEntry entry;
        entry.cameraName = camera.toStdString();
        entry.width = width;
        entry.height = height;
        entry.renderer = task.taskType;
        // Ambient occlusion is set only for V-Ray and the 20 passes only for Corona.
        entry.renderAO = task.taskType == TaskType::VRayRender;
        entry.photonRatio = 4.0f;
        entry.coronaPasses = task.taskType == TaskType::CoronaRender ? 20 : 0;
        entry.orderNo = std::to_string(++i); // numbered under the task id once it exists
        task.results[camera.toStdString()] = entry;
    }
    const QString sceneDir = qs(tmpDir);
    // Only a scene folder that exists is sized and packed; otherwise the play gets size 0 and no
    // packing work.
    const bool present = !sceneDir.isEmpty() && QFileInfo(sceneDir).isDir();
    startPlay(task, present ? folderSize(sceneDir) : 0, false, present ? sceneDir : QString());
}

void Session::onRestoreWindow()
{
    record("onRestoreWindow");
    emit sglShowMainPage();
}

void Session::taskMergeFrom()
{
    record("taskMergeFrom");
    pushTasks();
}

// ---- tasks and transfers ----

void Session::startPlay(taskMessage task, qint64 sceneSize, bool fromUpload, const QString& source)
{
    const QDateTime now = QDateTime::currentDateTime();
    // A new id is the current time as yyyyMMddhhmmss followed by the sequence number padded to
    // three digits, so the seventh id ends in 007.
    if (task.taskId.empty())
        task.taskId = QStringLiteral("%1%2").arg(now.toString(QStringLiteral("yyyyMMddhhmmss")))
                          .arg(++m_taskSeq, 3, 10, QLatin1Char('0')).toStdString();
    if (task.createTime == 0)
        task.createTime = now.toMSecsSinceEpoch();
    // A resumed upload starts at Uploading and skips packing.
    task.state = fromUpload ? TaskState::Uploading : TaskState::Packing;
    task.threadCount = 8;
    task.threadScale = 1.0f;
    const QString downloadDir = downloadFolder();
    const QString sceneBase = QFileInfo(qs(task.taskName)).completeBaseName();
    for (auto& [key, entry] : task.results) {
        entry.orderNo = task.taskId + "-" + entry.orderNo;
        // Each result saves under DOWNLOADFOLDER/SCENEBASE/KEY, which resultDir later uses as the
        // result's folder.
        entry.savePath = QDir(downloadDir).filePath(sceneBase + QLatin1Char('/') + qs(key)).toStdString();
    }
    // An unknown size is reported as 48 MiB (48 << 20).
    const qint64 fileSize = sceneSize > 0 ? sceneSize : qint64(48) << 20;

    const QString id = qs(task.taskId);
    TaskPlayer::Works works;
    if (!source.isEmpty()) {
        // Built only when the player asks for it: the work picks a temporary zip path, records it
        // under the task id for the upload and for dropArchive, and packs the source on a thread.
        works.packing = [this, id, source]() -> std::unique_ptr<SceneWork> {
            QString archive;
            Utils::newTempZipPath(archive);
            m_archives.insert(id, archive);
            return std::make_unique<ThreadWork>([source, archive](const std::function<bool(int)>& report, QString& error) {
                if (Utils::sevenZipCompress(source, archive, report))
                    return true;
                error = QStringLiteral("7-Zip could not pack %1").arg(source);
                return false;
            });
        };
    }
    works.upload = [this, id, sceneBase]() -> std::unique_ptr<SceneWork> {
        // The upload needs the archive packing recorded and a configured store; without either it
        // returns no work. Otherwise the archive goes to scenes/ID/SCENEBASE.zip.
        const QString archive = m_archives.value(id);
        const SessionStorage storage = state().storage;
        if (archive.isEmpty() || !storage.configured())
            return nullptr;
        const QString program = QDir(appPath()).filePath(QLatin1String(transferProgram));
        return std::make_unique<CargantUpload>(program, storage, archive,
                                               QStringLiteral("scenes/%1/%2.zip").arg(id, sceneBase));
    };
    if (fromUpload)
        m_player->resumeUpload(task, fileSize, works);
    else
        m_player->play(task, fileSize, works);
}

void Session::dropArchive(const QString& taskId)
{
    // take removes the entry, so a second call for the same task finds nothing and deletes
    // nothing.
    const QString archive = m_archives.take(taskId);
    if (!archive.isEmpty())
        QFile::remove(archive);
}

void Session::onTaskStep(const taskMessage& step)
{
    // Works on a copy, so the download URLs set below are stored with the task without touching
    // the player's step.
    taskMessage task = step;
    // A finished task's results can be fetched from the result store.
    if (task.state == TaskState::Finished)
        if (ResultServer* server = resultServer())
            for (auto& [key, entry] : task.results)
                entry.downloadUrl = server->url(resultArchiveName(qs(entry.orderNo))).toString().toStdString();
    // autoDownload is set only on the change into Finished, so repeated Finished steps do not
    // start the downloads again.
    bool autoDownload = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool found = false;
        for (taskMessage& t : m_state.tasks) {
            if (t.taskId == task.taskId) {
                // A cancellation from the client wins over the play.
                if (t.state == TaskState::Cancelled) {
                    // The stored Cancelled state is kept, and the step is neither stored nor
                    // pushed.
                    m_player->stop(qs(task.taskId));
                    return;
                }
                autoDownload = task.state == TaskState::Finished && t.state != TaskState::Finished
                               && m_state.settings.autoDownload;
                t = task;
                found = true;
                break;
            }
        }
        // A task not yet in the list is put first.
        if (!found)
            m_state.tasks.prepend(task);
    }
    pushTasks();
    // With automatic download on, the results follow once the pages have the finished task.
    if (autoDownload)
        for (const auto& [key, entry] : task.results)
            QMetaObject::invokeMethod(this, [this, order = qs(entry.orderNo)] { startDownload(order); },
                                      Qt::QueuedConnection);
}

bool Session::findResult(const QString& orderNo, taskResultEntry* found, int* taskState,
                         taskMessage* task, std::string* resultKey) const
{
    // A linear search of every task's results by order number, where the first match wins. Each
    // out-pointer is optional, and a null one is skipped.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const taskMessage& t : m_state.tasks) {
        for (const auto& [key, entry] : t.results) {
            if (qs(entry.orderNo) != orderNo)
                continue;
            if (found)
                *found = entry;
            if (taskState)
                *taskState = t.state;
            if (task)
                *task = t;
            if (resultKey)
                *resultKey = key;
            return true;
        }
    }
    return false;
}

protocol::ErrorCode Session::SessionsyncAsset()
{
    record("SessionsyncAsset");
    pushTasks();
    return protocol::Success;
}

bool Session::getDownloadHistory(const QString& orderNo, const QString& unused1, const QString& unused2)
{
    Q_UNUSED(unused1)
    Q_UNUSED(unused2)
    record("getDownloadHistory", {{QStringLiteral("orderNo"), orderNo}});
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state.downloadHistory.contains(orderNo);
}

int Session::getTaskStataus(const QString& orderNo)
{
    record("getTaskStataus", {{QStringLiteral("orderNo"), orderNo}});
    int state = -1;
    // -1 when no result has this order number.
    return findResult(orderNo, nullptr, &state) ? state : -1;
}

void Session::previewOnTime(const QString& orderNo, QString& previewUrl, QString& progressUrl)
{
    record("previewOnTime", {{QStringLiteral("orderNo"), orderNo}});
    previewUrl.clear();
    progressUrl.clear();
    // Preview addresses set in the state take precedence over generated pictures.
    const SessionPreview given = state().previews.value(orderNo);
    if (!given.previewUrl.isEmpty() || !given.progressUrl.isEmpty()) {
        previewUrl = given.previewUrl;
        progressUrl = given.progressUrl;
        return;
    }
    // A result being rendered gets the pictures of its next refresh; others have nothing to show.
    taskResultEntry entry;
    int taskState = 0;
    if (!findResult(orderNo, &entry, &taskState) || taskState != TaskState::Rendering)
        return;
    ResultServer* server = resultServer();
    if (!server)
        return;
    // The refresh count per order only grows, so each call shows the render one step further. The
    // previous pair is withdrawn, so only the latest pictures are served.
    const int refresh = ++m_previewRefreshes[orderNo];
    for (const QString& old : m_previewPictures.take(orderNo))
        server->withdrawPicture(old);
    // Example: order "T-1" gives archive name "T-1.zip"; refresh 3 then names "T-1-3-preview.jpg"
    // and "T-1-3-progress.jpg".
    const QString base = resultArchiveName(orderNo).chopped(4) + QLatin1Char('-') + QString::number(refresh);
    const QString preview = base + QStringLiteral("-preview.jpg");
    const QString progress = base + QStringLiteral("-progress.jpg");
    previewUrl = server->offerPicture(preview, PreviewPicture::jpeg(PreviewPicture::frame(entry.width, entry.height, refresh)))
                     .toString();
    progressUrl = server->offerPicture(progress, PreviewPicture::jpeg(PreviewPicture::progress(entry.width, entry.height, refresh)))
                      .toString();
    m_previewPictures.insert(orderNo, {preview, progress});
}

void Session::dropPreviews()
{
    // Without a server nothing was offered, so only the bookkeeping is cleared; the refresh counts
    // restart with the next preview.
    if (m_resultServer)
        for (const QStringList& names : qAsConst(m_previewPictures))
            for (const QString& name : names)
                m_resultServer->withdrawPicture(name);
    m_previewPictures.clear();
    m_previewRefreshes.clear();
}

bool Session::qtDownloadFile(const QString& url, const QString& path)
{
    record("qtDownloadFile", {{QStringLiteral("url"), url}, {QStringLiteral("path"), path}});
    const QUrl source(url);
    const QString scheme = source.scheme().toLower();
    // An invalid address or an empty path fails before anything is read or written.
    if (!source.isValid() || path.isEmpty())
        return false;
    QByteArray body;
    if (scheme == QLatin1String("file")) {
        // Only files on this machine: a file address naming a host would wait on the network.
        QFile in(source.toLocalFile());
        if (!source.host().isEmpty() || !in.open(QIODevice::ReadOnly))
            return false;
        body = in.readAll();
    } else if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        // Blocks the caller in a local event loop until the reply finishes. ExcludeUserInputEvents
        // holds back user input meanwhile, while timers and sockets still run. Redirects may not
        // lower the scheme's security, and a transfer stalled for 30 seconds times out.
        QNetworkAccessManager manager;
        QNetworkRequest request(source);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setTransferTimeout(30000);
        QNetworkReply* reply = manager.get(request);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        // The whole body is kept in memory before the file is written.
        body = reply->readAll();
        const bool ok = reply->error() == QNetworkReply::NoError;
        reply->deleteLater();
        if (!ok)
            return false;
    } else {
        return false;
    }
    QFile out(path);
    // A file that cannot be opened or is written short is removed, so no partial file stays.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(body) != body.size()) {
        out.close();
        out.remove();
        return false;
    }
    return true;
}

QString Session::resultDir(const taskResultEntry& entry) const
{
    QString saved = qs(entry.savePath);
    if (saved.isEmpty()) {
        // No folder of its own: the download folder, under the order number.
        saved = QDir(downloadFolder()).filePath(QString::fromStdString(entry.orderNo));
    }
    // Relative folders in fixtures are under the program folder.
    return QDir::isAbsolutePath(saved) ? saved : QDir(appPath()).filePath(saved);
}

QString Session::downloadFolder() const
{
    const QString chosen = state().settings.downloadDir;
    // Not the program folder: an update clears it.
    return chosen.isEmpty() ? QDir::home().filePath(QStringLiteral("Corvane/results")) : chosen;
}

ResultServer* Session::resultServer()
{
    // Created on first need, together with a fresh temporary folder. A failure is logged and
    // returns null, and the next call tries again; folder and server are kept only once both work.
    if (m_resultServer)
        return m_resultServer;
    QString temp;
    if (!Utils::userTempDir(temp)) {
        LOG(ERROR) << "No folder for the result store: no temporary folder of this user";
        return nullptr;
    }
    auto store = std::make_unique<QTemporaryDir>(temp + QStringLiteral("/corvane-results-XXXXXX"));
    if (!store->isValid()) {
        LOG(ERROR) << "No folder for the result store: " << store->errorString().toStdString();
        return nullptr;
    }
    auto* server = new ResultServer(store->path(), this);
    if (!server->listen()) {
        LOG(ERROR) << "The result store does not listen on 127.0.0.1";
        delete server;
        return nullptr;
    }
    m_resultStore = std::move(store);
    m_resultServer = server;
    return server;
}

QString Session::resultArchiveName(const QString& orderNo) const
{
    // Order numbers that are already plain names are used as they are. Any other, such as one with
    // a slash or a space, becomes its hex SHA-1 plus ".zip", which always passes servableName.
    const QString plain = orderNo + QStringLiteral(".zip");
    if (ResultServer::servableName(plain))
        return plain;
    return QString::fromLatin1(QCryptographicHash::hash(orderNo.toUtf8(), QCryptographicHash::Sha1).toHex())
           + QStringLiteral(".zip");
}

bool Session::downloadResult(std::string orderNo, bool silent)
{
    const QString order = qs(orderNo);
    record("downloadResult", {{QStringLiteral("orderNo"), order}, {QStringLiteral("silent"), silent}});
    return startDownload(order);
}

bool Session::startDownload(const QString& order)
{
    int taskState = 0;
    taskMessage task;
    taskResultEntry entry;
    std::string key;
    // Only known results of tasks no longer running can be downloaded, and each order has at most
    // one download at a time.
    const bool known = findResult(order, &entry, &taskState, &task, &key) && !isRunningState(taskState);
    if (!known || m_downloads.contains(order))
        return false;
    ResultServer* server = resultServer();
    if (!server)
        return false;

    ResultDownload::Plan plan;
    const QString name = resultArchiveName(order);
    const QString stored = QDir(server->folder()).filePath(name);
    // An archive already in the store is downloaded directly; otherwise a prepare work makes it
    // first, on a thread.
    if (!QFileInfo::exists(stored)) {
        // The store makes the archive on first demand, as the service keeps results for a while.
        const QString taskName = qs(task.taskName);
        const int type = task.taskType;
        plan.prepare = std::make_unique<ThreadWork>(
            [key = qs(key), taskName, type, entry, stored](const std::function<bool(int)>& report, QString& error) {
                return ResultArchive::make(key, taskName, type, entry, stored, report, error);
            });
    }
    plan.url = server->url(name);
    // Each download gets a new temporary path, which ResultDownload removes when it goes.
    Utils::newTempZipPath(plan.archivePath);
    plan.outDir = resultDir(entry);

    const SessionTiming timing = state().timing;
    auto* download = new ResultDownload(order, std::move(plan), timing.downloadStepMs, timing.progressStep, this);
    m_downloads.insert(order, download);
    connect(download, &ResultDownload::downloadStep, this, &Session::sglDownloadProVal);
    connect(download, &ResultDownload::unpacked, this, [this](const QString& orderNo) {
        // Marked downloaded before the row hears of the end.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_state.downloadHistory.contains(orderNo))
            m_state.downloadHistory << orderNo;
    });
    connect(download, &ResultDownload::unpackStep, this, &Session::sglUnZipTask);
    // The entry is removed only while it still maps to this download. deleteLater is needed
    // because the signal is emitted from inside the download's own tick.
    connect(download, &ResultDownload::ended, this, [this, download](const QString& orderNo, bool ok, const QString& error) {
        if (!ok)
            LOG(WARNING) << "Result " << orderNo.toStdString() << " not downloaded: " << error.toStdString();
        if (m_downloads.value(orderNo) == download)
            m_downloads.remove(orderNo);
        download->deleteLater();
    });
    return true;
}

void Session::endDownloads()
{
    // The map is cleared before deleting. Deleting a download destroys its running work and
    // removes its archive, without emitting ended.
    const QList<ResultDownload*> downloads = m_downloads.values();
    m_downloads.clear();
    qDeleteAll(downloads);
}

bool Session::openResultDir(const QString& orderNo)
{
    record("openResultDir", {{QStringLiteral("orderNo"), orderNo}});
    taskResultEntry found;
    const QString dir = findResult(orderNo, &found, nullptr) ? resultDir(found) : QString();
    // Fails for unknown orders, folders not yet made, and when the shell cannot open the folder.
    return !dir.isEmpty() && QFileInfo(dir).isDir() && DesktopShell::current().openPath(dir);
}

void Session::clearFinishedTask(const QString& orderNo)
{
    record("clearFinishedTask", {{QStringLiteral("orderNo"), orderNo}});
    // Running tasks are always kept. An empty order number drops every finished task. Otherwise
    // only the matching result is removed from finished tasks, and a task left without results
    // goes too.
    std::lock_guard<std::mutex> lock(m_mutex);
    QVector<taskMessage> kept;
    for (taskMessage t : qAsConst(m_state.tasks)) {
        if (!isRunningState(t.state)) {
            if (orderNo.isEmpty())
                continue;
            for (auto it = t.results.begin(); it != t.results.end();)
                it = qs(it->second.orderNo) == orderNo ? t.results.erase(it) : std::next(it);
            if (t.results.empty())
                continue;
        }
        kept.push_back(t);
    }
    m_state.tasks = kept;
}

protocol::ErrorCode Session::SessionCancelTask(const std::vector<std::string>& orderNos)
{
    QJsonArray orders;
    for (const std::string& o : orderNos)
        orders.append(qs(o));
    record("SessionCancelTask", {{QStringLiteral("orderNos"), orders}});
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A running task is marked Cancelled when any of its results is named. onTaskStep then
        // stops its play at the next step, and the answer is always Success.
        for (taskMessage& t : m_state.tasks) {
            if (!isRunningState(t.state))
                continue;
            for (const auto& [key, entry] : t.results) {
                if (std::find(orderNos.begin(), orderNos.end(), entry.orderNo) != orderNos.end()) {
                    t.state = TaskState::Cancelled;
                    changed = true;
                    break;
                }
            }
        }
    }
    // The service answers first; the changed list follows as a later push.
    if (changed)
        QMetaObject::invokeMethod(this, [this] { pushTasks(); }, Qt::QueuedConnection);
    return protocol::Success;
}

void Session::cancelZipOrUploadTask(const std::string& taskId)
{
    record("cancelZipOrUploadTask", {{QStringLiteral("taskId"), qs(taskId)}});
    // The player is told first; the mirrored upload state is cleared only when it belongs to this
    // task.
    m_player->cancelTransfer(qs(taskId));
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state.uploadTask.taskId == taskId)
        m_state.uploadTask = UploadTask();
}

void Session::removeUploadTaskQueue(std::string taskId)
{
    record("removeUploadTaskQueue", {{QStringLiteral("taskId"), qs(taskId)}});
}

void Session::removeUploadTask(const QString& taskId)
{
    record("removeUploadTask", {{QStringLiteral("taskId"), taskId}});
}

void Session::removeRocoveryTask(const QString& taskId)
{
    record("removeRocoveryTask", {{QStringLiteral("taskId"), taskId}});
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& list = m_state.recoveryTasks;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const SessionRecovery& r) { return r.taskId == taskId; }),
               list.end());
}

void Session::recoveryTask(const QString& taskId)
{
    record("recoveryTask", {{QStringLiteral("taskId"), taskId}});
    SessionRecovery found;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Without a break the last entry with this id wins.
        for (const SessionRecovery& r : qAsConst(m_state.recoveryTasks))
            if (r.taskId == taskId) {
                found = r;
                known = true;
            }
    }
    const bool resumed = known && found.resumable;
    // Answers after the return: 1 when resumed, 0 otherwise. A resumed entry leaves the list and
    // restarts as a one-camera 1920 x 1080 V-Ray task at Uploading with an unknown size.
    QMetaObject::invokeMethod(this, [this, taskId, resumed, found] {
        emit sglRecoveryTask(taskId, resumed ? 1 : 0);
        if (!resumed)
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto& list = m_state.recoveryTasks;
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const SessionRecovery& r) { return r.taskId == taskId; }),
                       list.end());
        }
        taskMessage task;
        task.taskId = taskId.toStdString();
        task.taskName = found.taskName.toStdString();
        task.createTime = found.timeStamp;
        task.taskType = TaskType::VRayRender;
        taskResultEntry entry;
        entry.cameraName = "Camera001";
        entry.orderNo = "1";
        entry.renderer = TaskType::VRayRender;
        entry.width = 1920;
        entry.height = 1080;
        task.results[entry.cameraName] = entry;
        startPlay(task, 0, true);
    }, Qt::QueuedConnection);
}

void Session::clearRecoveryTask()
{
    record("clearRecoveryTask");
    // Only tells the pages to remove their widgets; recoveryTasks in the state stays as it is.
    emit sglRemoveAllRecWgt();
}

void Session::getRecoveryTask()
{
    record("getRecoveryTask");
    const QVector<SessionRecovery> list = state().recoveryTasks;
    // One signal per stored entry, in list order.
    for (const SessionRecovery& r : list)
        emit sglRecoverUpload(r.taskName, r.taskId, r.timeStamp);
}

UploadTask Session::getUploadTask()
{
    record("getUploadTask");
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state.uploadTask;
}

void Session::mxzh(const std::string& maxFile, const std::string& maxVersion)
{
    record("mxzh", {{QStringLiteral("maxFile"), qs(maxFile)}, {QStringLiteral("maxVersion"), qs(maxVersion)}});
    // Not logged in, or a file or version missing: nothing happens, not even a notice.
    if (!loggedIn() || maxFile.empty() || maxVersion.empty())
        return;
    taskMessage task;
    task.taskName = QFileInfo(qs(maxFile)).fileName().toStdString();
    task.taskType = TaskType::ModelConversion;
    taskResultEntry entry;
    entry.cameraName = maxVersion;
    entry.orderNo = "1";
    entry.renderer = TaskType::ModelConversion;
    // The one result is keyed and named by the target version, so for "scene.max" and "2020" the
    // result unpacks to "scene_2020.max".
    task.results[maxVersion] = entry;
    const QFileInfo file(qs(maxFile));
    // A path that is not a file has size 0 here, so the play reports 48 MiB and has no packing
    // work.
    startPlay(task, file.size(), false, file.isFile() ? file.absoluteFilePath() : QString());
}
