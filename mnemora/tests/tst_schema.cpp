/*
 * Checks how the program's init command sets up its SQLite file by running it through probe
 * against a fresh QTemporaryDir and then reading the file back with the sqlite helper. The cases
 * cover a brand-new file with seven tables and a default settings row, folder and file modes of
 * 700 and 600, a second run that leaves the dump unchanged, and older table shapes that get
 * migrated. They also cover a failed history rebuild that must keep the old rows, and a purge of
 * history older than about eight days that must not shift with the time zone. Each case builds its
 * own folder, so no state carries from one case to the next.
 */
#include "DatabaseFiles.h"

#include <QtTest>

#include <sys/stat.h>

using namespace dbtest;

namespace {

// Tables in their current column shape, joined by the tests to build an older or current file
// before init runs.
const QString kLogin = QStringLiteral(
    "create table login_v1 (id integer primary key, login_id varchar, password varchar, remember integer, "
    "auto_login integer);");
// Row 0 stores 3 and 4 as the two default ways, which the "current shape" check reads back as
// "34".
const QString kSettings = QStringLiteral(
    "create table settings_v1(id integer primary key, download_dir varchar, enable_notify integer, "
    "enable_auto_download integer, default_download_way integer, default_upload_way integer);"
    "insert into settings_v1 values (0, '/dl', 1, 0, 3, 4);");
const QString kUpload = QStringLiteral("create table qn_upload_v1 (id char(32) primary key);"
                                       "insert into qn_upload_v1 values ('u1');");
// 'old' carries a timestamp far beyond any purge age and 'new' takes the current time. This lets a
// check tell whether init purged history: one row expects only "new", another expects "new,old".
const QString kHistory = QStringLiteral(
    "create table download_history_v1 (id varchar(30) primary key, download_dir text, history text, "
    "create_time DATETIME DEFAULT CURRENT_TIMESTAMP);"
    "insert into download_history_v1 values ('old', '/o', 'ho', '2000-01-01 00:00:00');"
    "insert into download_history_v1 (id, download_dir, history) values ('new', '/n', 'hn');");
const QString kMessages = QStringLiteral(
    "create table message_history_v1 (id integer primary key, type integer, timestamp integer, title text, "
    "text text);");
const QString kRecords = QStringLiteral(
    "create table compress_upload_record_v1 (id char(32), uuid char(32), name text, tmpDir text, tmpOutputDir "
    "text, json text, targetMaxVersion text, data timestamp, comrecord integer, uprecord integer);");
const QString kRecovery = QStringLiteral(
    "create table recovery_tasklist_v1 (id char(32), uuid char(32), strossEndpoint text, strbucketName text, "
    "uploadPath text, Region text);");

// Names sorted and joined by '|', matching what tableNames returns, so a missing table or a
// leftover extra one such as temptable fails the compare.
const QString kAllTables = QStringLiteral(
    "compress_upload_record_v1|download_history_v1|login_v1|message_history_v1|qn_upload_v1|"
    "recovery_tasklist_v1|settings_v1");

// The permission bits of a file or folder in octal, as chmod takes them.
QString mode(const QString& path)
{
    // Zeroed so nothing undefined is read if stat leaves the struct partly set.
    struct stat st {};
    // A path that cannot be stat'ed yields "missing" instead of a number, so the failed compare
    // shows the path is absent.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("missing");
    // The mask drops the file-type bits and keeps permission, setuid, setgid and sticky bits; a
    // regular file with st_mode 0100600 gives "600".
    return QString::number(st.st_mode & 07777, 8);
}

// Lists only entries of type 'table', so indexes do not appear, ordered by name in the subquery so
// the output lines up with kAllTables.
QString tableNames(const QString& file)
{
    return sqlite(file, QStringLiteral("select group_concat(name, '|') from (select name from sqlite_master "
                                       "where type = 'table' order by name)"));
}

} // namespace

// Each private slot is a Qt Test case, and a slot ending in _data supplies the rows for the slot
// of the same name without that suffix.
class TestSchema final : public QObject
{
    Q_OBJECT

private slots:
    void freshFolderGetsSevenTables();
    void dataFolderWithoutLocalAppData();
    void onlyTheUserMayReadIt_data();
    void onlyTheUserMayReadIt();
    void secondStartChangesNothing();
    void olderFilesAreMigrated_data();
    void olderFilesAreMigrated();
    void interruptedRebuildKeepsOldRows();
    void purgeComparesInUtc_data();
    void purgeComparesInUtc();
};

void TestSchema::freshFolderGetsSevenTables()
{
    QTemporaryDir dir;
    const ProbeResult r = probe({QStringLiteral("init")}, dir.path());
    QVERIFY2(r.exited(0), qPrintable(r.report()));
    QCOMPARE(r.out.trimmed(), QStringLiteral("init: ok"));
    const QString file = databaseFile(dir.path());
    QCOMPARE(tableNames(file), kAllTables);
    // quote() prints NULL literally, which tells an unset column apart from an empty string; the
    // defaults are NULL for the text and flags and 0 for both ways.
    QCOMPARE(sqlite(file, QStringLiteral("select id, quote(download_dir), quote(enable_notify), "
                                         "quote(enable_auto_download), default_download_way, default_upload_way "
                                         "from settings_v1")),
             QStringLiteral("0|NULL|NULL|NULL|0|0"));
    // The sum of six row counts must be 0, so settings_v1 holds only its default row.
    QCOMPARE(sqlite(file, QStringLiteral("select (select count(*) from login_v1) + (select count(*) from qn_upload_v1)"
                                         " + (select count(*) from download_history_v1) + (select count(*) from "
                                         "message_history_v1) + (select count(*) from compress_upload_record_v1) + "
                                         "(select count(*) from recovery_tasklist_v1)")),
             QStringLiteral("0"));
}

// No folder is passed, so the file's place comes only from XDG_DATA_HOME, which points several
// levels below a folder that does not exist yet.
void TestSchema::dataFolderWithoutLocalAppData()
{
    QTemporaryDir data;
    QProcessEnvironment env;
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path() + QStringLiteral("/not/yet/made"));
    const ProbeResult r = probe({QStringLiteral("init")}, QString(), env);
    QVERIFY2(r.exited(0), qPrintable(r.report()));
    QCOMPARE(r.out.trimmed(), QStringLiteral("init: ok"));
    // init has to create every missing parent and put the file at Corvane/Corvane.config under the
    // data home.
    QCOMPARE(tableNames(data.path() + QStringLiteral("/not/yet/made/Corvane/Corvane.config")), kAllTables);
    QCOMPARE(mode(data.path() + QStringLiteral("/not/yet/made/Corvane")), QStringLiteral("700"));
    QCOMPARE(mode(data.path() + QStringLiteral("/not/yet/made/Corvane/Corvane.config")), QStringLiteral("600"));
}

void TestSchema::onlyTheUserMayReadIt_data()
{
    // When true, the file already exists with loose modes before init runs.
    QTest::addColumn<bool>("earlierInstall");
    QTest::newRow("new install") << false;
    QTest::newRow("earlier install, open to all") << true;
}

void TestSchema::onlyTheUserMayReadIt()
{
    QFETCH(bool, earlierInstall);
    QTemporaryDir dir;
    const QString file = databaseFile(dir.path());
    const QString folder = QFileInfo(file).path();
    if (earlierInstall) {
        QVERIFY(QDir().mkpath(folder));
        bool ok = false;
        // Only login_v1 is created, so the later tableNames check also shows that init adds the
        // other six tables to an existing file.
        sqlite(file, kLogin + QStringLiteral("insert into login_v1 values (0, 'someone', '', 1, 0);"), &ok);
        QVERIFY(ok);
        // 0755 and 0644 let every user read the folder and file; init has to tighten them to 700
        // and 600.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
    }
    const ProbeResult r = probe({QStringLiteral("init")}, dir.path());
    QVERIFY2(r.exited(0), qPrintable(r.report()));
    QCOMPARE(mode(folder), QStringLiteral("700"));
    QCOMPARE(mode(file), QStringLiteral("600"));
    QCOMPARE(tableNames(file), kAllTables);
    // The login row written before init must survive the mode change and the added tables.
    if (earlierInstall)
        QCOMPARE(sqlite(file, QStringLiteral("select login_id from login_v1")), QStringLiteral("someone"));
}

void TestSchema::secondStartChangesNothing()
{
    QTemporaryDir dir;
    const QString file = databaseFile(dir.path());
    const ProbeResult first = probe({QStringLiteral("init")}, dir.path());
    QVERIFY2(first.exited(0), qPrintable(first.report()));
    // These rows take the default create_time of now, so a purge during the second run would not
    // remove them.
    sqlite(file, QStringLiteral("insert into download_history_v1 (id, download_dir, history) values ('a', '/a', 'h');"
                                "insert into login_v1 values (0, 'u', '', 1, 0);"));
    // The text dump covers both schema and rows, so any rewrite, added column or lost row on the
    // second run changes it.
    const QString before = sqlite(file, QStringLiteral(".dump"));
    const ProbeResult second = probe({QStringLiteral("init")}, dir.path());
    QVERIFY2(second.exited(0), qPrintable(second.report()));
    QCOMPARE(sqlite(file, QStringLiteral(".dump")), before);
}

void TestSchema::olderFilesAreMigrated_data()
{
    // setup builds the older file, check is run against it after init, and expected is check's
    // exact output.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("expected");

    // The four tables every row shares; each row adds its own settings_v1, download_history_v1 and
    // recovery_tasklist_v1 shapes.
    const QString common = kLogin + kUpload + kMessages + kRecords;
    // The added default_upload_way column must come back NULL rather than 0, and settings_v1 must
    // still hold a single row.
    QTest::newRow("settings without upload way")
        << common + kHistory + QStringLiteral(
               "create table settings_v1(id integer primary key, download_dir varchar, enable_notify integer, "
               "enable_auto_download integer, default_download_way integer);"
               "insert into settings_v1 values (0, '/dl', 1, 0, 3);")
        << QStringLiteral("select id, download_dir, enable_notify, enable_auto_download, default_download_way, "
                          "quote(default_upload_way), (select count(*) from settings_v1) from settings_v1")
        << QStringLiteral("0|/dl|1|0|3|NULL|1");
    QTest::newRow("settings without either way")
        << common + kHistory + QStringLiteral(
               "create table settings_v1(id integer primary key, download_dir varchar, enable_notify integer, "
               "enable_auto_download integer);"
               "insert into settings_v1 values (0, '/dl', 1, 1);")
        << QStringLiteral("select id, download_dir, enable_notify, enable_auto_download, "
                          "quote(default_download_way), quote(default_upload_way) from settings_v1")
        << QStringLiteral("0|/dl|1|1|NULL|NULL");
    // An empty settings table gets the same row 0 a fresh file gets: NULL folder and 0 for both
    // ways.
    QTest::newRow("settings without row 0")
        << common + kHistory + QStringLiteral(
               "create table settings_v1(id integer primary key, download_dir varchar, enable_notify integer, "
               "enable_auto_download integer, default_download_way integer, default_upload_way integer);")
        << QStringLiteral("select id, quote(download_dir), default_download_way, default_upload_way from settings_v1")
        << QStringLiteral("0|NULL|0|0");
    // The table is rebuilt with four columns. Each old row's create_time is set within five
    // minutes of now (each flag reads 1), and no temptable is left over.
    QTest::newRow("history without create_time")
        << common + kSettings + QStringLiteral(
               "create table download_history_v1 (id varchar(30) primary key, download_dir text, history text);"
               "insert into download_history_v1 values ('a', '/a', 'ha');"
               "insert into download_history_v1 values ('b', '/b', 'hb');")
        << QStringLiteral("select group_concat(id || ',' || download_dir || ',' || history || ',' || "
                          "(create_time >= datetime('now', '-5 minutes')), ';'), "
                          "(select count(*) from pragma_table_info('download_history_v1')), "
                          "(select count(*) from sqlite_master where name = 'temptable') "
                          "from (select * from download_history_v1 order by id)")
        << QStringLiteral("a,/a,ha,1;b,/b,hb,1|4|0");
    // The recovery table is created, 'old' history is purged while 'new' stays, and the upload row
    // is kept.
    QTest::newRow("recovery table missing")
        << common + kSettings + kHistory
        << QStringLiteral("select (select count(*) from sqlite_master where name = 'recovery_tasklist_v1'), "
                          "(select group_concat(id) from download_history_v1), (select id from qn_upload_v1)")
        << QStringLiteral("1|new|u1");
    // Afterwards message_history_v1 must exist, yet default_upload_way must still be absent and
    // both history rows kept.
    QTest::newRow("message table missing: no migration")
        << kLogin + kUpload + kRecords + kHistory + QStringLiteral(
               "create table settings_v1(id integer primary key, download_dir varchar, enable_notify integer, "
               "enable_auto_download integer, default_download_way integer);"
               "insert into settings_v1 values (0, '/dl', 1, 0, 3);")
        << QStringLiteral("select (select count(*) from sqlite_master where name = 'message_history_v1'), "
                          "(select count(*) from pragma_table_info('settings_v1') where name = 'default_upload_way'),"
                          " (select group_concat(id) from (select id from download_history_v1 order by id))")
        << QStringLiteral("1|0|new,old");
    // 5000000000 does not fit in 32 bits, so reading it back unchanged shows the timestamp column
    // keeps its full 64-bit value.
    QTest::newRow("current shape: rows kept")
        << common + kSettings + kHistory + kRecovery + QStringLiteral(
               "insert into login_v1 values (0, 'user', 'pw', 1, 1);"
               "insert into message_history_v1 values (7, 2, 5000000000, 't', 'x');")
        << QStringLiteral("select (select login_id || remember from login_v1), (select timestamp from "
                          "message_history_v1), (select default_download_way || default_upload_way from settings_v1)")
        << QStringLiteral("user1|5000000000|34");
}

void TestSchema::olderFilesAreMigrated()
{
    QFETCH(QString, setup);
    QFETCH(QString, check);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const QString file = databaseFile(dir.path());
    // The folder is made first because SQLite cannot create a file inside a folder that does not
    // exist.
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    bool ok = false;
    sqlite(file, setup, &ok);
    // Failing here stops the case before init runs on a file the setup SQL only partly built.
    QVERIFY(ok);

    const ProbeResult r = probe({QStringLiteral("init")}, dir.path());
    QVERIFY2(r.exited(0), qPrintable(r.report()));
    QCOMPARE(r.out.trimmed(), QStringLiteral("init: ok"));
    QCOMPARE(sqlite(file, check), expected);
    QCOMPARE(tableNames(file), kAllTables);
}

void TestSchema::interruptedRebuildKeepsOldRows()
{
    QTemporaryDir dir;
    const QString file = databaseFile(dir.path());
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    // Repeated ids make the copy into the keyed table fail after the rename has run.
    bool ok = false;
    // The history table lacks both the primary key and create_time, so init has to rebuild it, and
    // the two 'a' rows clash with the new key.
    sqlite(file, kLogin + kSettings + kUpload + kMessages + kRecords + QStringLiteral(
                     "create table download_history_v1 (id varchar(30), download_dir text, history text);"
                     "insert into download_history_v1 values ('a', '/a', '1');"
                     "insert into download_history_v1 values ('a', '/a', '2');"
                     "insert into download_history_v1 values ('b', '/b', '3');"),
           &ok);
    QVERIFY(ok);

    const ProbeResult r = probe({QStringLiteral("init")}, dir.path());
    // A failed rebuild must end init with exit code 1, and the output must name the UNIQUE
    // constraint error.
    QVERIFY2(r.exited(1), qPrintable(r.report()));
    QVERIFY2(r.out.contains(QStringLiteral("UNIQUE")), qPrintable(r.out));
    // All three histories, including both duplicate 'a' rows, must still be there, so the original
    // table survived the failed copy.
    QCOMPARE(sqlite(file, QStringLiteral("select group_concat(history) from (select history from "
                                         "download_history_v1 order by history)")),
             QStringLiteral("1,2,3"));
    QCOMPARE(sqlite(file, QStringLiteral("select count(*) from sqlite_master where name = 'temptable'")),
             QStringLiteral("0"));
}

void TestSchema::purgeComparesInUtc_data()
{
    QTest::addColumn<QString>("zone");
    // POSIX TZ strings: CST-8 is eight hours ahead of UTC and EST5 is five hours behind.
    QTest::newRow("ahead of UTC") << QStringLiteral("CST-8");
    QTest::newRow("UTC") << QStringLiteral("UTC0");
    QTest::newRow("behind UTC") << QStringLiteral("EST5");
}

void TestSchema::purgeComparesInUtc()
{
    QFETCH(QString, zone);
    QTemporaryDir dir;
    const QString file = databaseFile(dir.path());
    const ProbeResult first = probe({QStringLiteral("init")}, dir.path());
    QVERIFY2(first.exited(0), qPrintable(first.report()));
    // SQLite's 'now' is UTC. 'past' and 'edge' sit 120 seconds either side of eight days ago, so a
    // cutoff that drifted by a zone's hours would put one of them on the wrong side.
    sqlite(file, QStringLiteral(
                     "insert into download_history_v1 values ('past', '/p', 'h', datetime('now', '-8 days', '-120 seconds'));"
                     "insert into download_history_v1 values ('edge', '/e', 'h', datetime('now', '-8 days', '+120 seconds'));"
                     "insert into download_history_v1 (id, download_dir, history) values ('today', '/t', 'h');"));
    QProcessEnvironment env;
    env.insert(QStringLiteral("TZ"), zone);
    // Only this run sets TZ, so the purge done by this init is the one being checked.
    const ProbeResult second = probe({QStringLiteral("init")}, dir.path(), env);
    QVERIFY2(second.exited(0), qPrintable(second.report()));
    // Only 'past' must be removed, whichever zone the process ran in.
    QCOMPARE(sqlite(file, QStringLiteral("select group_concat(id) from (select id from download_history_v1 order by id)")),
             QStringLiteral("edge,today"));
}

// Builds main with a QCoreApplication; the moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSchema)
#include "tst_schema.moc"
