// The reporter as a process: it ends with exit code 0 on every road, only after its last
// post has been answered or given up, and never hangs on a silent service.
#include "FalterboxSettings.h"
#include "ReportTestSupport.h"
#include "TestWaits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <memory>

using Behaviour = TestHttpServer::Behaviour;
using namespace std::chrono_literals;

class TestProgram final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void endsWithExitCodeZero_data();
    void endsWithExitCodeZero();

private:
    std::unique_ptr<ReportFolders> folders_;
    std::unique_ptr<TestHttpServer> server_;
};

void TestProgram::init()
{
    folders_ = std::make_unique<ReportFolders>();
    QVERIFY(folders_->isValid());
    server_ = std::make_unique<TestHttpServer>();
    QVERIFY(server_->listen());
    FalterboxSettings::setServiceAddress(QStringLiteral("http://127.0.0.1:%1").arg(server_->port()));
    FalterboxSettings::setRequestTimeout(1s);
}

void TestProgram::cleanup()
{
    server_.reset();
    folders_.reset();
}

void TestProgram::endsWithExitCodeZero_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("dumps");        // how many of the known dumps lie in the working folder
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("clientStarted");

    const int ok = int(Behaviour::Status);
    QTest::newRow("OK with every box") << QStringList{"ok", "卡住了"} << 2 << ok << 2 << true;
    QTest::newRow("OK, the service never answers") << QStringList{"ok"} << 2 << int(Behaviour::Silent) << 2 << true;
    QTest::newRow("OK, the service fails") << QStringList{"ok", "--no-restart"} << 3 << ok << 3 << false;
    QTest::newRow("OK without sending") << QStringList{"ok", "--no-send"} << 2 << ok << 0 << true;
    QTest::newRow("OK, no dump") << QStringList{"ok", "--no-restart"} << 0 << ok << 0 << false;
    QTest::newRow("close while sending") << QStringList{"close"} << 1 << ok << 1 << false;
    QTest::newRow("close without sending") << QStringList{"close", "--no-send"} << 2 << ok << 0 << false;
}

void TestProgram::endsWithExitCodeZero()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, dumps);
    QFETCH(int, behaviour);
    QFETCH(int, requests);
    QFETCH(bool, clientStarted);

    const bool fails = QByteArray(QTest::currentDataTag()) == "OK, the service fails";
    // A silent service is given up after the time-out, long enough for a starved sending thread to
    // get its request out; one that answers is never cut short on a loaded machine.
    const bool silent = behaviour == int(Behaviour::Silent);
    FalterboxSettings::setRequestTimeout(silent ? std::chrono::milliseconds(2s) : testwaits::kHangCap);
    server_->setRoute("/api/crash/report", {"answer", Behaviour(behaviour), fails ? 503 : 200});
    for (int i = 0; i < dumps; ++i)
        QVERIFY(!folders_->writeDump(QStringList{"Ostrel.dmp", "Corvane.dmp", "CorvaneSystemTrayIcon.dmp"}[i]).isNull());
    QVERIFY(folders_->installStandIn(QStringLiteral("CorvaneSystemTrayIcon")));
    const QString host = QDir(folders_->programDir()).filePath(QStringLiteral("falterbox_host"));
    QVERIFY(QFile::copy(QStringLiteral(FALTERBOX_HOST), host));

    QProcess reporter;
    reporter.setProgram(host);
    reporter.setArguments(arguments);
    reporter.setWorkingDirectory(folders_->workDir());
    // The copy lies away from the program folder that its relative library path names.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(CORVANE_PROGRAM_DIR));
    reporter.setProcessEnvironment(environment);
    reporter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reporter.start();
    QVERIFY(reporter.waitForStarted());
    // The program must end on its own: each silent post is given up after its time-out.
    QTRY_VERIFY_WITH_TIMEOUT(reporter.state() == QProcess::NotRunning, testwaits::kHangCapMs);
    QCOMPARE(reporter.exitStatus(), QProcess::NormalExit);
    QCOMPARE(reporter.exitCode(), 0);
    QCOMPARE(server_->requests().size(), requests);
    const QString clientLog = QDir(folders_->programDir()).filePath(QStringLiteral("started.log"));
    if (clientStarted)
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(clientLog), testwaits::kHangCapMs);
    else
        QVERIFY(!QFile::exists(clientLog));
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
