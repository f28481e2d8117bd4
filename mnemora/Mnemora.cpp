/*
 * Implements the settings store behind a singleton: it opens an SQLite file in a per-user folder
 * through one worker thread, and each async member copies its inputs into a param struct queued
 * under a fixed opcode that the worker maps back to the matching synchronous member. The
 * synchronous members run there on the default connection through plain QSqlQuery objects and
 * report through QSqlError, where an invalid error means success. initDB creates or upgrades the
 * tables the others read; row 0 of login_v1 and settings_v1 holds the single login and settings
 * record. Saved passwords are sealed by a replaceable DataProtection before they are stored.
 */
#include "Mnemora.h"

#include "DBOperatorRunnableImpl.h"
#include "DataProtection.h"
#include "DbErrorNotifier.h"
#include "MnemoraParams.h"
#include "utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>
#include <QtDebug>

#include <mutex>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The login id and the histories are the user's own: the folder is closed to others, and so
// is every file SQLite keeps in it (its journals take the database file's mode). An install
// made before this was so is tightened in place.
void keepPrivate(const QString& folder, const QString& file)
{
    // Owner-only read, write and search on the folder; setPermissions failures are ignored.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Made here, empty, so that SQLite does not make it with its own, readable-by-all mode.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    // A failed open is ignored. O_CREAT leaves an existing file's mode as it was, which is why the
    // loop below sets the mode again.
    if (fd >= 0)
        ::close(fd);
    // The empty suffix is the database file itself, then SQLite's rollback journal, WAL and
    // shared-memory files; only those present as regular files are changed.
    for (const QString& suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo(file + suffix).isFile())
            QFile::setPermissions(file + suffix, QFile::ReadOwner | QFile::WriteOwner);
    }
}

// The file's folder: LOCALAPPDATA when set, else the user's data folder.
QString databasePath()
{
    // With LOCALAPPDATA set, only the last folder is made, by mkdir, so the variable must name a
    // folder that exists; otherwise mkpath makes every missing parent too.
    const QString localAppData = qEnvironmentVariable("LOCALAPPDATA");
    QString folder;
    if (!localAppData.isEmpty()) {
        folder = QDir(localAppData).filePath(QStringLiteral("Corvane"));
        QDir().mkdir(folder);
    } else {
        folder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                     .filePath(QStringLiteral("Corvane"));
        QDir().mkpath(folder);
    }
    const QString file = QDir(folder).filePath(QStringLiteral("Corvane.config"));
    keepPrivate(folder, file);
    return file;
}

// Runs sql unprepared, returning an invalid error on success, the convention every member below
// follows.
QSqlError run(QSqlQuery& query, const QString& sql)
{
    return query.exec(sql) ? QSqlError() : query.lastError();
}

// Binds values by position, so the list needs one entry per ? in sql, in order; a failed prepare
// returns before anything is bound.
QSqlError run(QSqlQuery& query, const QString& sql, const QVariantList& values)
{
    if (!query.prepare(sql))
        return query.lastError();
    for (const QVariant& value : values)
        query.addBindValue(value);
    return query.exec() ? QSqlError() : query.lastError();
}

// Builds the list for an IN clause, e.g. 3 gives "?, ?, ?"; 0 gives an empty string, which each
// caller avoids by returning early on empty input.
QString placeholders(int count)
{
    QStringList marks;
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

QVariantList toValues(const QStringList& texts)
{
    QVariantList values;
    for (const QString& text : texts)
        values << text;
    return values;
}

// Only an integer 1 counts as true: a null column reads as 0 and 2 reads as false.
bool truth(const QVariant& value)
{
    return value.toInt() == 1;
}

// True when row 0 of the table exists.
QSqlError rowZeroExists(const QString& table, bool& exists)
{
    // SQL cannot bind a table name, so it is formatted into the text; only constant names are
    // passed here.
    QSqlQuery query;
    if (!query.exec(QStringLiteral("select count(id) from %1 where id = 0;").arg(table)))
        return query.lastError();
    // exists turns false when no row comes back or the count is 0.
    exists = query.next() && query.value(0).toInt() != 0;
    return QSqlError();
}

// Writes row 0: the update when it exists, else the insert.
QSqlError writeRowZero(const QString& table, const QString& updateSql, const QVariantList& updateValues,
                       const QString& insertSql, const QVariantList& insertValues)
{
    bool exists = false;
    QSqlError error = rowZeroExists(table, exists);
    if (error.isValid())
        return error;
    QSqlQuery query;
    // The two lists differ in order: the update binds id last, in its where clause, while the
    // insert binds it first.
    return exists ? run(query, updateSql, updateValues) : run(query, insertSql, insertValues);
}

// Inserts row 0 of settings_v1 with id and both way columns 0 when it is missing and leaves an
// existing row alone; reportPrepare only adds a debug log of a failed prepare.
QSqlError ensureSettingsRowZero(bool reportPrepare)
{
    bool exists = false;
    QSqlError error = rowZeroExists(QStringLiteral("settings_v1"), exists);
    if (error.isValid() || exists)
        return error;
    QSqlQuery query;
    if (!query.prepare(QStringLiteral(
            "insert into settings_v1 (id, default_download_way, default_upload_way) values(?, ?, ?)"))) {
        if (reportPrepare)
            qDebug() << query.lastError();
        return query.lastError();
    }
    query.addBindValue(0);
    query.addBindValue(0);
    query.addBindValue(0);
    return query.exec() ? QSqlError() : query.lastError();
}

// Runs the steps in one transaction: all of them, or none.
template <typename Steps>
QSqlError inTransaction(QSqlDatabase& db, Steps steps)
{
    // No step runs when the transaction cannot begin.
    if (!db.transaction())
        return db.lastError();
    QSqlError error = steps();
    // A failed commit is reported like a failed step, and both lead to the rollback below.
    if (!error.isValid() && !db.commit())
        error = db.lastError();
    if (error.isValid())
        db.rollback();
    return error;
}

// value is left as it was when the query fails or returns no row, so the caller's default
// survives.
QSqlError selectOneInt(const QString& sql, int& value)
{
    QSqlQuery query;
    QSqlError error = run(query, sql);
    if (!error.isValid() && query.next())
        value = query.value(0).toInt();
    return error;
}

// column is formatted into both statements, so only the two fixed way-column names come here; a
// missing row 0 is inserted with only id and that column set.
QSqlError writeSettingsColumn(const QString& column, int value)
{
    return writeRowZero(QStringLiteral("settings_v1"),
                        QStringLiteral("update settings_v1 set %1 = ? where id = 0").arg(column), {value},
                        QStringLiteral("insert into settings_v1 (id, %1) values(?, ?)").arg(column), {0, value});
}

// Reads columns by position, so the select * callers depend on the table's order: id, uuid, name,
// tmpDir, tmpOutputDir, json, targetMaxVersion, data, comrecord, uprecord.
ComUpMessage readComUpMessage(const QSqlQuery& query)
{
    return ComUpMessage(query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                        query.value(3).toString(), query.value(4).toString(), query.value(5).toString(),
                        query.value(6).toString(), query.value(7).toLongLong(), query.value(8).toInt(),
                        query.value(9).toInt());
}

// Goes through whichever notifier is installed; from the worker the GUI notifier only queues the
// box, so the statement's caller is not held up.
void showFailure(const QString& caption, const QSqlError& error)
{
    DbErrorNotifier::current()->show(caption, error.text());
}

// ---- saved password ----

const QString kSealedPrefix = QStringLiteral("cvp1:");

// The protection is process-wide, built lazily as the user-key kind and replaceable through
// setPasswordProtection; each user holds its own shared_ptr, so a replacement does not free one in
// use.
std::mutex protectionMutex;
std::shared_ptr<DataProtection> protection;

std::shared_ptr<DataProtection> passwordProtection()
{
    std::lock_guard<std::mutex> lock(protectionMutex);
    if (!protection)
        protection = std::make_shared<UserKeyDataProtection>();
    return protection;
}

// An empty password is stored empty and unsealed; any other is sealed, base64-encoded and prefixed
// so openPassword can tell it from a clear value. On a sealing failure it returns false and leaves
// stored unchanged.
bool sealPassword(const QString& clear, QString& stored)
{
    if (clear.isEmpty()) {
        stored = clear;
        return true;
    }
    QByteArray sealed;
    if (!passwordProtection()->protect(clear.toUtf8(), sealed))
        return false;
    stored = kSealedPrefix + QString::fromLatin1(sealed.toBase64());
    return true;
}

// A value without the prefix was written in clear by an older client and is returned as it is.
QString openPassword(const QString& stored)
{
    if (!stored.startsWith(kSealedPrefix))
        return stored;
    QByteArray clear;
    // A stored value that cannot be unsealed reads as an empty password, not as an error.
    const QByteArray sealed = QByteArray::fromBase64(stored.mid(kSealedPrefix.size()).toLatin1());
    if (!passwordProtection()->unprotect(sealed, clear))
        return QString();
    return QString::fromUtf8(clear);
}

} // namespace

// ---- engine ----

struct Mnemora::Context
{
    explicit Context(Mnemora* owner);
    virtual ~Context();

    // A single thread, so queued operations run one at a time, in posting order, on the same
    // connection.
    ThreadPool pool{1};
    std::shared_ptr<DBOperatorRunnableImpl> runner;
};

// Starts the worker and blocks twice: first until the open has succeeded or failed, then until the
// opcode-0 probe has passed through the queue, so the object is only handed out once the worker is
// draining operations.
Mnemora::Context::Context(Mnemora* owner)
{
    Waitable started;
    runner = std::make_shared<DBOperatorRunnableImpl>(&started, owner, databasePath());
    pool.post(runner);
    started.wait();
    // On a failed open the worker and pool are stopped and the open error is thrown, which fails
    // the Mnemora constructor too.
    if (!runner->opened()) {
        const std::string text = runner->openError();
        runner->stop();
        runner.reset();
        pool.stop();
        throw std::logic_error(text);
    }
    // The waiter is reset before the probe is posted, so the next wait is met by the probe's
    // notify.
    started.reset();
    runner->post(std::make_shared<DBOperatorRunnableImplParam>());
    started.wait();
}

Mnemora::Context::~Context()
{
    // The worker is marked stopping before the pool stops, so operations already queued still run
    // and any posted later are refused with an error.
    runner->stop();
    pool.stop();
    runner.reset();
}

// The Context is built in the initializer, so a failed open throws out of this constructor and no
// Mnemora is made.
Mnemora::Mnemora(QObject* parent) : QObject(parent), context(std::make_shared<Context>(this)) {}

Mnemora::~Mnemora() = default;

Mnemora& Mnemora::instance()
{
    // A throwing constructor leaves the object unmade, so callers waiting on it retry and fail alike.
    static Mnemora object(nullptr);
    return object;
}

// Libraries make some shared objects on first use and destroy them at exit, newest first. Made
// here, on the worker while instance() still waits on the start, they outlive the singleton,
// whose destructor runs the queued statements; made by a later operation, they would be gone
// by then.
void Mnemora::makeWorkerStateFirst()
{
    QSqlQuery warm(QStringLiteral("select 1"));   // the SQL module's null connection, query and result
    passwordProtection();                          // and with it the cipher library
    QLoggingCategory::defaultCategory();           // the log, for failures reported during the exit
    qFormatLogMessage(QtWarningMsg, QMessageLogContext(), QString());
}

// Affects seals and opens made after it; null makes the next use build the user-key protection
// again.
void Mnemora::setPasswordProtection(std::shared_ptr<DataProtection> replacement)
{
    std::lock_guard<std::mutex> lock(protectionMutex);
    protection = std::move(replacement);
}

// The opcode must match the dispatch case that casts param back, since the worker trusts the
// pairing.
void Mnemora::queue(int opcode, std::shared_ptr<void> param)
{
    auto op = std::make_shared<DBOperatorRunnableImplParam>();
    op->opcode = opcode;
    op->param = std::move(param);
    context->runner->post(std::move(op));
}

// ---- asynchronous members: copy the inputs, queue, return ----

void Mnemora::asyncInitDb(Waitable& done, std::function<void(const QSqlError&)> callback)
{
    // done is kept as a pointer and notified by the worker after the callback, so the caller must
    // keep it alive until then.
    queue(1, std::make_shared<AsyncInitDbParam>(AsyncInitDbParam{&done, std::move(callback)}));
}

void Mnemora::asyncSelectLoginConfig(Waitable& done,
    std::function<void(const QSqlError&, const QString&, const QString&, bool, bool)> callback)
{
    queue(2, std::make_shared<AsyncSelectLoginConfigParam>(AsyncSelectLoginConfigParam{&done, std::move(callback)}));
}

void Mnemora::asyncUpdateLoginConfig(Waitable& done, const QString& loginId, const QString& password, bool remember,
                                     bool autoLogin, std::function<void(const QSqlError&)> callback)
{
    queue(3, std::make_shared<AsyncUpdateLoginConfigParam>(
                 AsyncUpdateLoginConfigParam{&done, loginId, password, remember, autoLogin, std::move(callback)}));
}

void Mnemora::asyncSelectSettings(Waitable& done,
    std::function<void(const QSqlError&, const QString&, bool, bool, int, int)> callback)
{
    queue(4, std::make_shared<AsyncSelectSettingsParam>(AsyncSelectSettingsParam{&done, std::move(callback)}));
}

void Mnemora::asyncUpdateSettings(Waitable& done, const QString& downloadDir, bool notify, bool autoDownload,
                                  int downloadWay, int uploadWay, std::function<void(const QSqlError&)> callback)
{
    queue(5, std::make_shared<AsyncUpdateSettingsParam>(AsyncUpdateSettingsParam{
                 &done, downloadDir, notify, autoDownload, downloadWay, uploadWay, std::move(callback)}));
}

void Mnemora::asyncSelectQNUploadHistory(Waitable& done, std::function<void(const QSqlError&, const QStringList&)> callback)
{
    queue(6, std::make_shared<AsyncSelectQNUploadHistoryParam>(
                 AsyncSelectQNUploadHistoryParam{&done, std::move(callback)}));
}

void Mnemora::asyncAddQNUploadHistory(Waitable& done, const QString& id, std::function<void(const QSqlError&)> callback)
{
    queue(7, std::make_shared<AsyncAddQNUploadHistoryParam>(AsyncAddQNUploadHistoryParam{&done, id, std::move(callback)}));
}

void Mnemora::asyncRemoveQNUploadHistory(Waitable& done, const QStringList& ids,
                                         std::function<void(const QSqlError&)> callback)
{
    queue(8, std::make_shared<AsyncRemoveQNUploadHistoryParam>(
                 AsyncRemoveQNUploadHistoryParam{&done, ids, std::move(callback)}));
}

void Mnemora::asyncSelectDownloadHistory(Waitable& done, const QString& id,
    std::function<void(const QSqlError&, const QString&, const QString&)> callback)
{
    queue(9, std::make_shared<AsyncSelectDownloadHistoryParam>(
                 AsyncSelectDownloadHistoryParam{&done, id, std::move(callback)}));
}

void Mnemora::asyncAddDownloadHistory(Waitable& done, const QString& id, const QString& downloadDir,
                                      const QString& history, std::function<void(const QSqlError&)> callback)
{
    queue(10, std::make_shared<AsyncAddDownloadHistoryParam>(
                  AsyncAddDownloadHistoryParam{&done, id, downloadDir, history, std::move(callback)}));
}

void Mnemora::asyncRemoveDownloadHistory(Waitable& done, const QString& id,
                                         std::function<void(const QSqlError&)> callback)
{
    queue(11, std::make_shared<AsyncRemoveDownloadHistoryParam>(
                  AsyncRemoveDownloadHistoryParam{&done, id, std::move(callback)}));
}

void Mnemora::asyncSelectMessages(Waitable& done,
                                  std::function<void(const QSqlError&, const std::vector<PushMessage>&)> callback)
{
    queue(12, std::make_shared<AsyncSelectMessagesParam>(AsyncSelectMessagesParam{&done, std::move(callback)}));
}

void Mnemora::asyncAddMessage(Waitable& done, const std::vector<PushMessage>& messages,
                              std::function<void(const QSqlError&)> callback)
{
    queue(13, std::make_shared<AsyncAddMessageParam>(AsyncAddMessageParam{&done, messages, std::move(callback)}));
}

void Mnemora::asyncRemoveMessages(Waitable& done, int type, std::function<void(const QSqlError&)> callback)
{
    queue(14, std::make_shared<AsyncRemoveMessageParam>(AsyncRemoveMessageParam{&done, type, std::move(callback)}));
}

void Mnemora::asyncRemoveMessageByIds(Waitable& done, std::vector<std::string> ids,
                                      std::function<void(const QSqlError&)> callback)
{
    queue(15, std::make_shared<AsyncRemoveMessageByIdsParam>(
                  AsyncRemoveMessageByIdsParam{&done, std::move(ids), std::move(callback)}));
}

void Mnemora::asyncAddCompressUpLoadProgress(Waitable& done, const QString& id, const QString& uuid,
    const QString& name, const QString& tmpDir, const QString& tmpOutputDir, const QString& json,
    const QString& targetMaxVersion, const qint64& data, const int& comrecord, const int& uprecord,
    std::function<void(const QSqlError&)> callback)
{
    queue(16, std::make_shared<AsyncAddComUploadProgressParam>(AsyncAddComUploadProgressParam{
                  &done, id, uuid, name, tmpDir, tmpOutputDir, json, targetMaxVersion, data, comrecord, uprecord,
                  std::move(callback)}));
}

void Mnemora::asyncUpdateCompressUpLoadProgress(Waitable& done, const QString& id, const QString& uuid,
    const int& comrecord, const int& uprecord, std::function<void(const QSqlError&)> callback)
{
    queue(17, std::make_shared<AsyncUpdateComUploadProgressParam>(
                  AsyncUpdateComUploadProgressParam{&done, id, uuid, comrecord, uprecord, std::move(callback)}));
}

void Mnemora::asyncSelectCompressUpLoadProgress(Waitable& done, std::vector<ComUpMessage>& unused,
    std::function<void(const QSqlError&, const std::vector<ComUpMessage>&)> callback)
{
    // The vector passed in is copied into the param but never read back or filled; results reach
    // the caller only through the callback.
    queue(18, std::make_shared<AsyncSelectComUploadProgressParam>(
                  AsyncSelectComUploadProgressParam{&done, unused, std::move(callback)}));
}

void Mnemora::asyncRemoveCompressUpLoadProgress(Waitable& done, const QString& id, const QString& uuid,
                                                std::function<void(const QSqlError&)> callback)
{
    queue(19, std::make_shared<AsyncRemoveComUploadProgressParam>(
                  AsyncRemoveComUploadProgressParam{&done, id, uuid, std::move(callback)}));
}

void Mnemora::asyncClearCompressUpLoadTask(Waitable& done, std::function<void(const QSqlError&)> callback)
{
    queue(20, std::make_shared<AsyncRemoveComUploadProgressTaskParam>(
                  AsyncRemoveComUploadProgressTaskParam{&done, std::move(callback)}));
}

void Mnemora::asyncGetCompressUpLoadInfobyid(Waitable& done, const QString& key, ComUpMessage& unused,
    std::function<void(const QSqlError&, const ComUpMessage&)> callback)
{
    // As with the selection, the record passed in is only copied; the match reaches the caller
    // through the callback.
    queue(21, std::make_shared<AsyncGetComUploadProgressByIdsParam>(
                  AsyncGetComUploadProgressByIdsParam{&done, key, unused, std::move(callback)}));
}

void Mnemora::asyncreCoverUpdateList(Waitable& done, const QStringList& ids,
                                     std::function<void(const QSqlError&)> callback)
{
    queue(22, std::make_shared<AsyncCoverUpdateListParam>(AsyncCoverUpdateListParam{&done, ids, std::move(callback)}));
}

void Mnemora::asyncGetDownloadForm(Waitable& done, int unused, std::function<void(const QSqlError&, int)> callback)
{
    // unused is stored but not read: the worker reads the way from the database.
    queue(23, std::make_shared<AsyncGetDownloadFormParam>(AsyncGetDownloadFormParam{&done, unused, std::move(callback)}));
}

void Mnemora::asyncUpdateDownloadForm(Waitable& done, int downloadWay, std::function<void(const QSqlError&)> callback)
{
    queue(24, std::make_shared<AsyncUpdateDownloadFormParam>(
                  AsyncUpdateDownloadFormParam{&done, downloadWay, std::move(callback)}));
}

void Mnemora::asyncGetUpLoadForm(Waitable& done, std::function<void(const QSqlError&, int)> callback)
{
    queue(25, std::make_shared<AsyncGetUploadFormParam>(AsyncGetUploadFormParam{&done, std::move(callback)}));
}

void Mnemora::asyncUpdateUpLoadForm(Waitable& done, int uploadWay, std::function<void(const QSqlError&)> callback)
{
    queue(26, std::make_shared<AsyncUpdateUploadFormParam>(
                  AsyncUpdateUploadFormParam{&done, uploadWay, std::move(callback)}));
}

void Mnemora::asyncAddRecoveryHistory(Waitable& done, const QString& id, const QString& uuid, const QString& endpoint,
    const QString& bucketName, const QString& uploadPath, const QString& spare, const QString& region,
    std::function<void(const QSqlError&)> callback)
{
    queue(27, std::make_shared<AsyncAddRecoveryHistory>(AsyncAddRecoveryHistory{
                  &done, id, uuid, endpoint, bucketName, uploadPath, spare, region, std::move(callback)}));
}

void Mnemora::asyncGetRecoveryConfig(Waitable& done, const QString& id, const QString& uuid,
                                     std::function<void(const QSqlError&, RecoveryConfig&)> callback)
{
    queue(28, std::make_shared<AsyncGetRecoveryConfig>(AsyncGetRecoveryConfig{&done, id, uuid, std::move(callback)}));
}

void Mnemora::asyncDeleteRecoveryHistory(Waitable& done, const QString& id, const QString& uuid,
                                         std::function<void(const QSqlError&)> callback)
{
    queue(29, std::make_shared<AsyncDeleteRecoveryHistory>(
                  AsyncDeleteRecoveryHistory{&done, id, uuid, std::move(callback)}));
}

// ---- schema and migration ----

QSqlError Mnemora::initDB(QSqlDatabase& db)
{
    const QStringList tables = db.tables(QSql::Tables);
    // existing is true only when all six named tables are present, compared without case; only
    // then are the upgrades below tried.
    bool existing = true;
    for (const char* name : {"login_v1", "settings_v1", "qn_upload_v1", "download_history_v1", "message_history_v1",
                             "compress_upload_record_v1"})
        existing = existing && tables.contains(QLatin1String(name), Qt::CaseInsensitive);

    const QString history = QStringLiteral("download_history_v1");
    const QString historyColumns = QStringLiteral(
        "(id varchar(30) primary key, download_dir text, history text, create_time DATETIME DEFAULT CURRENT_TIMESTAMP)");

    if (existing) {
        QSqlQuery query;
        QSqlError error;
        for (const char* column : {"default_download_way", "default_upload_way"}) {
            // A failing select is taken to mean the column is missing and adds it; finish()
            // releases the statement before the next one runs.
            const bool present = query.exec(QStringLiteral("select count(%1) from settings_v1 ").arg(column));
            query.finish();
            if (!present) {
                error = run(query, QStringLiteral("alter table settings_v1 add column %1 integer").arg(column));
                if (error.isValid())
                    return error;
            }
        }

        // The same probe for create_time: a table without it is rebuilt, copying id, download_dir
        // and history while create_time takes its default.
        const bool hasCreateTime = query.exec(QStringLiteral("select create_time from %1").arg(history));
        query.finish();
        if (!hasCreateTime) {
            // One transaction, so an interruption leaves the old table and its rows in place.
            error = inTransaction(db, [&] {
                QSqlQuery step;
                for (const QString& sql : {QStringLiteral("alter table %1 rename to temptable"),
                                           QStringLiteral("create table %1 ") + historyColumns,
                                           QStringLiteral("insert into %1 (id, download_dir, history) "
                                                          "select id, download_dir, history from temptable"),
                                           QStringLiteral("drop table temptable")}) {
                    QSqlError stepError = run(step, sql.arg(history));
                    if (stepError.isValid())
                        return stepError;
                }
                return QSqlError();
            });
        } else {
            // create_time holds UTC, so the threshold is taken in UTC too.
            const QString threshold =
                QDateTime::currentDateTimeUtc().addDays(-8).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            // Rows older than eight days are pruned at each start once the table has create_time;
            // text comparison works since the threshold uses the same layout as SQLite's
            // timestamps. A row stamped nine days ago goes, one stamped seven days ago stays.
            error = run(query, QStringLiteral("delete from %1 where create_time < ?").arg(history), {threshold});
        }
        if (error.isValid())
            return error;

        // Re-checked here because an upgraded settings table may lack row 0; this call does not
        // log a failed prepare.
        error = ensureSettingsRowZero(false);
        if (error.isValid())
            return error;
    }

    // Runs at every start, upgraded or new: create if not exists leaves present tables alone, so
    // this only adds missing ones.
    QSqlQuery query;
    QSqlError error = run(query, QStringLiteral("create table if not exists login_v1 (id integer primary key, "
                                                "login_id varchar, password varchar, remember integer, "
                                                "auto_login integer)"));
    if (!error.isValid())
        error = run(query, QStringLiteral("create table if not exists settings_v1(id integer primary key, "
                                          "download_dir varchar, enable_notify integer, enable_auto_download "
                                          "integer, default_download_way integer, default_upload_way integer)"));
    // Row 0 of settings_v1 is made right after the table, so on a new install the readers find a
    // row with both ways 0.
    if (!error.isValid())
        error = ensureSettingsRowZero(true);
    const QStringList rest = {
        QStringLiteral("create table if not exists qn_upload_v1 (id char(32) primary key)"),
        QStringLiteral("create table if not exists %1 ").arg(history) + historyColumns,
        QStringLiteral("create table if not exists message_history_v1 (id integer primary key, type integer, "
                       "timestamp integer, title text, text text)"),
        QStringLiteral("create table if not exists compress_upload_record_v1 (id char(32), uuid char(32), "
                       "name text, tmpDir text, tmpOutputDir text, json text, targetMaxVersion text, "
                       "data timestamp, comrecord integer, uprecord integer)"),
        QStringLiteral("create table if not exists recovery_tasklist_v1 (id char(32), uuid char(32), "
                       "strossEndpoint text, strbucketName text, uploadPath text, Region text)")};
    // The first error skips the remaining creations and is returned; tables already made stay,
    // since none of this runs in a transaction.
    for (const QString& sql : rest) {
        if (error.isValid())
            break;
        error = run(query, sql);
    }
    return error;
}

// ---- login and settings rows ----

QSqlError Mnemora::selectLoginConfig(QString& loginId, QString& password, bool& remember, bool& autoLogin)
{
    QSqlQuery query;
    QSqlError error = run(query, QStringLiteral("select login_id, password, remember, auto_login from login_v1 "
                                                "where id = 0"));
    // No row 0 is success, with every output left as it was.
    if (error.isValid() || !query.next())
        return error;
    loginId = query.value(0).toString();
    // A sealed value comes back clear, a clear value from an older client as it is, and one that
    // cannot be unsealed as empty.
    password = openPassword(query.value(1).toString());
    remember = truth(query.value(2));
    autoLogin = truth(query.value(3));
    return QSqlError();
}

QSqlError Mnemora::updateLoginConfig(const QString& loginId, const QString& password, bool remember, bool autoLogin)
{
    QString stored;
    // A sealing failure stops before any write, so the previous row is kept.
    if (!sealPassword(password, stored))
        return QSqlError(QString(), QStringLiteral("the password could not be protected"), QSqlError::UnknownError);
    return writeRowZero(
        QStringLiteral("login_v1"),
        QStringLiteral("update login_v1 set login_id = ?, password = ?, remember = ?, auto_login = ? where id = ?"),
        {loginId, stored, remember, autoLogin, 0},
        QStringLiteral("insert into login_v1 (id, login_id, password, remember, auto_login) values(?, ?, ?, ?, ?)"),
        {0, loginId, stored, remember, autoLogin});
}

QSqlError Mnemora::selectSettings(QString& downloadDir, bool& notify, bool& autoDownload, int& downloadWay,
                                  int& uploadWay)
{
    QSqlQuery query;
    QSqlError error = run(query, QStringLiteral("select download_dir, enable_notify, enable_auto_download, "
                                                "default_download_way, default_upload_way from settings_v1 "
                                                "where id = 0"));
    if (error.isValid() || !query.next())
        return error;
    downloadDir = query.value(0).toString();
    notify = truth(query.value(1));
    autoDownload = truth(query.value(2));
    downloadWay = query.value(3).toInt();
    uploadWay = query.value(4).toInt();
    return QSqlError();
}

QSqlError Mnemora::updateSettings(const QString& downloadDir, bool notify, bool autoDownload, int downloadWay,
                                  int uploadWay)
{
    return writeRowZero(
        QStringLiteral("settings_v1"),
        QStringLiteral("update settings_v1 set download_dir = ?, enable_notify = ?, enable_auto_download = ?, "
                       "default_download_way = ?, default_upload_way = ? where id = ?"),
        {downloadDir, notify, autoDownload, downloadWay, uploadWay, 0},
        QStringLiteral("insert into settings_v1 (id, download_dir, enable_notify, enable_auto_download, "
                       "default_download_way, default_upload_way) values(?, ?, ?, ?, ?, ?)"),
        {0, downloadDir, notify, autoDownload, downloadWay, uploadWay});
}

QSqlError Mnemora::selectDownloadForm(int& downloadWay)
{
    return selectOneInt(QStringLiteral("select default_download_way from settings_v1 where id = 0"), downloadWay);
}

// Takes int& but only reads it; it writes just the download way column and inserts row 0 with that
// column alone when missing.
QSqlError Mnemora::updateDownloadForm(int& downloadWay)
{
    return writeSettingsColumn(QStringLiteral("default_download_way"), downloadWay);
}

QSqlError Mnemora::getUploadForm(int& uploadWay)
{
    return selectOneInt(QStringLiteral("select default_upload_way from settings_v1 where id = 0"), uploadWay);
}

QSqlError Mnemora::updateUploadForm(int& uploadWay)
{
    return writeSettingsColumn(QStringLiteral("default_upload_way"), uploadWay);
}

// ---- upload and download histories ----

QSqlError Mnemora::selectQNUploadHistory(QStringList& ids)
{
    QSqlQuery query;
    QSqlError error = run(query, QStringLiteral("select id from qn_upload_v1"));
    if (error.isValid()) {
        qDebug() << "selectQNUploadHistory";
        return error;
    }
    // ids is cleared only once the query has succeeded, so a failure leaves the caller's list as
    // it was.
    ids.clear();
    while (query.next())
        ids << query.value(0).toString();
    return QSqlError();
}

QSqlError Mnemora::addQNUploadHistory(const QString& id)
{
    // Delete then insert keeps one row per id, since the insert would otherwise hit the primary
    // key; the delete's error is not returned, though a failure still shows a box.
    removeQNUploadHistory({id});
    QSqlQuery query;
    if (!query.prepare(QStringLiteral("insert into qn_upload_v1 (id) values(?)"))) {
        // Each failure both shows a box through the notifier and returns the error to the
        // callback.
        showFailure(QStringLiteral("insert"), query.lastError());
        return query.lastError();
    }
    query.addBindValue(id);
    if (!query.exec()) {
        showFailure(QStringLiteral("insert exec"), query.lastError());
        return query.lastError();
    }
    return QSqlError();
}

QSqlError Mnemora::removeQNUploadHistory(const QStringList& ids)
{
    if (ids.isEmpty())
        return QSqlError();
    QSqlQuery query;
    // The list's size shapes the statement, e.g. two ids make "in (?, ?)", bound in list order
    // below.
    if (!query.prepare(QStringLiteral("delete from qn_upload_v1 where id in (%1)").arg(placeholders(ids.size())))) {
        showFailure(QStringLiteral("delete"), query.lastError());
        return query.lastError();
    }
    for (const QString& id : ids)
        query.addBindValue(id);
    if (!query.exec()) {
        showFailure(QStringLiteral("delete exec"), query.lastError());
        return query.lastError();
    }
    return QSqlError();
}

QSqlError Mnemora::selectDownloadHistory(const QString& id, QString& downloadDir, QString& history)
{
    QSqlQuery query;
    QSqlError error =
        run(query, QStringLiteral("select download_dir, history from download_history_v1 where id = ?"), {id});
    // An unknown id succeeds and leaves both outputs as they were.
    if (!error.isValid() && query.next()) {
        downloadDir = query.value(0).toString();
        history = query.value(1).toString();
    }
    return error;
}

QSqlError Mnemora::addDownloadHistory(const QString& id, const QString& downloadDir, const QString& history)
{
    // Replaces any earlier row for the id, so create_time restarts at the insert and the eight-day
    // pruning counts from now; the delete's error is not returned.
    removeDownloadHistory(id);
    QSqlQuery query;
    return run(query, QStringLiteral("insert into download_history_v1 (id, download_dir, history) values(?, ?, ?)"),
               {id, downloadDir, history});
}

QSqlError Mnemora::removeDownloadHistory(const QString& id)
{
    QSqlQuery query;
    return run(query, QStringLiteral("delete from download_history_v1 where id = ?"), {id});
}

// ---- message history ----

QSqlError Mnemora::selectMessages(std::vector<PushMessage>& messages)
{
    QSqlQuery query;
    QSqlError error = run(query, QStringLiteral("select id, type, timestamp, title, text from message_history_v1"));
    if (error.isValid())
        return error;
    // messages is appended to, not cleared; the worker passes a fresh vector.
    while (query.next())
        messages.emplace_back(query.value(0).toInt(), query.value(1).toInt(), query.value(2).toLongLong(),
                              query.value(3).toString(), query.value(4).toString());
    return QSqlError();
}

// Every stored message of a type found in the batch is deleted first, then all of the batch goes
// in as one batch insert. All deletes come before the insert, so two messages of one type in the
// same batch are both kept.
QSqlError Mnemora::addMessage(QSqlDatabase& db, const std::vector<PushMessage>& messages)
{
    if (messages.empty())
        return QSqlError();
    // The deletions belong to the batch: a failing batch keeps the messages it would have replaced.
    return inTransaction(db, [&] {
        QSqlQuery query;
        QVariantList ids, types, timestamps, titles, texts;
        for (const PushMessage& message : messages) {
            QSqlError error =
                run(query, QStringLiteral("delete from message_history_v1 where type = ?"), {message.type});
            if (error.isValid())
                return error;
            ids << message.id;
            types << message.type;
            timestamps << message.timestamp;
            titles << message.title;
            texts << message.text;
        }
        if (!query.prepare(QStringLiteral(
                "insert into message_history_v1 (id, type, timestamp, title, text) values(?, ?, ?, ?, ?)")))
            return query.lastError();
        // execBatch binds column-wise: entry i of each list makes row i, so the five lists hold
        // one entry per message.
        for (const QVariantList& column : {ids, types, timestamps, titles, texts})
            query.addBindValue(column);
        // An id already used, in the batch or by a stored message of another type, fails the
        // insert on the primary key, and the rollback restores the deleted messages too.
        return query.execBatch() ? QSqlError() : query.lastError();
    });
}

QSqlError Mnemora::removeMessage(int type)
{
    QSqlQuery query;
    return run(query, QStringLiteral("delete from message_history_v1 where type = ?"), {type});
}

QSqlError Mnemora::removeMessageByIds(const std::vector<std::string>& ids)
{
    if (ids.empty())
        return QSqlError();
    QVariantList values;
    for (const std::string& id : ids)
        values << QString::fromStdString(id);
    QSqlQuery query;
    return run(query,
               QStringLiteral("delete from message_history_v1 where id in (%1)").arg(placeholders(values.size())),
               values);
}

// ---- packing and upload records ----

QSqlError Mnemora::addCompressUpLoadInfo(const QString& id, const QString& uuid, const QString& name,
    const QString& tmpDir, const QString& tmpOutputDir, const QString& json, const QString& targetMaxVersion,
    const qint64& data, const int& comrecord, const int& uprecord)
{
    QSqlQuery query;
    // The table has no key on id or uuid, so adding the same job twice stores two rows.
    return run(query,
               QStringLiteral("insert into compress_upload_record_v1 (id, uuid, name, tmpDir, tmpOutputDir, json, "
                              "targetMaxVersion, data, comrecord, uprecord) values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
               {id, uuid, name, tmpDir, tmpOutputDir, json, targetMaxVersion, data, comrecord, uprecord});
}

QSqlError Mnemora::updateCompressUpLoadInfo(const QString& id, const QString& uuid, const int& comrecord,
                                            const int& uprecord)
{
    QSqlQuery query;
    // Matches by uuid and rewrites id, so id can change while uuid keeps naming the row.
    return run(query,
               QStringLiteral("update compress_upload_record_v1 set id = ?, comrecord = ?, uprecord = ? "
                              "where uuid = ?"),
               {id, comrecord, uprecord, uuid});
}

QSqlError Mnemora::selectCompressUpLoadInfo(std::vector<ComUpMessage>& records)
{
    QSqlQuery query;
    QSqlError error = run(query, QStringLiteral("select * from compress_upload_record_v1"));
    if (error.isValid())
        return error;
    // records is appended to, not cleared.
    while (query.next())
        records.push_back(readComUpMessage(query));
    return QSqlError();
}

QSqlError Mnemora::removeCompressUpLoadInfo(const QString& id, const QString& uuid)
{
    // "0" marks a job with no id yet. Traced: id "a1", uuid "u9" deletes only where id = 'a1'; id
    // "0", uuid "u9" deletes where id = 'u9', then where uuid = 'u9'; an id equal to the uuid also
    // adds a delete by id and one by uuid.
    const QString placeholder = QStringLiteral("0");
    const QString byId = QStringLiteral("delete from compress_upload_record_v1 where id = ?");
    const QString byUuid = QStringLiteral("delete from compress_upload_record_v1 where uuid = ?");
    QList<QPair<QString, QString>> steps;
    if (id != placeholder)
        steps.append({byId, id});
    if (id == placeholder)
        steps.append({byId, uuid});
    if (uuid != placeholder && id == placeholder)
        steps.append({byUuid, uuid});
    if (uuid == id) {
        steps.append({byId, id});
        steps.append({byUuid, uuid});
    }
    QSqlQuery query;
    // Steps run in order and the first failure stops the rest; rows already deleted stay deleted,
    // as no transaction is open.
    for (const auto& step : steps) {
        QSqlError error = run(query, step.first, {step.second});
        if (error.isValid())
            return error;
    }
    return QSqlError();
}

QSqlError Mnemora::clearCompressUpLoadInfo()
{
    QSqlQuery query;
    // Removes every job whose comrecord is 4, whatever its uprecord holds.
    return run(query, QStringLiteral("delete from compress_upload_record_v1 where comrecord = 4"));
}

QSqlError Mnemora::getCompressUpLoadInfobyid(const QString& key, ComUpMessage& record)
{
    // The key is tried as an id first, then as a uuid, so an id match wins over a uuid match;
    // among several rows the first one returned is read.
    for (const char* column : {"id", "uuid"}) {
        QSqlQuery query;
        QSqlError error =
            run(query, QStringLiteral("select * from compress_upload_record_v1 where %1 = ?").arg(column), {key});
        if (error.isValid())
            return error;
        if (query.next()) {
            record = readComUpMessage(query);
            return QSqlError();
        }
    }
    // No match in either column is success, with record left as it was.
    return QSqlError();
}

QSqlError Mnemora::reCoverUpdateList(const QStringList& ids)
{
    if (ids.isEmpty())
        return QSqlError();
    QSqlQuery query;
    // Sets comrecord to 5 on each listed id; ids not in the table are passed over without error.
    return run(query,
               QStringLiteral("update compress_upload_record_v1 set comrecord = 5 where id in (%1)")
                   .arg(placeholders(ids.size())),
               toValues(ids));
}

// ---- recovery tasks ----

QSqlError Mnemora::addRecoveryTask(const QString& id, const QString& uuid, const QString& endpoint,
    const QString& bucketName, const QString& uploadPath, const QString& spare, const QString& region)
{
    // spare is accepted but not stored: the table has no column for it.
    Q_UNUSED(spare)
    // "0" is the placeholder id of a job that has none yet; only such an entry is kept out.
    if (id == QLatin1String("0"))
        return QSqlError();
    QSqlQuery query;
    // The table has no key, so the same id added twice stores two rows, and getRecoveryTask reads
    // the first one returned.
    return run(query,
               QStringLiteral("insert into recovery_tasklist_v1 (id, uuid, strossEndpoint, strbucketName, "
                              "uploadPath, Region) values(?, ?, ?, ?, ?, ?)"),
               {id, uuid, endpoint, bucketName, uploadPath, region});
}

QSqlError Mnemora::getRecoveryTask(const QString& id, const QString& uuid, RecoveryConfig& settings)
{
    // Looked up by id alone; a missing id succeeds and leaves settings as they were.
    Q_UNUSED(uuid)
    QSqlQuery query;
    QSqlError error = run(query, QStringLiteral("select strossEndpoint, strbucketName, uploadPath, Region "
                                                "from recovery_tasklist_v1 where id = ?"),
                          {id});
    if (!error.isValid() && query.next()) {
        settings.strossEndpoint = query.value(0).toString().toStdString();
        settings.strbucketName = query.value(1).toString().toStdString();
        settings.uploadPath = query.value(2).toString().toStdString();
        settings.Region = query.value(3).toString().toStdString();
    }
    return error;
}

QSqlError Mnemora::deleteRecoveryTask(QString& id, QString& uuid)
{
    // Deletes every row with the id, whatever its uuid.
    Q_UNUSED(uuid)
    QSqlQuery query;
    return run(query, QStringLiteral("delete from recovery_tasklist_v1 where id = ?"), {id});
}
