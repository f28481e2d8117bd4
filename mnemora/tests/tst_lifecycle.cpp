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
    void notifierLogsWithoutApplication();
};

void TestLifecycle::concurrentFirstCallsShareOneWorker()
{
    QTemporaryDir dir;
    const ProbeResult r = probe({QStringLiteral("race")}, dir.path());
    QCOMPARE(r.exitCode, 0);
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
    QCOMPARE(r.exitCode, 3);
    QCOMPARE(r.out.count(QStringLiteral("error: ")), 2);
    QVERIFY2(r.out.contains(QStringLiteral("error: unable to open database file")), qPrintable(r.out));
}

void TestLifecycle::shutDownRunsQueuedOperations()
{
    QTemporaryDir dir;
    const int count = 200;
    const ProbeResult r = probe({QStringLiteral("drain"), QString::number(count)}, dir.path());
    QCOMPARE(r.exitCode, 0);
    // Still queued when main returned, and every one ran to its callback afterwards.
    QVERIFY(r.out.indexOf(QStringLiteral("returning")) < r.out.indexOf(QStringLiteral("done 0\n")));
    QCOMPARE(r.out.count(QStringLiteral("done ")), count);
    QVERIFY(!r.out.contains(QStringLiteral("error")));
    QCOMPARE(sqlite(databaseFile(dir.path()), QStringLiteral("select count(*) from download_history_v1")),
             QString::number(count));
}

void TestLifecycle::notifierLogsWithoutApplication()
{
    const ProbeResult r = probe({QStringLiteral("notify")}, QString());
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("logged: database error [insert]: no such table")), qPrintable(r.out));
}

QTEST_GUILESS_MAIN(TestLifecycle)
#include "tst_lifecycle.moc"
