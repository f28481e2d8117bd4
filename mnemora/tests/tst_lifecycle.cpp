#include "DatabaseFiles.h"

#include <QtTest>

using namespace dbtest;

class TestLifecycle final : public QObject
{
    Q_OBJECT

private slots:
    void concurrentFirstCallsShareOneWorker();
    void openFailureReachesEveryFirstCaller();
    void shutDownRunsQueuedOperations();
    void workerMakesNothingAfterStart();
    void notifierLogsWithoutApplication();
};

void TestLifecycle::concurrentFirstCallsShareOneWorker()
{
    QTemporaryDir dir;
    const ProbeResult r = probe({QStringLiteral("race")}, dir.path());
    QVERIFY2(r.exited(0), qPrintable(r.report()));
    QCOMPARE(r.out.count(QStringLiteral("instance: ok")), 2);
    QVERIFY2(r.out.contains(QStringLiteral("same: yes")), qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("new threads: 1\n")), qPrintable(r.out));
    QVERIFY(QFileInfo(databaseFile(dir.path())).isFile());
}

void TestLifecycle::openFailureReachesEveryFirstCaller()
{
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(databaseFile(dir.path())));   // a folder where the file belongs
    const ProbeResult r = probe({QStringLiteral("race")}, dir.path());
    QVERIFY2(r.exited(3), qPrintable(r.report()));
    QCOMPARE(r.out.count(QStringLiteral("error: ")), 2);
    QVERIFY2(r.out.contains(QStringLiteral("error: unable to open database file")), qPrintable(r.out));
}

void TestLifecycle::shutDownRunsQueuedOperations()
{
    QTemporaryDir dir;
    const int count = 200;
    const ProbeResult r = probe({QStringLiteral("drain"), QString::number(count)}, dir.path());
    QVERIFY2(r.exited(0), qPrintable(r.report()));
    // Still queued when main returned, and every one ran to its callback afterwards.
    QVERIFY(r.out.indexOf(QStringLiteral("returning")) < r.out.indexOf(QStringLiteral("done 0\n")));
    QCOMPARE(r.out.count(QStringLiteral("done ")), count);
    QVERIFY2(r.out.endsWith(QStringLiteral("login saved\n")), qPrintable(r.report()));
    QVERIFY2(!r.out.contains(QStringLiteral("error")), qPrintable(r.report()));
    const QString file = databaseFile(dir.path());
    QCOMPARE(sqlite(file, QStringLiteral("select count(*) from download_history_v1")), QString::number(count));
    // The password sealed during the exit, as any other.
    QCOMPARE(sqlite(file, QStringLiteral("select login_id, substr(password, 1, 5) from login_v1")),
             QStringLiteral("last|cvp1:"));
}

// What a library makes on first use it destroys at exit before anything older: whatever the
// worker first uses after instance() returned would be gone when the exit runs the queue dry.
// Timing decides whether that crashes, so count instead.
void TestLifecycle::workerMakesNothingAfterStart()
{
    QTemporaryDir dir;
    const ProbeResult r = probe({QStringLiteral("late")}, dir.path());
    QVERIFY2(r.exited(0), qPrintable(r.report()));
    QVERIFY2(r.out.contains(QStringLiteral("failed write: no such table")), qPrintable(r.report()));
    QVERIFY2(r.out.contains(QStringLiteral("late exit handlers: 0\n")), qPrintable(r.report()));
}

void TestLifecycle::notifierLogsWithoutApplication()
{
    const ProbeResult r = probe({QStringLiteral("notify")}, QString());
    QVERIFY2(r.exited(0), qPrintable(r.report()));
    QVERIFY2(r.out.contains(QStringLiteral("logged: database error [insert]: no such table")), qPrintable(r.out));
}

QTEST_GUILESS_MAIN(TestLifecycle)
#include "tst_lifecycle.moc"
