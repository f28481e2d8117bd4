/*
 * Tests a crash guard by running a crash scenario script inside a fresh process namespace, with a
 * chosen crash mode, program, two updater copies and optional earlier copies, then reading the
 * script's "key value" output lines. initTestCase picks a working unshare form and copies a
 * waiting peer under two names that differ only in case, and runScenario depends on both. Most
 * tests expect exit status 253, the mixed-case updater ended and the lower-case one still running.
 * They then check the dump file and logs that the crash leaves behind.
 */
#include "TestWaits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <unistd.h>

// Each crash runs in a process namespace of its own: the crash path ends the first updater it
// finds, and other tests on the machine run updater stand-ins of their own.
class tst_CrashGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void crashWritesDumpEndsUpdaterAndExits_data();
    void crashWritesDumpEndsUpdaterAndExits();
    void otherThreadsTakeTheDefaultWay();
    void unwritableDumpStillEndsUpdaterAndExits_data();
    void unwritableDumpStillEndsUpdaterAndExits();
    void desktopProgramOnSignal();
    void onlyThisUsersUpdaterOfThisFolder_data();
    void onlyThisUsersUpdaterOfThisFolder();

private:
    // Parsed report of one scenario run; status stays -1 and the strings stay empty when the run
    // times out or never reports them.
    struct Outcome
    {
        int status = -1;
        QString upper;
        QString lower;
        // One entry per output key that begins with "earlier", in the order the script prints
        // them.
        QStringList earlier;
    };
    // An empty updater selects the mixed-case copy in m_programs; the lower-case copy is always
    // passed as well.
    Outcome runScenario(const QString& folder, const QString& mode, const QString& program = CRASH_PEER,
                        const QString& updater = QString(), const QStringList& earlier = QStringList());
    static QByteArray readAll(const QString& path);

    // The unshare command and flags that passed the probe; it stays empty when none passed, and
    // then every test is skipped.
    QStringList m_isolation;
    // Holds the two updater copies for the whole test case, so they outlive each scenario.
    QTemporaryDir m_programs;
};

void tst_CrashGuard::initTestCase()
{
    // The plain PID namespace is tried first, then the form with -r, which also maps the caller to
    // root in a user namespace and so can work without privileges; --mount-proc makes /proc show
    // only the namespace's processes.
    for (const QStringList& candidate : {QStringList{"unshare", "-pf", "--mount-proc"},
                                          QStringList{"unshare", "-rpf", "--mount-proc"}}) {
        QProcess probe;
        // The probe runs "true", so only a normal exit with code 0 proves the namespace can be
        // created.
        probe.start(candidate.first(), candidate.mid(1) << "true");
        if (probe.waitForFinished(testwaits::kHangCapMs) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) {
            m_isolation = candidate;
            break;
        }
    }
    if (m_isolation.isEmpty())
        QSKIP("no process namespace available: a crash would end other tests' updaters");

    QVERIFY(m_programs.isValid());
    // The same binary under two names that differ only in case, so a test can show that the crash
    // path ends only the exact name and leaves the other running.
    QVERIFY(QFile::copy(WAITING_PEER, m_programs.filePath("CorvaneClient.exe")));
    QVERIFY(QFile::copy(WAITING_PEER, m_programs.filePath("corvaneclient.exe")));
    // A plain copy may not keep the execute bit, so owner read, write and execute are set
    // explicitly.
    for (const char* name : {"CorvaneClient.exe", "corvaneclient.exe"})
        QVERIFY(QFile::setPermissions(m_programs.filePath(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

tst_CrashGuard::Outcome tst_CrashGuard::runScenario(const QString& folder, const QString& mode, const QString& program,
                                                    const QString& updater, const QStringList& earlier)
{
    QProcess scenario;
    scenario.setWorkingDirectory(folder);
    scenario.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Arguments reach the script in this order: program, mode, updater, lower-case copy, then any
    // earlier copies.
    scenario.start(m_isolation.first(),
                   m_isolation.mid(1) << "sh" << CRASH_SCENARIO << program << mode
                                      << (updater.isEmpty() ? m_programs.filePath("CorvaneClient.exe") : updater)
                                      << m_programs.filePath("corvaneclient.exe") << earlier);
    Outcome outcome;
    if (!scenario.waitForFinished(3 * testwaits::kHangCapMs)) // the scenario holds three capped waits of its own
        return outcome;
    // Only lines with exactly two space-separated fields count, e.g. "status 253" sets status to
    // 253, while "status 253 x" or a blank line is skipped.
    for (const QByteArray& line : scenario.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 2)
            continue;
        if (parts[0] == "status")
            outcome.status = parts[1].toInt();
        else if (parts[0] == "upper")
            outcome.upper = QString::fromLatin1(parts[1]);
        else if (parts[0] == "lower")
            outcome.lower = QString::fromLatin1(parts[1]);
        else if (parts[0].startsWith("earlier"))
            outcome.earlier << QString::fromLatin1(parts[1]);
    }
    return outcome;
}

QByteArray tst_CrashGuard::readAll(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, so the callers' contains checks fail and
    // print an empty dump.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void tst_CrashGuard::crashWritesDumpEndsUpdaterAndExits_data()
{
    // Each row gives the crash mode, the exact signal line and one more string that the dump must
    // contain; both exception rows report signal 0.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("signalLine");
    QTest::addColumn<QByteArray>("detail");

    QTest::newRow("null write") << "segv" << QByteArray("signal: 11 SIGSEGV") << QByteArray("address: 0x0000000000000000");
    QTest::newRow("past the end of a mapped file") << "bus" << QByteArray("signal: 7 SIGBUS") << QByteArray("address: 0x");
    QTest::newRow("trap instruction") << "ill" << QByteArray("signal: 4 SIGILL") << QByteArray("rip 0x");
    QTest::newRow("division by zero") << "fpe" << QByteArray("signal: 8 SIGFPE") << QByteArray("code: 1");
    QTest::newRow("abort") << "abort" << QByteArray("signal: 6 SIGABRT") << QByteArray("registers:");
    QTest::newRow("kill -SEGV from outside") << "kill-segv" << QByteArray("signal: 11 SIGSEGV") << QByteArray("code: 0");
    QTest::newRow("uncaught exception") << "throw" << QByteArray("signal: 0 uncaught exception")
                                        << QByteArray("reason: scene list out of range");
    QTest::newRow("exception out of the event loop") << "throw-in-loop" << QByteArray("signal: 0 uncaught exception")
                                                     << QByteArray("reason: thrown from a timer");
}

void tst_CrashGuard::crashWritesDumpEndsUpdaterAndExits()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, signalLine);
    QFETCH(QByteArray, detail);

    // The scenario's working folder, where the dump and the log folder are expected to appear.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString dumpPath = folder.filePath("CorvaneSystemTrayIcon.dmp");
    // An earlier dump, readable by everyone: the new one replaces it, mode included.
    {
        QFile old(dumpPath);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("stale dump of an earlier crash\n");
    }
    // ReadOther is set on the stale dump so the later permission check can tell a freshly created
    // owner-only file from the old one kept in place.
    QVERIFY(QFile::setPermissions(dumpPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));

    const Outcome outcome = runScenario(folder.path(), mode);
    QCOMPARE(outcome.status, 253);
    QCOMPARE(outcome.upper, QString("ended"));
    QCOMPARE(outcome.lower, QString("running"));

    // 0x7777 keeps every owner, user, group and other bit, so the dump must have read and write
    // for its owner and nothing else.
    QCOMPARE(QFileInfo(dumpPath).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    const QByteArray dump = readAll(dumpPath);
    QVERIFY2(!dump.contains("stale"), dump.constData());
    QVERIFY2(dump.contains(signalLine + "\n"), dump.constData());
    QVERIFY2(dump.contains(detail), dump.constData());
    // The backtrace header must not be at offset 0, and more than three newlines after it mean
    // several frame lines follow.
    const int backtrace = dump.indexOf("backtrace:\n");
    QVERIFY2(backtrace > 0, dump.constData());
    QVERIFY2(dump.mid(backtrace).count('\n') > 3, dump.constData());
    // A frame that names the crash peer binary shows that the backtrace includes the program's own
    // frames.
    QVERIFY2(dump.contains("tray_crash_peer("), dump.constData());
    // A trailing "end" line shows that the dump was written through to its last line.
    QVERIFY(dump.endsWith("end\n"));

    // Exactly one error log must exist in the log subfolder, and it must record the crash.
    const QStringList errorLogs = QDir(folder.filePath("log")).entryList({"*.ERROR.*"}, QDir::Files);
    QCOMPARE(errorLogs.size(), 1);
    const QByteArray log = readAll(folder.filePath("log/" + errorLogs.first()));
    QVERIFY2(log.contains("] crashed\n"), log.constData());
}

void tst_CrashGuard::otherThreadsTakeTheDefaultWay()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const Outcome outcome = runScenario(folder.path(), "thread-segv");
    // A segfault on a non-main thread is left to the default action, so sh reports 128 + 11 = 139,
    // the updater keeps running and no dump is written.
    QCOMPARE(outcome.status, 128 + SIGSEGV);
    QCOMPARE(outcome.upper, QString("running"));
    QVERIFY(!QFile::exists(folder.filePath("CorvaneSystemTrayIcon.dmp")));
}

void tst_CrashGuard::unwritableDumpStillEndsUpdaterAndExits_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("folderInPlace");
    // A folder in the dump's place cannot be replaced by a file.
    QTest::newRow("folder in the dump's place") << "segv" << true;
    QTest::newRow("dump writer fails") << "segv failing-dump" << false;
}

void tst_CrashGuard::unwritableDumpStillEndsUpdaterAndExits()
{
    QFETCH(QString, mode);
    QFETCH(bool, folderInPlace);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The kept child makes the folder non-empty as well as being in the way.
    if (folderInPlace)
        QVERIFY(QDir(folder.path()).mkpath("CorvaneSystemTrayIcon.dmp/kept"));
    const Outcome outcome = runScenario(folder.path(), mode);
    QCOMPARE(outcome.status, 253);
    QCOMPARE(outcome.upper, QString("ended"));
    QCOMPARE(outcome.lower, QString("running"));
    // In both rows no dump file exists afterwards, and the planted folder is still there when one
    // was made.
    QCOMPARE(QFileInfo(folder.filePath("CorvaneSystemTrayIcon.dmp")).isDir(), folderInPlace);
    QCOMPARE(QFileInfo(folder.filePath("CorvaneSystemTrayIcon.dmp")).isFile(), false);
}

// The desktop program itself, installed in a folder of its own and sent SIGSEGV once it has
// started its updater; its start-up cleaned the folder and authorised itself before.
void tst_CrashGuard::desktopProgramOnSignal()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString bin = QStringLiteral(CORVANE_PROGRAM_DIR);
    const QString programDir = root.filePath("Corvane");
    QVERIFY(QDir().mkpath(programDir + "/Skin/js"));
    for (const char* program : {"CorvaneSystemTrayIcon", "CorvaneClient.exe", "Corvane.exe"})
        QVERIFY(QFile::copy(bin + "/" + program, programDir + "/" + program));
    // Libraries are symlinked next to the copied programs rather than copied.
    for (const QString& library : QDir(bin).entryList({"*.so*"}, QDir::Files))
        QVERIFY(QFile::link(bin + "/" + library, programDir + "/" + library));

    // Leftovers for start-up to clean: the final listing expects readme.old, crash.dmp,
    // Corvane-2019.exe and the update folder gone, while CRASH.DMP and plugins.old remain.
    for (const char* name : {"readme.old", "crash.dmp", "CRASH.DMP", "Corvane-2019.exe"}) {
        QFile file(programDir + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir().mkpath(programDir + "/plugins.old"));
    QVERIFY(QDir().mkpath(programDir + "/update"));
    {
        QFile state(programDir + "/update/update.statu");
        QVERIFY(state.open(QIODevice::WriteOnly));
        state.write("1");
    }
    const QString work = root.filePath("work");
    QVERIFY(QDir().mkpath(work));
    // These variables are set in this test process, and QProcess passes its environment on to the
    // scenario and the program it starts.
    qputenv("CORVANE_SESSION_FIXTURE", CORVANE_SOURCE_DIR "/session/fixtures/demo.json");
    qputenv("CORVANE_PEER_RECORD", QFile::encodeName(work + "/peers.jsonl"));

    // Here the real tray program crashes, and the updater to be ended is the copy installed beside
    // it, not the one in m_programs.
    const Outcome outcome = runScenario(work, "program", programDir + "/CorvaneSystemTrayIcon",
                                        programDir + "/CorvaneClient.exe");
    QCOMPARE(outcome.status, 253);
    QCOMPARE(outcome.upper, QString("ended"));
    QCOMPARE(outcome.lower, QString("running"));

    // The dump lands in the working folder, not in the program folder.
    const QString dumpPath = work + "/CorvaneSystemTrayIcon.dmp";
    QCOMPARE(QFileInfo(dumpPath).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    const QByteArray dump = readAll(dumpPath);
    QVERIFY2(dump.contains("signal: 11 SIGSEGV\n") && dump.contains("backtrace:\n"), dump.constData());

    QByteArray errors;
    QByteArray infos;
    const QDir logs(programDir + "/log");
    for (const QString& name : logs.entryList(QDir::Files)) {
        // The program's own log names use _ERROR_ and _INFO_ markers; a name can match both, and
        // then its text is added to both buffers.
        if (name.contains("_ERROR_"))
            errors += readAll(logs.filePath(name));
        if (name.contains("_INFO_"))
            infos += readAll(logs.filePath(name));
    }
    QVERIFY2(errors.contains("] crashed\n"), errors.constData());
    // The firewall line for Corvane.exe must read disabled exactly twice and enabled exactly once
    // across all info logs.
    QCOMPARE(infos.count("Authorized application Corvane.exe is disabled in the firewall\n"), 2);
    QCOMPARE(infos.count("Authorized application Corvane.exe is now enabled in the firewall.\n"), 1);

    QStringList left = QDir(programDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    // The negative lookahead drops every entry whose name starts with "lib", which removes the
    // library links from the comparison.
    left = left.filter(QRegularExpression("^(?!lib)"));
    // corvane.ini and toolbox.ini: pages of the main window, built with the login window, write their defaults.
    QCOMPARE(left, (QStringList{"CRASH.DMP", "Corvane.exe", "CorvaneClient.exe", "CorvaneSystemTrayIcon", "Skin",
                                "corvane.ini", "log", "plugins.old", "toolbox.ini"}));
}

void tst_CrashGuard::onlyThisUsersUpdaterOfThisFolder_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("otherUser");   // the earlier copy: another user's in the program folder, else ours elsewhere

    // A signal takes the handler's own walk of /proc; an uncaught exception the utility library's.
    QTest::newRow("signal, our copy in another folder") << "segv" << false;
    QTest::newRow("exception, our copy in another folder") << "throw" << false;
    QTest::newRow("signal, another user's copy") << "segv" << true;
    QTest::newRow("exception, another user's copy") << "throw" << true;
}

// An updater of the same name started earlier (so listed first) is left alone: the crash ends
// this user's updater in the program's own folder.
void tst_CrashGuard::onlyThisUsersUpdaterOfThisFolder()
{
    QFETCH(QString, mode);
    QFETCH(bool, otherUser);
    // Starting a process as another user needs root, so the other-user rows are skipped for
    // everyone else.
    if (otherUser && ::getuid() != 0)
        QSKIP("only root can start another user's process");

    QTemporaryDir install;
    QVERIFY(install.isValid());
    const QString bin = QStringLiteral(CORVANE_PROGRAM_DIR);
    const QString peer = install.filePath("tray_crash_peer");
    const QString updater = install.filePath("CorvaneClient.exe");
    // The peer and its updater share one install folder, so the updater that is expected to end
    // sits in the crashing program's own folder.
    QVERIFY(QFile::copy(CRASH_PEER, peer));
    QVERIFY(QFile::copy(WAITING_PEER, updater));
    for (const QString& library : QDir(bin).entryList({"*.so*"}, QDir::Files))
        QVERIFY(QFile::link(bin + "/" + library, install.filePath(library)));

    // For another user, the earlier copy is the same updater path with a ":65534" suffix;
    // otherwise it is this user's copy in m_programs.
    const QString earlier = otherUser ? updater + ":65534" : m_programs.filePath("CorvaneClient.exe");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const Outcome outcome = runScenario(folder.path(), mode, peer, updater, {earlier});
    QCOMPARE(outcome.status, 253);
    QCOMPARE(outcome.upper, QString("ended"));
    QCOMPARE(outcome.lower, QString("running"));
    // Exactly one earlier copy is reported, and it must still be running.
    QCOMPARE(outcome.earlier, QStringList{"running"});
}

QTEST_GUILESS_MAIN(tst_CrashGuard)
#include "tst_CrashGuard.moc"
