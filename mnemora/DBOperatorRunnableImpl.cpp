/*
 * Runs every database operation on one worker thread. post() queues an operation and signals a
 * semaphore; run() opens the SQLite connection and drains the queue; dispatch() turns each opcode
 * into one Mnemora call whose outputs go to the operation's callback and then its waiter. Posting
 * threads and the worker share the queue, its mutex and the stopping flag. stop() only marks the
 * end: the worker still takes every operation already queued, and anything posted afterwards is
 * completed at once, on the posting thread, with a connection error instead of running.
 */
#include "DBOperatorRunnableImpl.h"

#include "Mnemora.h"
#include "MnemoraParams.h"

#include <QtDebug>

#include <exception>
#include <utility>

namespace {


// Callback first, then the waiter: a caller reading the callback's copies after wait() sees them whole.
template <typename Param, typename... Out>
void complete(Param& p, const QSqlError& error, Out&... out)
{
    if (p.callback) {
        // An exception from the callback is logged and swallowed so it cannot skip the notify
        // below and leave a waiter blocked for good.
        try {
            p.callback(error, out...);
        } catch (const std::exception& e) {
            qWarning() << "database callback threw:" << e.what();
        }
    }
    if (p.waitable)
        p.waitable->notify();
}

// Precondition: param really holds a Param, the struct that dispatch's case pairs with the opcode;
// code 0 carries a null param and never reaches this.
template <typename Param>
Param& as(const DBOperatorRunnableImplParam& op)
{
    return *static_cast<Param*>(op.param.get());
}

} // namespace

// started is only borrowed; run() notifies it once the open has succeeded or failed, and case 0
// notifies it again for the start probe.
DBOperatorRunnableImpl::DBOperatorRunnableImpl(Waitable* started, Mnemora* owner, QString path)
    : started(started), semaphore(std::make_shared<Semaphore>(0, 1, nullptr)), owner(owner), path(std::move(path))
{
}

DBOperatorRunnableImpl::~DBOperatorRunnableImpl() = default;

// The choice between queueing and refusing is made under the same lock stop() uses, so it cannot
// race the stopping flag; the refusal's dispatch runs outside the lock, because its callback could
// otherwise deadlock by posting again on this non-recursive mutex.
void DBOperatorRunnableImpl::post(std::shared_ptr<DBOperatorRunnableImplParam> op)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!stopping) {
            queue.push_back(std::move(op));
            op = nullptr;
        }
    }
    // A non-null op here was refused: dispatched with no database, each case skips its statement
    // and reports the shutdown error with default outputs.
    if (op) {
        dispatch(*op, nullptr,
                 QSqlError(QString(), QStringLiteral("the database is shutting down"), QSqlError::ConnectionError));
        return;
    }
    // One signal per queued operation; the worker drains everything it finds, so a later wake-up
    // may see an empty queue and simply wait again.
    semaphore->Notify();
}

// Because stopping is set under this same lock, an operation queued before stop() is always
// returned before finished can turn true.
std::shared_ptr<DBOperatorRunnableImplParam> DBOperatorRunnableImpl::take(bool& finished)
{
    // finished is true only when the queue is empty and stopping is set; an empty queue without
    // stopping returns null with finished false, so the worker waits again.
    std::lock_guard<std::mutex> lock(mutex);
    finished = false;
    if (queue.empty()) {
        finished = stopping;
        return nullptr;
    }
    auto op = std::move(queue.front());
    queue.pop_front();
    return op;
}

void DBOperatorRunnableImpl::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so no post can slip into the queue after the worker's last empty
        // check; the semaphore is then signalled so a waiting worker wakes and sees it.
        stopping = true;
    }
    semaphore->NotifyAll();
}

void DBOperatorRunnableImpl::run()
{
    {
        // No connection name, so this is the default connection that every plain QSqlQuery in
        // Mnemora uses; it is made and used on this thread only.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
        db.setDatabaseName(path);
        if (!db.open()) {
            // The error text is kept for the starting thread, which reads it through openError()
            // after the notify below.
            openErrorText = db.lastError().text().toStdString();
            // The local handle is dropped before removeDatabase so no copy of the connection is
            // still alive when it is removed.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
            started->notify();
            return;
        }
        openOk = true;
        // Called before started is notified, so it runs while the constructor is still waiting on
        // the start.
        Mnemora::makeWorkerStateFirst();
        started->notify();

        // Stopping does not cut the queue short: every queued operation runs, so no write is lost
        // and no waiter is left hanging.
        bool finished = false;
        while (!finished) {
            // A false return from Wait leaves the loop at once, without draining what is queued.
            if (!semaphore->Wait(Semaphore::Infinite))
                break;
            // take() sets finished only when it returns null, so the inner loop ends and the outer
            // one stops right after the last queued operation.
            while (auto op = take(finished))
                dispatch(*op, &db, QSqlError());
        }
        db.close();
    }
    // Outside the block, so db and every query that used it are already destroyed when the
    // connection is removed.
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
}

// db is null only for a refused operation; every case that dereferences it does so inside run(),
// which skips the statement whenever rejected is valid.
void DBOperatorRunnableImpl::dispatch(const DBOperatorRunnableImplParam& op, QSqlDatabase* db,
                                      const QSqlError& rejected)
{
    Mnemora& m = *owner;
    // A rejected operation skips its statements and reports the rejection with its initial outputs.
    auto run = [&rejected](auto&& statement) { return rejected.isValid() ? rejected : statement(); };

    switch (op.opcode) {
    // The start probe posted by Mnemora's constructor: it has no param and no callback and only
    // wakes started, which proves the worker is taking operations from the queue.
    case 0:
        if (started)
            started->notify();
        break;
    case 1: {
        auto& p = as<AsyncInitDbParam>(op);
        // initDB and addMessage are the two calls handed the connection itself, since both open a
        // transaction on it.
        complete(p, run([&] { return m.initDB(*db); }));
        break;
    }
    case 2: {
        auto& p = as<AsyncSelectLoginConfigParam>(op);
        // Outputs start at these defaults and reach the callback as they stand when the statement
        // fails or finds no row 0.
        QString loginId, password;
        bool remember = false, autoLogin = false;
        complete(p, run([&] { return m.selectLoginConfig(loginId, password, remember, autoLogin); }),
                 loginId, password, remember, autoLogin);
        break;
    }
    case 3: {
        auto& p = as<AsyncUpdateLoginConfigParam>(op);
        complete(p, run([&] { return m.updateLoginConfig(p.loginId, p.password, p.remember, p.autoLogin); }));
        break;
    }
    case 4: {
        auto& p = as<AsyncSelectSettingsParam>(op);
        QString downloadDir;
        bool notify = false, autoDownload = false;
        int downloadWay = 0, uploadWay = 0;
        complete(p, run([&] { return m.selectSettings(downloadDir, notify, autoDownload, downloadWay, uploadWay); }),
                 downloadDir, notify, autoDownload, downloadWay, uploadWay);
        break;
    }
    case 5: {
        auto& p = as<AsyncUpdateSettingsParam>(op);
        complete(p, run([&] {
            return m.updateSettings(p.downloadDir, p.notify, p.autoDownload, p.downloadWay, p.uploadWay);
        }));
        break;
    }
    case 6: {
        auto& p = as<AsyncSelectQNUploadHistoryParam>(op);
        // Outputs live in this frame and are passed to the callback by reference, so a caller must
        // copy them inside the callback to keep them.
        QStringList ids;
        complete(p, run([&] { return m.selectQNUploadHistory(ids); }), ids);
        break;
    }
    case 7: {
        auto& p = as<AsyncAddQNUploadHistoryParam>(op);
        complete(p, run([&] { return m.addQNUploadHistory(p.id); }));
        break;
    }
    case 8: {
        auto& p = as<AsyncRemoveQNUploadHistoryParam>(op);
        complete(p, run([&] { return m.removeQNUploadHistory(p.ids); }));
        break;
    }
    case 9: {
        auto& p = as<AsyncSelectDownloadHistoryParam>(op);
        QString downloadDir, history;
        complete(p, run([&] { return m.selectDownloadHistory(p.id, downloadDir, history); }), downloadDir, history);
        break;
    }
    case 10: {
        auto& p = as<AsyncAddDownloadHistoryParam>(op);
        complete(p, run([&] { return m.addDownloadHistory(p.id, p.downloadDir, p.history); }));
        break;
    }
    case 11: {
        auto& p = as<AsyncRemoveDownloadHistoryParam>(op);
        complete(p, run([&] { return m.removeDownloadHistory(p.id); }));
        break;
    }
    case 12: {
        auto& p = as<AsyncSelectMessagesParam>(op);
        std::vector<PushMessage> messages;
        complete(p, run([&] { return m.selectMessages(messages); }), messages);
        break;
    }
    case 13: {
        auto& p = as<AsyncAddMessageParam>(op);
        complete(p, run([&] { return m.addMessage(*db, p.messages); }));
        break;
    }
    case 14: {
        auto& p = as<AsyncRemoveMessageParam>(op);
        complete(p, run([&] { return m.removeMessage(p.type); }));
        break;
    }
    case 15: {
        auto& p = as<AsyncRemoveMessageByIdsParam>(op);
        complete(p, run([&] { return m.removeMessageByIds(p.ids); }));
        break;
    }
    case 16: {
        auto& p = as<AsyncAddComUploadProgressParam>(op);
        complete(p, run([&] {
            return m.addCompressUpLoadInfo(p.id, p.uuid, p.name, p.tmpDir, p.tmpOutputDir, p.json,
                                           p.targetMaxVersion, p.data, p.comrecord, p.uprecord);
        }));
        break;
    }
    case 17: {
        auto& p = as<AsyncUpdateComUploadProgressParam>(op);
        complete(p, run([&] { return m.updateCompressUpLoadInfo(p.id, p.uuid, p.comrecord, p.uprecord); }));
        break;
    }
    case 18: {
        auto& p = as<AsyncSelectComUploadProgressParam>(op);
        std::vector<ComUpMessage> records;
        complete(p, run([&] { return m.selectCompressUpLoadInfo(records); }), records);
        break;
    }
    case 19: {
        auto& p = as<AsyncRemoveComUploadProgressParam>(op);
        complete(p, run([&] { return m.removeCompressUpLoadInfo(p.id, p.uuid); }));
        break;
    }
    case 20: {
        auto& p = as<AsyncRemoveComUploadProgressTaskParam>(op);
        complete(p, run([&] { return m.clearCompressUpLoadInfo(); }));
        break;
    }
    case 21: {
        auto& p = as<AsyncGetComUploadProgressByIdsParam>(op);
        ComUpMessage record;
        // record stays default-built, with a null id, when neither an id nor a uuid matches the
        // key.
        complete(p, run([&] { return m.getCompressUpLoadInfobyid(p.key, record); }), record);
        break;
    }
    case 22: {
        auto& p = as<AsyncCoverUpdateListParam>(op);
        complete(p, run([&] { return m.reCoverUpdateList(p.ids); }));
        break;
    }
    case 23: {
        auto& p = as<AsyncGetDownloadFormParam>(op);
        int downloadWay = 0;
        complete(p, run([&] { return m.selectDownloadForm(downloadWay); }), downloadWay);
        break;
    }
    case 24: {
        auto& p = as<AsyncUpdateDownloadFormParam>(op);
        complete(p, run([&] { return m.updateDownloadForm(p.downloadWay); }));
        break;
    }
    case 25: {
        auto& p = as<AsyncGetUploadFormParam>(op);
        int uploadWay = 0;
        complete(p, run([&] { return m.getUploadForm(uploadWay); }), uploadWay);
        break;
    }
    case 26: {
        auto& p = as<AsyncUpdateUploadFormParam>(op);
        complete(p, run([&] { return m.updateUploadForm(p.uploadWay); }));
        break;
    }
    case 27: {
        auto& p = as<AsyncAddRecoveryHistory>(op);
        complete(p, run([&] {
            return m.addRecoveryTask(p.id, p.uuid, p.endpoint, p.bucketName, p.uploadPath, p.spare, p.region);
        }));
        break;
    }
    case 28: {
        auto& p = as<AsyncGetRecoveryConfig>(op);
        RecoveryConfig settings;
        complete(p, run([&] { return m.getRecoveryTask(p.id, p.uuid, settings); }), settings);
        break;
    }
    case 29: {
        auto& p = as<AsyncDeleteRecoveryHistory>(op);
        complete(p, run([&] { return m.deleteRecoveryTask(p.id, p.uuid); }));
        break;
    }
    default:
        // An unknown opcode runs nothing and completes nothing: no callback is called and no
        // waiter is notified.
        qWarning() << "unknown database operation" << op.opcode;
        break;
    }
}
