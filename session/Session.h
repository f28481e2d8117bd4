#pragma once
// The account session: the user's login, account values, task list and transfers, reached
// through Session::instance() on the main thread. This stand-in takes its state from the JSON
// fixture named by CORVANE_SESSION_FIXTURE, writes every call it receives to the journal named
// by CORVANE_SESSION_JOURNAL and, when CORVANE_SESSION_CONTROL names a local socket, lets a test
// outside the process set its state and emit its signals.

#include "ErrorCode.h"
#include "LoginSynSet.h"
#include "SessionJournal.h"
#include "SessionState.h"
#include "UploadTask.h"
#include "session_global.h"
#include "taskMessage.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QTemporaryDir;
class ResultDownload;
class ResultServer;
class SessionControl;
class TaskPlayer;

class SESSION_EXPORT Session final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Session)
    friend class SessionControl;

public:
    static Session* instance();

    // ---- state, for tests in the process ----
    SessionState state() const;
    void setState(const SessionState& state);
    // Ends every play and download under way, drops queued answers and sets the state.
    void reset(const SessionState& state);
    bool applyState(const QJsonObject& patch, QString& error);
    SessionJournal& journal() { return m_journal; }
    // Emits sglTaskAsset with the stand-in's task list, when a user is logged in.
    void pushTasks();
    // Lets every login of an account with a negative delay go on; such a login waits for this,
    // however long it takes, and a later one waits for the next call.
    void releaseHeldLogins();
    // Logins waiting for releaseHeldLogins now. A login counts from the moment that call would
    // let it go: a test that sees it here and then releases it cannot miss it.
    int heldLogins() const;

    // ---- program ----
    void writeAppInfo2Regedit();
    void setAppPath(const QString& path);
    QString appPath() const;
    void cjxf();
    void funcCheckUpdate(bool manual);
    void checkUpdateEx(bool manual);
    void checkUpdate(bool manual);
    void upCorvaneInstaller(bool manual);
    void clientUploadLog(const QString& text);
    void setNotify(bool notify);
    bool getNotify() const;
    void killUpdaterProcess();
    void restartProcess();
    void writeClientLog(const QString& line);

    // ---- account ----
    bool isLoggedIn() const;
    int getUserId() const;
    bool onRelogin(const std::string& account, const std::string& password, bool remember,
                   bool autoLogin, protocol::ErrorCode& code, QString& message);
    void getLoginConfig(QString& account, QString& password, bool& remember, bool& autoLogin);
    void SessionLogout();
    float getBalance() const;
    int getVipLevel() const;
    const std::string& getJumpToken() const;
    std::string getToken() const;
    QString getSessionKey() const;
    bool needShowRealCost() const;
    QString getYydhUrl() const;
    QRect getMainPageGeometry();
    void getAdvertisement(QVector<LoginSynSet>& notices, QVector<LoginSynSet>& adverts, bool& show);
    void switchMainWindowUI(int form);
    void showMainPage();
    void qjfb();
    void mrcj();
    void jumpToChargePage();
    void updateSettingConfig(const QString& dir, bool notify, bool autoDownload, int downloadWay, int uploadWay);
    QString getDefaultSavedPath() const;

    // ---- tasks and transfers ----
    protocol::ErrorCode SessionsyncAsset();
    bool getDownloadHistory(const QString& orderNo, const QString& unused1, const QString& unused2);
    int getTaskStataus(const QString& orderNo);
    void previewOnTime(const QString& orderNo, QString& previewUrl, QString& progressUrl);
    bool qtDownloadFile(const QString& url, const QString& path);
    bool downloadResult(std::string orderNo, bool silent);
    bool openResultDir(const QString& orderNo);
    void clearFinishedTask(const QString& orderNo);
    protocol::ErrorCode SessionCancelTask(const std::vector<std::string>& orderNos);
    void cancelZipOrUploadTask(const std::string& taskId);
    void removeUploadTaskQueue(std::string taskId);
    void removeUploadTask(const QString& taskId);
    void removeRocoveryTask(const QString& taskId);
    void recoveryTask(const QString& taskId);
    void clearRecoveryTask();
    void getRecoveryTask();
    UploadTask getUploadTask();
    void mxzh(const std::string& maxFile, const std::string& maxVersion);

public slots:
    void onMaxPluginPostTask(const std::string& name, const std::string& tmpDir,
                             const std::string& rendererConfig, const std::string& targetMaxVersion);
    void onRestoreWindow();
    void taskMergeFrom();

signals:
    void sglTaskAsset(QVector<taskMessage>& tasks);
    void requireExit(bool loggedIn);
    void sglNeedRelogin();
    void notify(const QString& title, const QString& text);
    void otherLogin();
    void updateSkin(const QString& srcFile, const QString& dstDir);
    void updatePlugin(const QString& srcFile, const QString& dstDir);
    void sglShowMainPage();
    void sglLoginOut();
    void sglQrUrl(QString url);
    void sglQRPicUrl(QString url);
    void sglShowUpdateWindow(QString updateMsg);
    void sglFlushBasicAssets(const QString& nickName, const QString& imageUrl, const QString& balance,
                             int vipLevel, int renderTicket, int payTicket);
    void sglZipTask(QString taskId, QString maxName, qlonglong curTime, int state, int progress);
    void sglUploadTask(QString taskId, qlonglong fileSize, qlonglong createTime, int state, int progress);
    void sglDownloadProVal(QString orderNo, int percent);
    void sglUnZipTask(QString orderNo, int percent, int errorCode);
    void sglRecoveryTask(QString taskId, int result);
    void sglRecoverUpload(QString taskName, QString taskId, qlonglong timeStamp);
    void sglRemoveAllRecWgt();
    void sglGetMainPageGeometry(QRect& rect);
    void sglBalanceNotify();
    void sglShowSceneErrorMsg(QString errMsg);
    void sglShowInfomation(QString errMsg);
    void sglPushMessage(QString message);
    void sglShowErrorMsg(QString title, QString message, QString taskId);
    void sglSettingConfig(const QString& dir, bool notify, bool autoDownload, int downloadWay, int uploadWay);
    void pluginFixFinished(int code, const QByteArray& stdOut, const QByteArray& stdError);

private:
    Session();
    ~Session() override;

    void record(const char* member, const QJsonObject& args = QJsonObject()) const;
    bool loggedIn() const;
    // Emits a signal of the session's own making, which the journal leaves out.
    void emitOwn(const std::function<void()>& emission);
    void checkForUpdate(const char* member, bool manual);
    void afterLogin();
    // A login or logout the client did not ask for: the screen shows the main window or the form.
    void followLoginElsewhere();
    // source: the scene folder or file to pack; one that is not there is only counted.
    void startPlay(taskMessage task, qint64 sceneSize, bool fromUpload, const QString& source = QString());
    void dropArchive(const QString& taskId);
    void onTaskStep(const taskMessage& task);
    ResultServer* resultServer();
    QString resultArchiveName(const QString& orderNo) const;
    QString resultDir(const taskResultEntry& entry) const;
    QString downloadFolder() const;
    bool findResult(const QString& orderNo, taskResultEntry* found, int* taskState,
                    taskMessage* task = nullptr, std::string* key = nullptr) const;
    void endDownloads();
    void dropPreviews();
    bool startDownload(const QString& orderNo);

    mutable std::mutex m_mutex; // m_state and m_appPath: the login runs on its own thread
    SessionState m_state;
    QString m_appPath;
    mutable std::string m_jumpToken; // getJumpToken hands out a reference
    int m_taskSeq = 0;
    mutable SessionJournal m_journal;
    TaskPlayer* m_player = nullptr;
    SessionControl* m_control = nullptr;
    QHash<QString, ResultDownload*> m_downloads;
    QHash<QString, QString> m_archives; // packed scenes by task id, until uploaded
    QHash<QString, int> m_previewRefreshes;         // live previews by order number
    QHash<QString, QStringList> m_previewPictures;  // the pictures each one serves now
    std::unique_ptr<QTemporaryDir> m_resultStore;
    ResultServer* m_resultServer = nullptr;
    std::atomic<int> m_ownEmissions{0};
    mutable std::mutex m_heldMutex;
    std::condition_variable m_heldRelease;
    quint64 m_heldReleases = 0; // calls of releaseHeldLogins so far
    int m_heldLogins = 0;
};
