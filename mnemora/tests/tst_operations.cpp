/*
 * Exercises the asynchronous Mnemora operations against a database kept in a temporary
 * LOCALAPPDATA folder. Each operation takes a Waitable, and the tests expect it to wake only after
 * the callback has returned. call() wraps the error-only operations so each reads like a blocking
 * call. A second SQLite connection named inspect reads and writes the same file directly, to set
 * up rows and to check what the worker stored. Before each test, init() reruns asyncInitDb,
 * empties the tables and recreates settings row 0. A Recorder installed as the DbErrorNotifier
 * collects what the worker reports, and Gate parks the worker so that later operations stay
 * queued.
 */
#include "DataProtection.h"
#include "DatabaseFiles.h"
#include "DbErrorNotifier.h"
#include "Mnemora.h"
#include "utils.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

using namespace dbtest;

namespace {

// Every call returns the one process-wide instance. The first call comes in initTestCase, after
// LOCALAPPDATA has been set.
Mnemora& db()
{
    return Mnemora::instance();
}

using ErrorFn = std::function<void(const QSqlError&)>;

// Runs one error-only operation and waits for it.
template <typename Start>
QSqlError call(Start start)
{
    Waitable done;
    // The error starts out valid, so a callback that never runs shows up as a failure rather than
    // as success.
    QSqlError error(QString(), QStringLiteral("callback never ran"), QSqlError::UnknownError);
    // Wrapping the callback in ErrorFn gives every start lambda the same callback type, whatever
    // the operation.
    start(done, ErrorFn([&](const QSqlError& e) { error = e; }));
    done.wait();
    return error;
}

// Stores each reported error as "caption: text". The mutex is needed because the worker thread
// calls show while the test thread calls take.
struct Recorder final : DbErrorNotifier
{
    void show(const QString& caption, const QString& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        shown << caption + QStringLiteral(": ") + text;
    }
    QStringList take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // take empties the list as it returns it, so each check sees only what was reported since
        // the previous take.
        return std::exchange(shown, {});
    }
    std::mutex mutex;
    QStringList shown;
};

// Holds the worker inside a callback until released, so that later operations stay queued.
struct Gate
{
    // The gate's operation is queued at construction, and its callback blocks the worker on the
    // promise until open is called. Every operation queued after it waits behind it.
    Gate()
    {
        db().asyncGetUpLoadForm(passed, [this](const QSqlError&, int) { opened.get_future().wait(); });
    }
    ~Gate()
    {
        // Without this, a test that fails before open would leave the worker blocked for good, and
        // every later test would hang.
        if (!isOpen)   // a failed check must not leave the worker held for the tests after it
            open();
    }
    // Releases the callback, then waits for it to finish, so the worker has moved past the gate
    // before the test continues.
    void open()
    {
        isOpen = true;
        opened.set_value();
        passed.wait();
    }
    bool isOpen = false;
    std::promise<void> opened;
    Waitable passed;
};

// Joins every field of a ComUpMessage with commas; the three numbers come last, in decimal.
QString record(const ComUpMessage& m)
{
    return QStringList{m.id, m.uuid, m.name, m.tmpDir, m.tmpOutputDir, m.json, m.targetMaxVersion,
                       QString::number(m.data), QString::number(m.comrecord), QString::number(m.uprecord)}
        .join(QLatin1Char(','));
}

} // namespace

class TestOperations final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void operationsRunInQueueOrderOnTheWorker();
    void inputsAreCopiedAtTheCall();

    void loginRowHoldsTheLastValues();
    void passwordAsStored_data();
    void passwordAsStored();
    void passwordThatCannotBeProtectedIsNotWritten();
    void truthValues_data();
    void truthValues();
    void settingsRow();
    void writesRecreateMissingRowZero_data();
    void writesRecreateMissingRowZero();

    void uploadHistory();
    void uploadHistoryFailuresReachTheNotifier();
    void downloadHistory();

    void messageBatchesReplaceTheirTypes();
    void failingMessageBatchKeepsStoredMessages_data();
    void failingMessageBatchKeepsStoredMessages();
    void messageRemovals();

    void compressRecords();
    void removeCompressRecord_data();
    void removeCompressRecord();
    void compressLookup();

    void recoveryTasks();

private:
    QString look(const QString& sql);
    void exec(const QString& sql, const QVariantList& values = {});

    QTemporaryDir home;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

// Returns a query's rows with cells joined by '|' and rows by ';', writing NULL for null cells.
// For example, rows (1,a) and (2,NULL) give "1|a;2|NULL". A failing query returns "error: "
// followed by the driver's text instead.
QString TestOperations::look(const QString& sql)
{
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("inspect")));
    if (!q.exec(sql))
        return QStringLiteral("error: ") + q.lastError().text();
    QStringList rows;
    while (q.next()) {
        QStringList cells;
        for (int i = 0; i < q.record().count(); ++i)
            cells << (q.value(i).isNull() ? QStringLiteral("NULL") : q.value(i).toString());
        rows << cells.join(QLatin1Char('|'));
    }
    return rows.join(QLatin1Char(';'));
}

// Prepares a statement on the inspect connection and binds the values by position. A failed
// prepare or exec is recorded through QVERIFY2, which returns from this helper.
void TestOperations::exec(const QString& sql, const QVariantList& values)
{
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("inspect")));
    QVERIFY2(q.prepare(sql), qPrintable(q.lastError().text()));
    for (const QVariant& v : values)
        q.addBindValue(v);
    QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
}

void TestOperations::initTestCase()
{
    // Points the database folder at the temporary home before the first db() call, so the worker
    // uses the same file that inspect opens later.
    qputenv("LOCALAPPDATA", home.path().toUtf8());
    // Installed before any operation runs, so the worker's error reports go to the recorder.
    DbErrorNotifier::install(recorder);
    QCOMPARE(call([](Waitable& w, ErrorFn cb) { db().asyncInitDb(w, cb); }).isValid(), false);
    // The inspect connection opens only after asyncInitDb has finished, so the file and its tables
    // already exist.
    QSqlDatabase inspect = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
    inspect.setDatabaseName(databaseFile(home.path()));
    QVERIFY(inspect.open());
}

void TestOperations::init()
{
    // Rerunning asyncInitDb before each test restores tables that an earlier test dropped, such as
    // qn_upload_v1 in uploadHistoryFailuresReachTheNotifier.
    QVERIFY(!call([](Waitable& w, ErrorFn cb) { db().asyncInitDb(w, cb); }).isValid());
    for (const char* table : {"login_v1", "qn_upload_v1", "download_history_v1", "message_history_v1",
                              "compress_upload_record_v1", "recovery_tasklist_v1"})
        exec(QStringLiteral("delete from %1").arg(table));
    exec(QStringLiteral("delete from settings_v1"));
    // Settings start from a single row 0 with both ways set to 0, which is the state settingsRow
    // checks first.
    exec(QStringLiteral("insert into settings_v1 (id, default_download_way, default_upload_way) values (0, 0, 0)"));
    // Drops anything reported during setup, so each test starts with an empty record.
    recorder->take();
}

void TestOperations::operationsRunInQueueOrderOnTheWorker()
{
    std::mutex mutex;
    QStringList posted, ran;
    std::vector<std::thread::id> runners;
    std::vector<std::thread> waiters;
    std::atomic<int> early{0};
    // The gate holds the worker, so none of the ten operations can run before it opens, and the
    // posting order is settled by then.
    Gate gate;

    auto poster = [&](const QString& who) {
        for (int i = 0; i < 5; ++i) {
            const QString tag = who + QString::number(i);
            auto done = std::make_shared<Waitable>();
            auto called = std::make_shared<bool>(false);
            {
                std::lock_guard<std::mutex> lock(mutex);   // the order of posting is the order recorded
                posted << tag;
                db().asyncGetUpLoadForm(*done, [&, tag, called](const QSqlError&, int) {
                    std::lock_guard<std::mutex> inner(mutex);
                    ran << tag;
                    runners.push_back(std::this_thread::get_id());
                    *called = true;
                });
            }
            // This lock only guards the waiters vector, which both poster threads append to.
            std::lock_guard<std::mutex> lock(mutex);
            waiters.emplace_back([done, called, &early] {
                done->wait();
                if (!*called)   // the callback must have returned before the waiter wakes
                    ++early;
            });
        }
    };
    std::thread a(poster, QStringLiteral("a"));
    std::thread b(poster, QStringLiteral("b"));
    a.join();
    b.join();
    // Nothing has run while the gate was closed.
    QCOMPARE(ran.size(), 0);
    gate.open();

    for (std::thread& t : waiters)
        t.join();
    QCOMPARE(early.load(), 0);
    // Equal lists prove the worker ran the callbacks in posting order. The loop below shows it ran
    // all ten on one thread that is not the test's.
    QCOMPARE(ran, posted);
    QCOMPARE(int(runners.size()), 10);
    for (const auto& id : runners) {
        QCOMPARE(id, runners.front());
        QVERIFY(id != std::this_thread::get_id());
    }
}

void TestOperations::inputsAreCopiedAtTheCall()
{
    // With the worker held, the operations below stay queued while their arguments are overwritten
    // or destroyed.
    Gate gate;
    Waitable first, second;
    {
        QString id = QStringLiteral("transient");
        QStringList ids{QStringLiteral("x1"), QStringLiteral("x2")};
        // These operations pass a null callback, and the stored rows show they still ran.
        db().asyncAddDownloadHistory(first, id, id + QStringLiteral("/dir"), QStringLiteral("h"), nullptr);
        for (const QString& one : ids)
            db().asyncAddQNUploadHistory(second, one, nullptr);
        // Overwriting and clearing the caller's strings shows that each queued operation kept its
        // own copy from the moment of the call.
        id.fill(QLatin1Char('#'));
        ids.clear();
    }
    gate.open();
    // This operation is queued behind the others, so once its wait returns they have all run.
    QCOMPARE(call([](Waitable& w, ErrorFn cb) { db().asyncAddQNUploadHistory(w, QStringLiteral("x3"), cb); }).isValid(),
             false);
    QCOMPARE(look(QStringLiteral("select id, download_dir from download_history_v1")),
             QStringLiteral("transient|transient/dir"));
    QCOMPARE(look(QStringLiteral("select id from qn_upload_v1 order by id")), QStringLiteral("x1;x2;x3"));
}

void TestOperations::loginRowHoldsTheLastValues()
{
    {
        QString id, pw;
        bool remember = true, autoLogin = true;
        Waitable done;
        db().asyncSelectLoginConfig(done, [&](const QSqlError& e, const QString& i, const QString& p, bool r, bool a) {
            id = e.isValid() ? e.text() : i, pw = p, remember = r, autoLogin = a;
        });
        done.wait();
        // With no login row, the select reports empty strings and both flags false, and no error.
        QCOMPARE(id, QString());
        QCOMPARE(pw, QString());
        QCOMPARE(remember, false);
        QCOMPARE(autoLogin, false);
    }

    // The password holds quotes, a comment marker and CJK characters, so a quoting or encoding
    // slip would break the round trip.
    const QString secret = QStringLiteral("s3cret 密码'; --");
    QCOMPARE(call([](Waitable& w, ErrorFn cb) {
                 db().asyncUpdateLoginConfig(w, QStringLiteral("first"), QStringLiteral("one"), true, false, cb);
             }).isValid(),
             false);
    QCOMPARE(call([&](Waitable& w, ErrorFn cb) {
                 db().asyncUpdateLoginConfig(w, QStringLiteral("second"), secret, false, true, cb);
             }).isValid(),
             false);

    // Two updates leave one row, with id 0, holding only the second call's values.
    QCOMPARE(look(QStringLiteral("select id, login_id, remember, auto_login from login_v1")),
             QStringLiteral("0|second|0|1"));
    const QString stored = look(QStringLiteral("select password from login_v1"));
    // Neither the clear text nor its plain base64 form appears in the stored password.
    QVERIFY(!stored.contains(QStringLiteral("s3cret")));
    QVERIFY(!stored.contains(secret.toUtf8().toBase64()));

    QString id, pw;
    bool remember = true, autoLogin = false;
    Waitable done;
    db().asyncSelectLoginConfig(done, [&](const QSqlError& e, const QString& i, const QString& p, bool r, bool a) {
        id = e.isValid() ? e.text() : i, pw = p, remember = r, autoLogin = a;
    });
    done.wait();
    QCOMPARE(id, QStringLiteral("second"));
    QCOMPARE(pw, secret);
    QCOMPARE(remember, false);
    QCOMPARE(autoLogin, true);
}

void TestOperations::passwordAsStored_data()
{
    // Stored values without the cvp1: prefix come back unchanged. Prefixed values that fail to
    // decode or to open come back empty, still with no error.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    QTest::newRow("clear text of an older client") << QStringLiteral("old-clear") << QStringLiteral("old-clear");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("protected form, not decodable") << QStringLiteral("cvp1:!!!") << QString();
    // A 0x01 byte followed by forty 'A' bytes, base64-encoded, decodes fine but was never sealed
    // by the key.
    QTest::newRow("protected form, altered")
        << QStringLiteral("cvp1:") + QString::fromLatin1(QByteArray(1, '\x01').append(40, 'A').toBase64())
        << QString();
}

void TestOperations::passwordAsStored()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    // Writes row 0 directly in the given stored form, bypassing the worker.
    exec(QStringLiteral("insert into login_v1 values (0, 'u', ?, 1, 1)"), {stored});
    QString pw = QStringLiteral("unset");
    QSqlError error;
    Waitable done;
    db().asyncSelectLoginConfig(done, [&](const QSqlError& e, const QString&, const QString& p, bool, bool) {
        error = e;
        pw = p;
    });
    done.wait();
    QVERIFY(!error.isValid());
    QCOMPARE(pw, expected);
}

void TestOperations::passwordThatCannotBeProtectedIsNotWritten()
{
    // A row written beforehand lets the check see that the failed update changed nothing.
    exec(QStringLiteral("insert into login_v1 values (0, 'before', 'kept', 0, 0)"));
    auto failing = std::make_shared<FailingDataProtection>();
    failing->failProtect = true;
    Mnemora::setPasswordProtection(failing);
    const QSqlError error = call([](Waitable& w, ErrorFn cb) {
        db().asyncUpdateLoginConfig(w, QStringLiteral("after"), QStringLiteral("clear"), true, true, cb);
    });
    // The reset comes before any check, so a check that returns early cannot leave the failing
    // protection installed for later tests.
    Mnemora::setPasswordProtection(nullptr);
    QVERIFY(error.isValid());
    QCOMPARE(look(QStringLiteral("select login_id, password from login_v1")), QStringLiteral("before|kept"));
}

void TestOperations::truthValues_data()
{
    // Only the integer 1, or text that reads as 1, counts as true; 0, 2 and null all read as
    // false.
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("expected");
    QTest::newRow("1") << QVariant(1) << true;
    QTest::newRow("0") << QVariant(0) << false;
    QTest::newRow("2") << QVariant(2) << false;
    QTest::newRow("null") << QVariant() << false;
    QTest::newRow("text 1") << QVariant(QStringLiteral("1")) << true;
}

void TestOperations::truthValues()
{
    QFETCH(QVariant, value);
    QFETCH(bool, expected);
    // The same value goes into both login flags and, on the next line, both settings flags.
    exec(QStringLiteral("insert into login_v1 values (0, 'u', '', ?, ?)"), {value, value});
    exec(QStringLiteral("update settings_v1 set enable_notify = ?, enable_auto_download = ?"), {value, value});
    // Each output starts as the opposite of the expectation, so a callback that never assigns
    // cannot pass.
    bool remember = !expected, autoLogin = !expected, notify = !expected, autoDownload = !expected;
    Waitable done;
    db().asyncSelectLoginConfig(done, [&](const QSqlError&, const QString&, const QString&, bool r, bool a) {
        remember = r, autoLogin = a;
    });
    done.wait();
    // The Waitable is reused, which works because the first wait has already returned.
    db().asyncSelectSettings(done, [&](const QSqlError&, const QString&, bool n, bool a, int, int) {
        notify = n, autoDownload = a;
    });
    done.wait();
    QCOMPARE(remember, expected);
    QCOMPARE(autoLogin, expected);
    QCOMPARE(notify, expected);
    QCOMPARE(autoDownload, expected);
}

void TestOperations::settingsRow()
{
    auto settings = [] {
        QStringList out;
        Waitable done;
        db().asyncSelectSettings(done, [&](const QSqlError& e, const QString& dir, bool n, bool a, int d, int u) {
            out << (e.isValid() ? e.text() : QStringLiteral("ok")) << dir << QString::number(n) << QString::number(a)
                << QString::number(d) << QString::number(u);
        });
        done.wait();
        return out.join(QLatin1Char('|'));
    };
    // way returns -2 on an error and -1 if the callback never ran. The results show that the int
    // passed to the download form does not change the answer.
    auto way = [](bool download, int unused) {
        int result = -1;
        Waitable done;
        auto cb = [&](const QSqlError& e, int w) { result = e.isValid() ? -2 : w; };
        if (download)
            db().asyncGetDownloadForm(done, unused, cb);
        else
            db().asyncGetUpLoadForm(done, cb);
        done.wait();
        return result;
    };

    // Fresh settings read as ok, an empty folder, both flags false and both ways 0.
    QCOMPARE(settings(), QStringLiteral("ok||0|0|0|0"));
    QCOMPARE(way(true, 77), 0);
    QCOMPARE(way(false, 0), 0);

    QCOMPARE(call([](Waitable& w, ErrorFn cb) {
                 db().asyncUpdateSettings(w, QStringLiteral("/home/u/下载"), true, false, 2, 1, cb);
             }).isValid(),
             false);
    // asyncUpdateSettings sets the download way to 2 and the upload way to 1. Each single-way
    // update that follows changes only its own column.
    QCOMPARE(way(true, 9), 2);
    QCOMPARE(call([](Waitable& w, ErrorFn cb) { db().asyncUpdateDownloadForm(w, 3, cb); }).isValid(), false);
    QCOMPARE(settings(), QStringLiteral("ok|/home/u/下载|1|0|3|1"));
    QCOMPARE(call([](Waitable& w, ErrorFn cb) { db().asyncUpdateUpLoadForm(w, 6, cb); }).isValid(), false);
    QCOMPARE(settings(), QStringLiteral("ok|/home/u/下载|1|0|3|6"));
    // The updates keep a single settings row.
    QCOMPARE(look(QStringLiteral("select count(*) from settings_v1")), QStringLiteral("1"));
}

void TestOperations::writesRecreateMissingRowZero_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("row");
    // The code only picks which writer runs. The row is what select * shows afterwards, with NULL
    // in the columns that writer does not set.
    QTest::newRow("settings") << 5 << QStringLiteral("0|/d|1|1|7|8");
    QTest::newRow("download way") << 24 << QStringLiteral("0|NULL|NULL|NULL|7|NULL");
    QTest::newRow("upload way") << 26 << QStringLiteral("0|NULL|NULL|NULL|NULL|4");
}

void TestOperations::writesRecreateMissingRowZero()
{
    QFETCH(int, code);
    QFETCH(QString, row);
    // With row 0 gone, each writer must create it rather than silently update nothing.
    exec(QStringLiteral("delete from settings_v1"));
    const QSqlError error = call([code](Waitable& w, ErrorFn cb) {
        if (code == 5)
            db().asyncUpdateSettings(w, QStringLiteral("/d"), true, true, 7, 8, cb);
        else if (code == 24)
            db().asyncUpdateDownloadForm(w, 7, cb);
        else
            db().asyncUpdateUpLoadForm(w, 4, cb);
    });
    QVERIFY(!error.isValid());
    QCOMPARE(look(QStringLiteral("select * from settings_v1")), row);
}

void TestOperations::uploadHistory()
{
    // The list is sorted, so the checks do not depend on the order the select returns.
    auto ids = [] {
        QStringList out;
        Waitable done;
        db().asyncSelectQNUploadHistory(done, [&](const QSqlError& e, const QStringList& l) {
            out = e.isValid() ? QStringList{e.text()} : l;
        });
        done.wait();
        out.sort();
        return out;
    };
    auto add = [](const QString& id) {
        return call([&](Waitable& w, ErrorFn cb) { db().asyncAddQNUploadHistory(w, id, cb); });
    };
    auto remove = [](const QStringList& list) {
        return call([&](Waitable& w, ErrorFn cb) { db().asyncRemoveQNUploadHistory(w, list, cb); });
    };

    QCOMPARE(ids(), QStringList());
    const QString hostile = QStringLiteral("a'); drop table qn_upload_v1; --");
    // t1 is added twice but appears once. The hostile id is stored as plain text and sorts first,
    // since it starts with 'a'.
    for (const QString& id : {QStringLiteral("t1"), QStringLiteral("t1"), QStringLiteral("t2"),
                              QStringLiteral("t3"), QStringLiteral("t4"), hostile})
        QVERIFY(!add(id).isValid());
    QCOMPARE(ids(), (QStringList{hostile, "t1", "t2", "t3", "t4"}));

    // Removing an empty list succeeds and removes nothing.
    QVERIFY(!remove({}).isValid());
    QCOMPARE(ids().size(), 5);
    // Absent ids are ignored, and the listed ones that exist are removed.
    QVERIFY(!remove({"t1", "t3", hostile, "absent"}).isValid());
    QCOMPARE(ids(), (QStringList{"t2", "t4"}));
    QCOMPARE(recorder->take(), QStringList());
}

void TestOperations::uploadHistoryFailuresReachTheNotifier()
{
    // Dropping the table makes every upload-history statement fail until asyncInitDb recreates it.
    exec(QStringLiteral("drop table qn_upload_v1"));
    QStringList ids{QStringLiteral("unset")};
    Waitable selected;
    db().asyncSelectQNUploadHistory(selected, [&](const QSqlError& e, const QStringList& l) {
        ids = e.isValid() ? QStringList{QStringLiteral("error")} : l;
    });
    selected.wait();
    QCOMPARE(ids, QStringList{QStringLiteral("error")});
    QCOMPARE(recorder->take(), QStringList());   // a failed select shows nothing
    bool called = false;
    Waitable done;
    QSqlError error;
    db().asyncAddQNUploadHistory(done, QStringLiteral("t1"), [&](const QSqlError& e) {
        error = e;
        called = true;
    });
    done.wait();
    QVERIFY(called);
    QVERIFY(error.isValid());
    const QStringList shown = recorder->take();
    // One failing add reports two errors, a delete naming the table and then an insert, and still
    // calls back with an error.
    QCOMPARE(shown.size(), 2);
    QVERIFY2(shown[0].startsWith(QStringLiteral("delete: ")) && shown[0].contains(QStringLiteral("qn_upload_v1")),
             qPrintable(shown[0]));
    QVERIFY2(shown[1].startsWith(QStringLiteral("insert: ")), qPrintable(shown[1]));

    // A failing remove reports under the caption "delete".
    QVERIFY(call([](Waitable& w, ErrorFn cb) { db().asyncRemoveQNUploadHistory(w, {"t1"}, cb); }).isValid());
    QCOMPARE(recorder->take().value(0).section(QLatin1Char(':'), 0, 0), QStringLiteral("delete"));

    // The schema is restored here as well, not only by the next init().
    QVERIFY(!call([](Waitable& w, ErrorFn cb) { db().asyncInitDb(w, cb); }).isValid());
}

void TestOperations::downloadHistory()
{
    auto select = [](const QString& id) {
        QString out = QStringLiteral("unset");
        Waitable done;
        db().asyncSelectDownloadHistory(done, id, [&](const QSqlError& e, const QString& dir, const QString& h) {
            out = e.isValid() ? e.text() : dir + QLatin1Char('|') + h;
        });
        done.wait();
        return out;
    };
    auto add = [](const QString& id, const QString& dir, const QString& h) {
        return call([&](Waitable& w, ErrorFn cb) { db().asyncAddDownloadHistory(w, id, dir, h, cb); });
    };

    // An absent id gives an empty folder and empty history text with no error, so the result is
    // "|".
    QCOMPARE(select(QStringLiteral("absent")), QStringLiteral("|"));
    QVERIFY(!add(QStringLiteral("T1"), QStringLiteral("/a"), QStringLiteral("{\"n\":1}")).isValid());
    // Backdating create_time lets the check show that a second add for T1 replaces the row and
    // sets a new time: one row remains, newer than the backdated value.
    exec(QStringLiteral("update download_history_v1 set create_time = '2000-01-01 00:00:00'"));
    QVERIFY(!add(QStringLiteral("T1"), QStringLiteral("/b"), QStringLiteral("{\"n\":2}")).isValid());
    QCOMPARE(select(QStringLiteral("T1")), QStringLiteral("/b|{\"n\":2}"));
    QCOMPARE(look(QStringLiteral("select count(*), create_time > '2000-01-01 00:00:00' from download_history_v1")),
             QStringLiteral("1|1"));

    // Removing an absent id succeeds.
    QVERIFY(!call([](Waitable& w, ErrorFn cb) { db().asyncRemoveDownloadHistory(w, QStringLiteral("absent"), cb); })
                 .isValid());
    QVERIFY(!call([](Waitable& w, ErrorFn cb) { db().asyncRemoveDownloadHistory(w, QStringLiteral("T1"), cb); })
                 .isValid());
    QCOMPARE(select(QStringLiteral("T1")), QStringLiteral("|"));
}

namespace {

// Lists stored messages as id/type/timestamp/title/text, with any error text added to the same
// list, sorted and joined by ';'.
QString messages()
{
    QStringList out;
    Waitable done;
    db().asyncSelectMessages(done, [&](const QSqlError& e, const std::vector<PushMessage>& list) {
        if (e.isValid())
            out << e.text();
        for (const PushMessage& m : list)
            out << QStringLiteral("%1/%2/%3/%4/%5").arg(m.id).arg(m.type).arg(m.timestamp).arg(m.title, m.text);
    });
    done.wait();
    out.sort();
    return out.join(QLatin1Char(';'));
}

QSqlError addMessages(const std::vector<PushMessage>& batch)
{
    return call([&](Waitable& w, ErrorFn cb) { db().asyncAddMessage(w, batch, cb); });
}

} // namespace

void TestOperations::messageBatchesReplaceTheirTypes()
{
    // 2^40 + 3 needs more than 32 bits, so it checks that timestamps are kept as 64-bit values.
    const qint64 big = (qint64(1) << 40) + 3;
    QVERIFY(!addMessages({{1, 1, big, "公告", "正文"}, {2, 2, 20, "b", "B"}}).isValid());
    // A type-1 batch replaces every stored type-1 message: id 1 goes and id 3 comes in, while the
    // type-2 message stays.
    QVERIFY(!addMessages({{3, 1, 30, "c", "C"}}).isValid());
    QCOMPARE(messages(), QStringLiteral("2/2/20/b/B;3/1/30/c/C"));

    QVERIFY(!addMessages({{5, 3, 50, "e", "E"}, {6, 3, 60, "f", "F"}}).isValid());
    // An empty batch succeeds and changes nothing.
    QVERIFY(!addMessages({}).isValid());
    QCOMPARE(messages(), QStringLiteral("2/2/20/b/B;3/1/30/c/C;5/3/50/e/E;6/3/60/f/F"));

    QVERIFY(!addMessages({{7, 4, big, "g", "G"}}).isValid());
    // The 64-bit timestamp survives storage under a new type.
    QVERIFY(messages().contains(QStringLiteral("7/4/%1/g/G").arg(big)));
}

void TestOperations::failingMessageBatchKeepsStoredMessages_data()
{
    QTest::addColumn<int>("firstId");
    QTest::addColumn<int>("secondId");
    // In the first row the batch repeats an id. In the second, its second message reuses id 2,
    // which a stored type-2 message already holds.
    QTest::newRow("id repeated in the batch") << 10 << 10;
    QTest::newRow("id stored under another type") << 10 << 2;
}

void TestOperations::failingMessageBatchKeepsStoredMessages()
{
    QFETCH(int, firstId);
    QFETCH(int, secondId);
    QVERIFY(!addMessages({{1, 1, 10, "a", "A"}, {2, 2, 20, "b", "B"}}).isValid());
    const QString before = messages();

    // Both messages are of type 1, so the type-2 message with id 2 is not replaced.
    QVERIFY(addMessages({{firstId, 1, 1, "x", "X"}, {secondId, 1, 2, "y", "Y"}}).isValid());
    // The failed batch is undone as a whole: the type-1 message it would have replaced is still
    // there.
    QCOMPARE(messages(), before);

    QVERIFY(!addMessages({{11, 1, 110, "k", "K"}}).isValid());
    // A valid type-1 batch afterwards replaces only type 1.
    QCOMPARE(messages(), QStringLiteral("11/1/110/k/K;2/2/20/b/B"));
}

void TestOperations::messageRemovals()
{
    // Four messages: ids 3 and 5 of type 1, 7 of type 2 and 9 of type 3.
    QVERIFY(!addMessages({{3, 1, 0, "", ""}, {5, 1, 0, "", ""}, {7, 2, 0, "", ""}, {9, 3, 0, "", ""}}).isValid());
    auto byIds = [](std::vector<std::string> ids) {
        return call([&](Waitable& w, ErrorFn cb) { db().asyncRemoveMessageByIds(w, ids, cb); });
    };
    QVERIFY(!byIds({}).isValid());
    // Ids are matched as whole values, so "3 or 1=1" removes nothing extra.
    QVERIFY(!byIds({"3", "7", "3 or 1=1"}).isValid());
    QCOMPARE(messages(), QStringLiteral("5/1/0//;9/3/0//"));
    // A value matching no type removes nothing. Type 3 then removes message 9, and id 3 was
    // already gone.
    QVERIFY(!call([](Waitable& w, ErrorFn cb) { db().asyncRemoveMessages(w, 42, cb); }).isValid());
    QVERIFY(!call([](Waitable& w, ErrorFn cb) { db().asyncRemoveMessages(w, 3, cb); }).isValid());
    QCOMPARE(messages(), QStringLiteral("5/1/0//"));
}

namespace {

// Adds a compress record with fixed fields. The data value 2^35 checks 64-bit storage, and
// uprecord is 2 in every record added here.
QSqlError addRecord(const QString& id, const QString& uuid, int comrecord = 0)
{
    return call([&](Waitable& w, ErrorFn cb) {
        db().asyncAddCompressUpLoadProgress(w, id, uuid, QStringLiteral("scene.max"), QStringLiteral("/tmp/a"),
                                            QStringLiteral("/tmp/b"), QStringLiteral("{\"k\":1}"),
                                            QStringLiteral("2020"), qint64(1) << 35, comrecord, 2, cb);
    });
}

QStringList records()
{
    QStringList out;
    Waitable done;
    // A one-element input vector is passed, and afterwards it is checked to be unchanged.
    std::vector<ComUpMessage> input{ComUpMessage()};
    db().asyncSelectCompressUpLoadProgress(done, input, [&](const QSqlError& e, const std::vector<ComUpMessage>& l) {
        if (e.isValid())
            out << e.text();
        for (const ComUpMessage& m : l)
            out << record(m);
    });
    done.wait();
    if (input.size() != 1 || !input[0].id.isNull())
        out << QStringLiteral("input written");
    out.sort();
    return out;
}

} // namespace

void TestOperations::compressRecords()
{
    QVERIFY(!addRecord("T1", "U1").isValid());
    // Adding the same id and uuid twice keeps both rows.
    QVERIFY(!addRecord("T1", "U1").isValid());
    const QString full = QStringLiteral("T1,U1,scene.max,/tmp/a,/tmp/b,{\"k\":1},2020,%1,0,2").arg(qint64(1) << 35);
    QCOMPARE(records(), (QStringList{full, full}));

    QVERIFY(!addRecord("T2", "U2", 3).isValid());
    // Updating by uuid U1 sets the id, comrecord and uprecord of both U1 rows, while T2 stays as
    // it was.
    QVERIFY(!call([](Waitable& w, ErrorFn cb) { db().asyncUpdateCompressUpLoadProgress(w, "N1", "U1", 4, 9, cb); })
                 .isValid());
    QCOMPARE(look("select id, uuid, comrecord, uprecord from compress_upload_record_v1 order by rowid"),
             QStringLiteral("N1|U1|4|9;N1|U1|4|9;T2|U2|3|2"));
    // An update that matches no uuid still succeeds.
    QVERIFY(!call([](Waitable& w, ErrorFn cb) { db().asyncUpdateCompressUpLoadProgress(w, "N", "none", 1, 1, cb); })
                 .isValid());

    QVERIFY(!addRecord("T3", "U3", 5).isValid());
    QVERIFY(!call([](Waitable& w, ErrorFn cb) { db().asyncClearCompressUpLoadTask(w, cb); }).isValid());
    // After clearing, only T2 and T3 remain; both N1 rows are gone.
    QCOMPARE(look("select id, comrecord from compress_upload_record_v1 order by rowid"), QStringLiteral("T2|3;T3|5"));

    QVERIFY(!addRecord("T4", "U4", 1).isValid());
    QVERIFY(!call([](Waitable& w, ErrorFn cb) { db().asyncreCoverUpdateList(w, {}, cb); }).isValid());
    // An empty list succeeds. The listed ids T2 and T4 end with comrecord 5, the value T3 already
    // held.
    QVERIFY(!call([](Waitable& w, ErrorFn cb) { db().asyncreCoverUpdateList(w, {"T2", "T4"}, cb); }).isValid());
    QCOMPARE(look("select id, comrecord from compress_upload_record_v1 order by rowid"),
             QStringLiteral("T2|5;T3|5;T4|5"));
}

void TestOperations::removeCompressRecord_data()
{
    // Six rows are stored, and remaining lists the survivors as sorted id/uuid. With id T1 only
    // T1/U1 goes. With id 0 or an id equal to the uuid, every row whose id or uuid equals the uuid
    // goes. With both set to 0, every row holding 0 in either column goes.
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QString>("remaining");
    QTest::newRow("known id") << "T1" << "U1" << "0/0;0/U2;U1/Y;X/U1;Z/0";
    QTest::newRow("placeholder id") << "0" << "U1" << "0/0;0/U2;Z/0";
    QTest::newRow("both placeholders") << "0" << "0" << "T1/U1;U1/Y;X/U1";
    QTest::newRow("equal texts") << "U1" << "U1" << "0/0;0/U2;Z/0";
    QTest::newRow("nothing matches") << "none" << "nothing" << "0/0;0/U2;T1/U1;U1/Y;X/U1;Z/0";
}

void TestOperations::removeCompressRecord()
{
    QFETCH(QString, id);
    QFETCH(QString, uuid);
    QFETCH(QString, remaining);
    for (const auto& row : {std::make_pair("T1", "U1"), std::make_pair("X", "U1"), std::make_pair("U1", "Y"),
                            std::make_pair("0", "U2"), std::make_pair("0", "0"), std::make_pair("Z", "0")})
        QVERIFY(!addRecord(row.first, row.second).isValid());
    QVERIFY(!call([&](Waitable& w, ErrorFn cb) { db().asyncRemoveCompressUpLoadProgress(w, id, uuid, cb); }).isValid());
    QCOMPARE(look("select group_concat(k, ';') from (select id || '/' || uuid as k from compress_upload_record_v1 "
                  "order by k)"),
             remaining);
}

void TestOperations::compressLookup()
{
    // U1 is the uuid of the first record and the id of the second.
    QVERIFY(!addRecord("T1", "U1").isValid());
    QVERIFY(!addRecord("U1", "V").isValid());
    auto lookup = [](const QString& key, ComUpMessage& out) {
        // The input message is checked afterwards to be unchanged; if it was written, lookup
        // returns an error instead.
        ComUpMessage input(QStringLiteral("in"), "", "", "", "", "", "", 1, 1, 1);
        QSqlError error;
        Waitable done;
        db().asyncGetCompressUpLoadInfobyid(done, key, input, [&](const QSqlError& e, const ComUpMessage& m) {
            error = e;
            out = m;
        });
        done.wait();
        return input.id == QLatin1String("in") ? error
                                               : QSqlError(QString(), QStringLiteral("input written"), QSqlError::UnknownError);
    };

    ComUpMessage found;
    QVERIFY(!lookup(QStringLiteral("U1"), found).isValid());
    QCOMPARE(found.id, QStringLiteral("U1"));   // the id column is searched first
    QVERIFY(!lookup(QStringLiteral("V"), found).isValid());
    QCOMPARE(found.id, QStringLiteral("U1"));
    QVERIFY(!lookup(QStringLiteral("T1"), found).isValid());
    QCOMPARE(record(found), QStringLiteral("T1,U1,scene.max,/tmp/a,/tmp/b,{\"k\":1},2020,%1,0,2").arg(qint64(1) << 35));

    ComUpMessage missing;
    QVERIFY(!lookup(QStringLiteral("absent"), missing).isValid());
    QVERIFY(missing.id.isNull());
    // No match gives no error and an empty message: null id, empty texts and zero numbers.
    QCOMPARE(record(missing), QStringLiteral(",,,,,,,0,0,0"));
}

void TestOperations::recoveryTasks()
{
    auto add = [](const QString& id, const QString& uuid) {
        return call([&](Waitable& w, ErrorFn cb) {
            // The sixth text, SIXTH, is checked below to land in no column, and spare1 and spare2
            // come back empty.
            db().asyncAddRecoveryHistory(w, id, uuid, "oss.example", "bucket-" + id, "up/" + id, "SIXTH", "cn-east",
                                         cb);
        });
    };
    auto get = [](const QString& id, const QString& uuid) {
        QStringList out;
        Waitable done;
        db().asyncGetRecoveryConfig(done, id, uuid, [&](const QSqlError& e, RecoveryConfig& c) {
            out << (e.isValid() ? e.text() : QStringLiteral("ok"));
            for (const std::string* s : {&c.strossEndpoint, &c.strbucketName, &c.spare1, &c.uploadPath, &c.Region,
                                         &c.spare2})
                out << QString::fromStdString(*s);
        });
        done.wait();
        return out.join(QLatin1Char('|'));
    };
    auto remove = [](const QString& id, const QString& uuid) {
        return call([&](Waitable& w, ErrorFn cb) { db().asyncDeleteRecoveryHistory(w, id, uuid, cb); });
    };

    // An absent entry reads as ok with every field empty.
    QCOMPARE(get("absent", "u"), QStringLiteral("ok||||||"));
    QVERIFY(!add("J1", "U1").isValid());
    // A lookup for J1 with a different uuid still finds the entry.
    QCOMPARE(get("J1", "other"), QStringLiteral("ok|oss.example|bucket-J1||up/J1|cn-east|"));
    QCOMPARE(look("select count(*) from recovery_tasklist_v1 where 'SIXTH' in (id, uuid, strossEndpoint, "
                  "strbucketName, uploadPath, Region)"),
             QStringLiteral("0"));

    // A placeholder id is kept out, and an entry with id 0 left by an older client blocks nothing.
    QVERIFY(!add("0", "U0").isValid());
    QCOMPARE(look("select count(*) from recovery_tasklist_v1 where id = '0'"), QStringLiteral("0"));
    exec("insert into recovery_tasklist_v1 (id, uuid) values ('0', 'old')");
    QVERIFY(!add("J2", "U2").isValid());
    QVERIFY(!add("J2", "U3").isValid());
    // Both J2 adds succeed despite the older entry with id 0, and a lookup with an empty uuid
    // finds J2.
    QCOMPARE(get("J2", ""), QStringLiteral("ok|oss.example|bucket-J2||up/J2|cn-east|"));

    // Removing J2 with an unrelated uuid still removes it, and removing an absent id succeeds.
    // Only the old 0 entry and J1 remain.
    QVERIFY(!remove("J2", "unrelated").isValid());
    QVERIFY(!remove("absent", "").isValid());
    QCOMPARE(look("select group_concat(id) from (select id from recovery_tasklist_v1 order by id)"),
             QStringLiteral("0,J1"));
}

QTEST_GUILESS_MAIN(TestOperations)
#include "tst_operations.moc"
