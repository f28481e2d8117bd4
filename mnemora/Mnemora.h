/*
 * A process-wide singleton reached through instance(), since copying is disabled and the
 * constructor is private. Each public async method takes a Waitable to notify and a callback that
 * receives a QSqlError plus any values read. A private method with a matching name works
 * synchronously and reports through its return value and reference out-parameters. Between them
 * sits queue, which takes an integer opcode and a type-erased record of the kind declared in
 * MnemoraParams.h. DBOperatorRunnableImpl is a friend, so it can reach queue, the constructor and
 * the worker-side methods.
 */
#pragma once
// The per-user database: one SQLite file, every statement on one worker thread, results
// delivered through callbacks on that thread followed by a notification of the caller's Waitable.

#include "mnemora_global.h"
#include "ComUpMessage.h"
#include "PushMessage.h"
#include "RecoveryConfig.h"

#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Forward declarations are enough here because these classes appear only as references, pointers
// or a friend name.
class Waitable;
class DBOperatorRunnableImpl;
class DataProtection;

// Q_OBJECT means moc has to process this header; final stops further derivation.
class MNEMORA_EXPORT Mnemora final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Mnemora)

public:
    // The first call opens the file and starts the worker; it throws std::logic_error with the
    // open error's text when the file cannot be opened.
    static Mnemora& instance();

    // The password protection used for the saved login; null restores the per-user default.
    static void setPasswordProtection(std::shared_ptr<DataProtection> protection);

    // The error is passed by const reference; a QSqlError whose isValid() is false means the
    // operation succeeded.
    void asyncInitDb(Waitable& done, std::function<void(const QSqlError&)> callback);

    // The four values after the error come in the same order as the arguments of
    // asyncUpdateLoginConfig: loginId, password, remember, autoLogin.
    void asyncSelectLoginConfig(Waitable& done,
        std::function<void(const QSqlError&, const QString& loginId, const QString& password, bool remember,
                           bool autoLogin)> callback);
    void asyncUpdateLoginConfig(Waitable& done, const QString& loginId, const QString& password, bool remember,
                                bool autoLogin, std::function<void(const QSqlError&)> callback);
    // downloadWay and uploadWay are plain ints, here and in the Form methods below; the header
    // gives them no named range.
    void asyncSelectSettings(Waitable& done,
        std::function<void(const QSqlError&, const QString& downloadDir, bool notify, bool autoDownload,
                           int downloadWay, int uploadWay)> callback);
    void asyncUpdateSettings(Waitable& done, const QString& downloadDir, bool notify, bool autoDownload,
                             int downloadWay, int uploadWay, std::function<void(const QSqlError&)> callback);

    // QN upload history is a list of id strings: add takes a single id, while remove takes a list,
    // so several can be dropped in one operation.
    void asyncSelectQNUploadHistory(Waitable& done,
                                    std::function<void(const QSqlError&, const QStringList& ids)> callback);
    void asyncAddQNUploadHistory(Waitable& done, const QString& id, std::function<void(const QSqlError&)> callback);
    void asyncRemoveQNUploadHistory(Waitable& done, const QStringList& ids,
                                    std::function<void(const QSqlError&)> callback);
    // Download history is keyed by a single id, and each id carries a directory and a history
    // text.
    void asyncSelectDownloadHistory(Waitable& done, const QString& id,
        std::function<void(const QSqlError&, const QString& downloadDir, const QString& history)> callback);
    void asyncAddDownloadHistory(Waitable& done, const QString& id, const QString& downloadDir,
                                 const QString& history, std::function<void(const QSqlError&)> callback);
    void asyncRemoveDownloadHistory(Waitable& done, const QString& id,
                                    std::function<void(const QSqlError&)> callback);

    void asyncSelectMessages(Waitable& done,
        std::function<void(const QSqlError&, const std::vector<PushMessage>& messages)> callback);
    // The whole vector travels in one queued operation, so a batch of messages needs only one
    // round trip to the worker.
    void asyncAddMessage(Waitable& done, const std::vector<PushMessage>& messages,
                         std::function<void(const QSqlError&)> callback);
    // Messages can be removed by integer type or by string ids; the ids vector is taken by value,
    // so a caller can move it in.
    void asyncRemoveMessages(Waitable& done, int type, std::function<void(const QSqlError&)> callback);
    void asyncRemoveMessageByIds(Waitable& done, std::vector<std::string> ids,
                                 std::function<void(const QSqlError&)> callback);

    // Progress records are addressed by the id and uuid pair in update and remove; add stores the
    // full record, while update carries only the two counters comrecord and uprecord.
    void asyncAddCompressUpLoadProgress(Waitable& done, const QString& id, const QString& uuid, const QString& name,
        const QString& tmpDir, const QString& tmpOutputDir, const QString& json, const QString& targetMaxVersion,
        const qint64& data, const int& comrecord, const int& uprecord, std::function<void(const QSqlError&)> callback);
    void asyncUpdateCompressUpLoadProgress(Waitable& done, const QString& id, const QString& uuid,
        const int& comrecord, const int& uprecord, std::function<void(const QSqlError&)> callback);
    void asyncSelectCompressUpLoadProgress(Waitable& done, std::vector<ComUpMessage>& unused,
        std::function<void(const QSqlError&, const std::vector<ComUpMessage>& records)> callback);
    void asyncRemoveCompressUpLoadProgress(Waitable& done, const QString& id, const QString& uuid,
                                           std::function<void(const QSqlError&)> callback);
    void asyncClearCompressUpLoadTask(Waitable& done, std::function<void(const QSqlError&)> callback);
    // Lookup here uses one key instead of the id and uuid pair used by update and remove.
    void asyncGetCompressUpLoadInfobyid(Waitable& done, const QString& key, ComUpMessage& unused,
        std::function<void(const QSqlError&, const ComUpMessage& record)> callback);
    void asyncreCoverUpdateList(Waitable& done, const QStringList& ids,
                                std::function<void(const QSqlError&)> callback);

    void asyncGetDownloadForm(Waitable& done, int unused,
                              std::function<void(const QSqlError&, int downloadWay)> callback);
    void asyncUpdateDownloadForm(Waitable& done, int downloadWay, std::function<void(const QSqlError&)> callback);
    void asyncGetUpLoadForm(Waitable& done, std::function<void(const QSqlError&, int uploadWay)> callback);
    void asyncUpdateUpLoadForm(Waitable& done, int uploadWay, std::function<void(const QSqlError&)> callback);

    // The sixth text is accepted for the callers' sake and stored nowhere.
    void asyncAddRecoveryHistory(Waitable& done, const QString& id, const QString& uuid, const QString& endpoint,
        const QString& bucketName, const QString& uploadPath, const QString& spare, const QString& region,
        std::function<void(const QSqlError&)> callback);
    // All three recovery methods key a record by id and uuid; the read one hands its result to the
    // callback as a RecoveryConfig.
    void asyncGetRecoveryConfig(Waitable& done, const QString& id, const QString& uuid,
                                std::function<void(const QSqlError&, RecoveryConfig& settings)> callback);
    void asyncDeleteRecoveryHistory(Waitable& done, const QString& id, const QString& uuid,
                                    std::function<void(const QSqlError&)> callback);

    ~Mnemora() override;

private:
    struct Context;
    // Private; together with Q_DISABLE_COPY this leaves instance() and the friend class as the
    // only ways to get an object.
    explicit Mnemora(QObject* parent);
    friend class DBOperatorRunnableImpl;

    // The shared_ptr<void> still destroys the record as its real type, because the deleter is
    // captured when the pointer is first made from a typed pointer.
    void queue(int opcode, std::shared_ptr<void> param);
    static void makeWorkerStateFirst();

    // Run on the worker thread only.
    QSqlError initDB(QSqlDatabase& db);
    // Select methods write into their reference parameters and report failure through the returned
    // QSqlError instead of a callback.
    QSqlError selectLoginConfig(QString& loginId, QString& password, bool& remember, bool& autoLogin);
    QSqlError updateLoginConfig(const QString& loginId, const QString& password, bool remember, bool autoLogin);
    QSqlError selectSettings(QString& downloadDir, bool& notify, bool& autoDownload, int& downloadWay,
                             int& uploadWay);
    QSqlError updateSettings(const QString& downloadDir, bool notify, bool autoDownload, int downloadWay,
                             int uploadWay);
    QSqlError selectQNUploadHistory(QStringList& ids);
    QSqlError addQNUploadHistory(const QString& id);
    QSqlError removeQNUploadHistory(const QStringList& ids);
    QSqlError selectDownloadHistory(const QString& id, QString& downloadDir, QString& history);
    QSqlError addDownloadHistory(const QString& id, const QString& downloadDir, const QString& history);
    QSqlError removeDownloadHistory(const QString& id);
    QSqlError selectMessages(std::vector<PushMessage>& messages);
    // initDB and addMessage receive the connection as an argument; none of the other worker-side
    // methods do.
    QSqlError addMessage(QSqlDatabase& db, const std::vector<PushMessage>& messages);
    QSqlError removeMessage(int type);
    QSqlError removeMessageByIds(const std::vector<std::string>& ids);
    QSqlError addCompressUpLoadInfo(const QString& id, const QString& uuid, const QString& name,
        const QString& tmpDir, const QString& tmpOutputDir, const QString& json, const QString& targetMaxVersion,
        const qint64& data, const int& comrecord, const int& uprecord);
    QSqlError updateCompressUpLoadInfo(const QString& id, const QString& uuid, const int& comrecord,
                                       const int& uprecord);
    QSqlError selectCompressUpLoadInfo(std::vector<ComUpMessage>& records);
    QSqlError removeCompressUpLoadInfo(const QString& id, const QString& uuid);
    QSqlError clearCompressUpLoadInfo();
    QSqlError getCompressUpLoadInfobyid(const QString& key, ComUpMessage& record);
    QSqlError reCoverUpdateList(const QStringList& ids);
    QSqlError selectDownloadForm(int& downloadWay);
    QSqlError updateDownloadForm(int& downloadWay);
    QSqlError getUploadForm(int& uploadWay);
    QSqlError updateUploadForm(int& uploadWay);
    QSqlError addRecoveryTask(const QString& id, const QString& uuid, const QString& endpoint,
        const QString& bucketName, const QString& uploadPath, const QString& spare, const QString& region);
    QSqlError getRecoveryTask(const QString& id, const QString& uuid, RecoveryConfig& settings);
    QSqlError deleteRecoveryTask(QString& id, QString& uuid);

    // The only data member. Context is only forward-declared, so whatever it holds stays out of
    // this header and its users.
    std::shared_ptr<Context> context;
};
