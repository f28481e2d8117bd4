/*
 * Tests how UpdaterReplacement tidies the program folder and swaps in a downloaded updater
 * program, watching its log lines, its session calls and the files it leaves. Every test function
 * gets a fresh temporary folder holding a copy of the WAITING_PEER program named
 * CorvaneClient.exe. Session calls are read from a JSON-lines journal whose path is exported
 * before the session is first created. markJournal must run after any setup calls, so that
 * sessionCalls reports only what the code under test asked for. failedSwap swaps in a rename hook
 * and a quitting flag to drive the error paths, and cleanup kills any updater those paths
 * restarted.
 */
#include "LogCapture.h"
#include "MessageBoxExCus.h"
#include "Session.h"
#include "TestWaits.h"
#include "UpdaterReplacement.h"
#include "utils.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Replaces the whole file with data. A failed open records the test failure and returns from this
// helper only, so the caller keeps running.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(data);
}

// A missing or unreadable file reads as an empty array, which failedSwap relies on to detect that
// the updater is gone.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives the 32-character lower-case hex digest; the updateUpdater rows build upper-case and
// newline-ended variants from it.
QByteArray md5Of(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// Processes running the program at path, by id.
QList<quint32> runningFrom(const QString& path)
{
    // Every process whose full executable path equals path exactly is collected; the callback
    // returns true for each entry.
    QList<quint32> ids;
    Utils::foreachCurrentProcesses([&](Utils::ProcessEntry* entry) {
        if (entry->exePath == path.toStdWString())
            ids << entry->processId;
        return true;
    });
    return ids;
}

} // namespace

// Checks folder cleaning, the updater swap and the failed-swap recovery against a real temporary
// folder, the session journal and captured log lines.
class tst_UpdaterReplacement : public QObject
{
    Q_OBJECT

public slots:
    // Receives the https URLs routed here in initTestCase, so no browser opens, and keeps them for
    // failedSwap to compare.
    void openedUrl(const QUrl& url) { m_opened << url; }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanOldFiles_data();
    void cleanOldFiles();
    void oldAndDumpFilesOnly();
    void updateUpdater_data();
    void updateUpdater();
    void failedSwap_data();
    void failedSwap();

private:
    // Counting newlines gives the index of the first journal line written afterwards. For
    // "a\nb\nc\n" the count is 3, and element 3 of the split is the empty tail that sessionCalls
    // skips.
    void markJournal() { m_journalStart = readFile(m_journal).count('\n'); }
    // Members the session was asked for since markJournal(), with setNotify's value.
    QStringList sessionCalls() const;
    // Names may contain slashes, as in "update/patch/Corvane.dll", which resolves inside the
    // temporary folder.
    QString file(const char* name) const { return m_dir->filePath(QLatin1String(name)); }

    // Held by pointer so init can make a new folder for each test function; replacing it removes
    // the previous folder with its files.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_journal;
    int m_journalStart = 0;
    QList<QUrl> m_opened;
    // Bytes of the WAITING_PEER program, rewritten as CorvaneClient.exe by every init and expected
    // back whenever no swap takes place.
    QByteArray m_oldUpdater;
};

void tst_UpdaterReplacement::initTestCase()
{
    // The journal lives in CORVANE_TEST_DIR, or in the system temp folder when that variable is
    // unset.
    m_journal = QDir(qEnvironmentVariable("CORVANE_TEST_DIR", QDir::tempPath())).filePath("session-journal.jsonl");
    // Exported before the first Session::instance() call on the next line.
    qputenv("CORVANE_SESSION_JOURNAL", m_journal.toUtf8());
    Session::instance();
    QDesktopServices::setUrlHandler("https", this, "openedUrl");
    m_oldUpdater = readFile(WAITING_PEER);
    // Without the peer program's bytes there is nothing to swap or restart.
    QVERIFY(!m_oldUpdater.isEmpty());
}

void tst_UpdaterReplacement::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_opened.clear();
    // Resetting the flag before markJournal keeps this setNotify call out of the journal slice the
    // test compares.
    Session::instance()->setNotify(false);
    markJournal();
    writeFile(file("CorvaneClient.exe"), m_oldUpdater);
    // Owner execute permission lets the copy be started, and updateUpdater checks that the bit
    // survives.
    QFile::setPermissions(file("CorvaneClient.exe"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void tst_UpdaterReplacement::cleanup()
{
    // Ends any updater started from this folder, such as the one failedSwap restarts, before the
    // folder is replaced.
    for (const quint32 id : runningFrom(file("CorvaneClient.exe")))
        Utils::terminateProcess(id);
    // Clears the observer so later message boxes are not answered by a stale lambda.
    MessageBoxExCus::setObserver({});
}

QStringList tst_UpdaterReplacement::sessionCalls() const
{
    QStringList calls;
    const QList<QByteArray> lines = readFile(m_journal).split('\n');
    for (int i = m_journalStart; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        // Each line holds a "member" name and an "args" object; a line that fails to parse yields
        // an empty member text.
        const QJsonObject call = QJsonDocument::fromJson(lines[i]).object();
        QString text = call.value("member").toString();
        const QJsonObject args = call.value("args").toObject();
        // Only the notify argument is appended, which gives entries such as "setNotify true".
        if (args.contains("notify"))
            text += args.value("notify").toBool() ? " true" : " false";
        calls << text;
    }
    return calls;
}

void tst_UpdaterReplacement::cleanOldFiles_data()
{
    QTest::addColumn<bool>("notifyBefore");
    QTest::addColumn<QByteArray>("state");   // null: no state file
    QTest::addColumn<bool>("updateFolder");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("installerKept");
    QTest::addColumn<QStringList>("lines");

    const QStringList noLines;
    // The line end the line is written with is the log's own.
    const QStringList openFailed{"I INFO: STATE FILE OPEN FAILED"};
    // With an update folder present, a state of "1" or "2\r\n" sets notify to true and removes the
    // old installer. "0", "yes" and an empty file set it to false and keep the installer. A folder
    // without a state file leaves the flag alone but still removes the installer. When there is no
    // folder at all the installer is kept, and both state-less rows log the open failure.
    QTest::newRow("update asks to notify") << false << QByteArray("1") << true
                                           << QStringList{"setNotify true", "getNotify"} << false << noLines;
    QTest::newRow("another number, with a line end") << false << QByteArray("2\r\n") << true
                                                     << QStringList{"setNotify true", "getNotify"} << false << noLines;
    QTest::newRow("zero") << true << QByteArray("0") << true << QStringList{"setNotify false", "getNotify"} << true
                          << noLines;
    QTest::newRow("not a number") << true << QByteArray("yes") << true << QStringList{"setNotify false", "getNotify"}
                                  << true << noLines;
    QTest::newRow("empty state") << true << QByteArray("") << true << QStringList{"setNotify false", "getNotify"}
                                 << true << noLines;
    QTest::newRow("folder without state keeps the flag") << true << QByteArray() << true << QStringList{"getNotify"}
                                                         << false << openFailed;
    QTest::newRow("no update folder") << false << QByteArray() << false << QStringList{"getNotify"} << true
                                      << openFailed;
}

void tst_UpdaterReplacement::cleanOldFiles()
{
    QFETCH(bool, notifyBefore);
    QFETCH(QByteArray, state);
    QFETCH(bool, updateFolder);
    QFETCH(QStringList, calls);
    QFETCH(bool, installerKept);
    QFETCH(QStringList, lines);

    // Set first and marked afterwards, so the journal slice starts with the cleaner's own calls.
    Session::instance()->setNotify(notifyBefore);
    markJournal();
    writeFile(file("Corvane-2019.exe"), "old installer");
    if (updateFolder) {
        QVERIFY(QDir(m_dir->path()).mkpath("update/patch"));
        writeFile(file("update/patch/Corvane.dll"), "patched");
    }
    // Only rows that have an update folder carry a state, so the "update" folder already exists
    // when this is written.
    if (!state.isNull())
        writeFile(file("update/update.statu"), state);

    LogCapture log;
    UpdaterReplacement(*Session::instance(), m_dir->path()).cleanOldFiles();
    QCOMPARE(sessionCalls(), calls);
    QCOMPARE(QFile::exists(file("Corvane-2019.exe")), installerKept);
    // The update folder is gone in every row, including the rows where it never existed.
    QVERIFY(!QFileInfo::exists(file("update")));
    QCOMPARE(log.lines(), lines);
    QVERIFY(QFile::exists(file("CorvaneClient.exe")));
}

void tst_UpdaterReplacement::oldAndDumpFilesOnly()
{
    // The expected survivors show the rule: only regular files whose names end in lower-case
    // ".old" or ".dmp" are removed. Upper-case suffixes, ".old" in the middle of a name, the
    // hidden ".hidden.old" file and the folders are all kept.
    for (const char* name : {"readme.old", "crash.dmp", "CorvaneSystemTrayIcon.dmp", "CRASH.DMP", "readme.OLD",
                             "notes.old.txt", ".hidden.old", "keep.txt"})
        writeFile(file(name), "x");
    QVERIFY(QDir(m_dir->path()).mkpath("plugins.old/inner"));
    QVERIFY(QDir(m_dir->path()).mkpath("cache.dmp"));
    // Starting from another folder changes nothing: the program folder is what is cleaned.
    const QString before = QDir::currentPath();
    // The working folder is moved away and then restored, so the cleaner must work from the path
    // it was given.
    QVERIFY(QDir::setCurrent(QDir::tempPath()));
    UpdaterReplacement(*Session::instance(), m_dir->path()).cleanOldFiles();
    QDir::setCurrent(before);

    // QDir::Name without IgnoreCase sorts by character code, so "." comes before upper case and
    // upper case before lower case: "CRASH.DMP" ends up ahead of "CorvaneClient.exe" and
    // "cache.dmp".
    QStringList left = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    QCOMPARE(left, (QStringList{".hidden.old", "CRASH.DMP", "CorvaneClient.exe", "cache.dmp", "keep.txt",
                                "notes.old.txt", "plugins.old", "readme.OLD"}));
    QVERIFY(QFileInfo(file("plugins.old/inner")).isDir());
}

void tst_UpdaterReplacement::updateUpdater_data()
{
    QTest::addColumn<QByteArray>("download");   // null: absent
    QTest::addColumn<QByteArray>("digest");     // null: absent; "=": the download's own MD5
    QTest::addColumn<QString>("outcome");       // the log line after "I updateUpdater"
    QTest::addColumn<bool>("swapped");
    QTest::addColumn<bool>("downloadsKept");

    const QByteArray fresh("new updater program");
    const QByteArray same("=");
    // A swap happens only when both downloads exist and the digest file holds exactly the
    // program's lower-case hex MD5. The downloads are kept only when one of the pair is missing; a
    // mismatch deletes both, and a success consumes both.
    QTest::newRow("nothing downloaded") << QByteArray() << QByteArray() << " updater_exe or updater_dat not exists"
                                        << false << false;
    QTest::newRow("program without digest") << fresh << QByteArray() << " updater_exe or updater_dat not exists"
                                            << false << true;
    QTest::newRow("digest without program") << QByteArray() << md5Of(fresh) << " updater_exe or updater_dat not exists"
                                            << false << true;
    QTest::newRow("matching digest") << fresh << same << " success" << true << false;
    QTest::newRow("another file's digest") << fresh << md5Of("other") << " md5 don't match" << false << false;
    QTest::newRow("digest with a line end") << fresh << md5Of(fresh) + "\n" << " md5 don't match" << false << false;
    QTest::newRow("digest in capitals") << fresh << md5Of(fresh).toUpper() << " md5 don't match" << false << false;
    QTest::newRow("empty digest") << fresh << QByteArray("") << " md5 don't match" << false << false;
    // An empty program matches the MD5 of empty input, so it is swapped in like any other program.
    QTest::newRow("empty program, its digest") << QByteArray("") << same << " success" << true << false;
}

void tst_UpdaterReplacement::updateUpdater()
{
    QFETCH(QByteArray, download);
    QFETCH(QByteArray, digest);
    QFETCH(QString, outcome);
    QFETCH(bool, swapped);
    QFETCH(bool, downloadsKept);

    if (!download.isNull())
        writeFile(file("CVNUPDATEREXE"), download);
    if (!digest.isNull())
        writeFile(file("CVNUPDATERDAT"), digest == "=" ? md5Of(download) : digest);
    // The stale temporary copy must be gone after a successful swap and untouched otherwise.
    writeFile(file("CorvaneClient.exe.tmp"), "left by an earlier swap");

    LogCapture log;
    UpdaterReplacement(*Session::instance(), m_dir->path()).updateUpdater();
    QCOMPARE(log.lines(), (QStringList{"I updateUpdater", "I updateUpdater" + outcome}));
    // killUpdaterProcess appears in the journal only on the swap path.
    QCOMPARE(sessionCalls(), swapped ? QStringList{"killUpdaterProcess"} : QStringList());
    QCOMPARE(readFile(file("CorvaneClient.exe")), swapped ? download : m_oldUpdater);
    QVERIFY(QFileInfo(file("CorvaneClient.exe")).isExecutable());
    QCOMPARE(QFile::exists(file("CorvaneClient.exe.tmp")), !swapped);
    QCOMPARE(QFile::exists(file("CVNUPDATEREXE")), downloadsKept && !download.isNull());
    QCOMPARE(QFile::exists(file("CVNUPDATERDAT")), downloadsKept && !digest.isNull());
    // updateUpdater starts no updater on success or refusal; only failedSwap's recovery restarts
    // one.
    QVERIFY(runningFrom(file("CorvaneClient.exe")).isEmpty());
}

void tst_UpdaterReplacement::failedSwap_data()
{
    QTest::addColumn<QStringList>("failing");    // renames that fail, as "from>to" file names
    QTest::addColumn<QStringList>("errors");     // error lines after "I updateUpdater"
    QTest::addColumn<bool>("boxConfirmed");
    QTest::addColumn<bool>("quitting");         // the program's end has begun
    QTest::addColumn<bool>("restarted");

    const QString ending = "I updateUpdater the program is ending, the updater is not started again";
    // When the first rename fails, the old updater stays in place. When the second fails, it is
    // renamed back. When both fail, the updater is lost and a box is shown. In the first two cases
    // the updater is restarted unless the program is quitting.
    QTest::newRow("running updater not moved")
        << QStringList{"CorvaneClient.exe>CorvaneClient.exe.tmp"} << QStringList{"I updateUpdater failed to rename updater"}
        << false << false << true;
    QTest::newRow("running updater not moved, program ending")
        << QStringList{"CorvaneClient.exe>CorvaneClient.exe.tmp"}
        << QStringList{"I updateUpdater failed to rename updater", ending} << false << true << false;
    QTest::newRow("download not moved, old one put back")
        << QStringList{"CVNUPDATEREXE>CorvaneClient.exe"} << QStringList{"E 更新失败, 将原先的改名后的exe又改回来"}
        << false << false << true;
    QTest::newRow("download not moved, old one put back, program ending")
        << QStringList{"CVNUPDATEREXE>CorvaneClient.exe"} << QStringList{"E 更新失败, 将原先的改名后的exe又改回来", ending}
        << false << true << false;
    QTest::newRow("neither, box answered with the cross")
        << QStringList{"CVNUPDATEREXE>CorvaneClient.exe", "CorvaneClient.exe.tmp>CorvaneClient.exe"}
        << QStringList{"E 更新失败, 将原先的改名后的exe又改回来", "E 这下真的完犊子了"} << false << false << false;
    QTest::newRow("neither, box confirmed")
        << QStringList{"CVNUPDATEREXE>CorvaneClient.exe", "CorvaneClient.exe.tmp>CorvaneClient.exe"}
        << QStringList{"E 更新失败, 将原先的改名后的exe又改回来", "E 这下真的完犊子了"} << true << false << false;
}

void tst_UpdaterReplacement::failedSwap()
{
    QFETCH(QStringList, failing);
    QFETCH(QStringList, errors);
    QFETCH(bool, boxConfirmed);
    QFETCH(bool, quitting);
    QFETCH(bool, restarted);

    const QByteArray fresh("new updater program");
    // Valid downloads with their matching digest, so only the injected renames can stop the swap.
    writeFile(file("CVNUPDATEREXE"), fresh);
    writeFile(file("CVNUPDATERDAT"), md5Of(fresh));

    QStringList boxes;
    // Records each box as "title | message", then answers it with the confirm button or the close
    // cross, according to the row.
    MessageBoxExCus::setObserver([&](MessageBoxExCus* box) {
        boxes << box->findChild<QLabel*>("labTitle")->text() + " | " + box->findChild<QLabel*>("labMessage")->text();
        box->findChild<QPushButton*>(boxConfirmed ? "btnSure" : "btnClose")->click();
    });

    UpdaterReplacement replacement(*Session::instance(), m_dir->path());
    // Renames are failed by file-name pair alone; every other pair goes through QFile::rename.
    replacement.setRename([&](const QString& from, const QString& to) {
        if (failing.contains(QFileInfo(from).fileName() + ">" + QFileInfo(to).fileName()))
            return false;
        return QFile::rename(from, to);
    });
    replacement.setQuitting([quitting] { return quitting; });
    LogCapture log;
    replacement.updateUpdater();

    QCOMPARE(log.lines(), QStringList{"I updateUpdater"} + errors);
    // The kill request is made in every row, because each row reaches the swap.
    QCOMPARE(sessionCalls(), QStringList{"killUpdaterProcess"});
    const bool lost = errors.contains("E 这下真的完犊子了");
    QCOMPARE(boxes, lost ? QStringList{"柯梵 | 柯梵在更新时出现异常, 请到官网下载最新版本的客户端, 否则您将无法再次启动柯梵"}
                         : QStringList());
    // The website URL reaches openedUrl only when the box is confirmed.
    QCOMPARE(m_opened, boxConfirmed ? QList<QUrl>{QUrl(CORVANE_WEBSITE_URL)} : QList<QUrl>());
    // A lost updater leaves no file, which readFile turns into an empty array; otherwise the old
    // bytes are back.
    QCOMPARE(readFile(file("CorvaneClient.exe")), lost ? QByteArray() : m_oldUpdater);
    // The downloads stay for the next start.
    QCOMPARE(readFile(file("CVNUPDATEREXE")), fresh);
    QVERIFY(QFile::exists(file("CVNUPDATERDAT")));
    // Waits up to the hang cap for exactly one process running from the restored updater; cleanup
    // then kills it.
    if (restarted)
        QTRY_COMPARE_WITH_TIMEOUT(runningFrom(file("CorvaneClient.exe")).size(), 1, testwaits::kHangCapMs);
    else
        QVERIFY(runningFrom(file("CorvaneClient.exe")).isEmpty());
}

QTEST_MAIN(tst_UpdaterReplacement)
#include "tst_UpdaterReplacement.moc"
