// The upload sequence against a recording HTTP server on loopback: what each request carries,
// the order, the time-out, and that no dump is ever touched.
#include "DumpUploader.h"
#include "FalterboxSettings.h"
#include "ReportTestSupport.h"
#include "TestWaits.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using Behaviour = TestHttpServer::Behaviour;
using namespace std::chrono_literals;

namespace {

const QString kOstrel = QStringLiteral("Ostrel.dmp");
const QString kCorvane = QStringLiteral("Corvane.dmp");
const QString kTray = QStringLiteral("CorvaneSystemTrayIcon.dmp");
const QStringList kFieldOrder = {"exe_path", "version", "md5", "feedback", "dmp"};
// Caps a hang only: as a wait it never slows a passing test, as a request time-out it must not
// cut a slow upload on a loaded machine.
using testwaits::kHangCap;

QString programOf(const QString& dump)
{
    return dump.left(dump.size() - 4);
}

QByteArray md5Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestDumpUpload final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sendsEveryDumpInOrder_data();
    void sendsEveryDumpInOrder();
    void failingServiceDoesNotStopTheSequence_data();
    void failingServiceDoesNotStopTheSequence();
    void skipsDumpsItCannotRead_data();
    void skipsDumpsItCannotRead();
    void startsOnlyOnce();
    void refusedAddressSendsNothing();
    void programOfDump_data();
    void programOfDump();
    void serviceUrl_data();
    void serviceUrl();
    void settingsStore();

private:
    std::unique_ptr<DumpUploader> makeUploader(const QString& feedback = {},
                                               std::chrono::milliseconds timeout = kHangCap);
    // The dumps' contents by name, for the files written.
    QHash<QString, QByteArray> writeDumps(const QStringList& names, int firstSize = 3000);

    std::unique_ptr<ReportFolders> folders_;
    std::unique_ptr<TestHttpServer> server_;
    QString address_;
};

void TestDumpUpload::init()
{
    folders_ = std::make_unique<ReportFolders>();
    QVERIFY(folders_->isValid());
    server_ = std::make_unique<TestHttpServer>();
    QVERIFY(server_->listen());
    server_->setRoute("/api/crash/report", {"{\"ok\":true}", Behaviour::Status, 200});
    address_ = QStringLiteral("http://127.0.0.1:%1").arg(server_->port());
}

void TestDumpUpload::cleanup()
{
    server_.reset();
    folders_.reset();
}

std::unique_ptr<DumpUploader> TestDumpUpload::makeUploader(const QString& feedback, std::chrono::milliseconds timeout)
{
    DumpUploader::Setup setup;
    setup.programDir = folders_->programDir();
    setup.workDir = folders_->workDir();
    setup.requestTimeout = timeout;
    setup.feedback = [feedback] { return feedback; };
    FalterboxSettings::serviceUrl(address_, QStringLiteral("/api/crash/report"), {}, setup.reportUrl);
    return std::make_unique<DumpUploader>(std::move(setup));
}

QHash<QString, QByteArray> TestDumpUpload::writeDumps(const QStringList& names, int firstSize)
{
    QHash<QString, QByteArray> contents;
    int size = firstSize;
    for (const QString& name : names) {
        contents.insert(name, folders_->writeDump(name, size));
        size += firstSize > 0 ? 1000 : 0;
    }
    return contents;
}

void TestDumpUpload::sendsEveryDumpInOrder_data()
{
    QTest::addColumn<QStringList>("dumps");
    QTest::addColumn<QStringList>("programs"); // programs with a version beside the reporter
    QTest::addColumn<QString>("feedback");
    QTest::addColumn<int>("size"); // of the first dump; each further one is 1000 bytes larger

    QTest::newRow("only the client's dump") << QStringList{kTray} << QStringList{} << QString() << 3000;
    QTest::newRow("two dumps, one program present")
        << QStringList{kTray, kCorvane} << QStringList{"Corvane"} << QStringLiteral("it froze while packing") << 3000;
    QTest::newRow("all three, Chinese feedback")
        << QStringList{kCorvane, kTray, kOstrel} << QStringList{"Ostrel", "Corvane", "CorvaneSystemTrayIcon"}
        << QStringLiteral("渲染时客户端崩溃了") << 3000;
    QTest::newRow("large dump") << QStringList{kCorvane} << QStringList{} << QStringLiteral("x") << 24 * 1024 * 1024;
    QTest::newRow("empty dumps") << QStringList{kOstrel, kTray} << QStringList{} << QString() << 0;
    QTest::newRow("no dump") << QStringList{} << QStringList{"Corvane"} << QStringLiteral("x") << 3000;
}

void TestDumpUpload::sendsEveryDumpInOrder()
{
    QFETCH(QStringList, dumps);
    QFETCH(QStringList, programs);
    QFETCH(QString, feedback);
    QFETCH(int, size);

    const QHash<QString, QByteArray> contents = writeDumps(dumps, size);
    for (const QString& program : programs)
        QVERIFY(folders_->installStandIn(program));

    LogRecorder log;
    auto uploader = makeUploader(feedback);
    QSignalSpy finished(uploader.get(), &DumpUploader::sglFinished);
    uploader->startDumpUpload();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, testwaits::kHangCapMs);

    QStringList expectedOrder;
    for (const QString& name : DumpUploader::knownDumps()) {
        if (dumps.contains(name))
            expectedOrder << name;
    }
    const QVector<ReportRequest> requests = reportRequests(*server_);
    QCOMPARE(requests.size(), expectedOrder.size());
    int missingPrograms = 0;
    for (int i = 0; i < requests.size(); ++i) {
        const QString& dump = expectedOrder.at(i);
        const ReportRequest& request = requests.at(i);
        QCOMPARE(server_->requests().at(i).method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/api/crash/report"));
        QCOMPARE(request.names, kFieldOrder);
        for (int part = 0; part < 4; ++part) {
            QCOMPARE(request.parts.at(part).headers,
                     QList<QByteArray>{"Content-Disposition: form-data; name=\"" + kFieldOrder.at(part).toUtf8() + '"'});
        }
        QCOMPARE(request.parts.at(4).headers, (QList<QByteArray>{"Content-Type: application/octet-stream",
                                                                 "Content-Disposition: form-data; name=\"dmp\""}));
        QCOMPARE(QString::fromUtf8(request.text("exe_path")), folders_->programDir() + '/' + programOf(dump));
        const bool hasProgram = programs.contains(programOf(dump));
        missingPrograms += hasProgram ? 0 : 1;
        QCOMPARE(request.text("version"), hasProgram ? QByteArray(kStandInVersion) : QByteArray());
        QCOMPARE(request.text("md5"), md5Hex(contents.value(dump)));
        QCOMPARE(request.text("feedback"), feedback.toUtf8());
        QVERIFY(request.text("dmp") == contents.value(dump));
    }
    QCOMPARE(log.count(QStringLiteral("Utils::getEXEVersion error")), missingPrograms);
    QCOMPARE(log.count(QStringLiteral("upload dmp file error:")), 0);

    // The reporter never removes or changes a dump; a later run sends them again.
    for (const QString& name : dumps)
        QVERIFY(readFile(QDir(folders_->workDir()).filePath(name)) == contents.value(name));
}

void TestDumpUpload::failingServiceDoesNotStopTheSequence_data()
{
    QTest::addColumn<int>("behaviour"); // -1: nothing listens on the port
    QTest::addColumn<QString>("errorName");
    QTest::addColumn<QString>("bodyInLog");

    QTest::newRow("500") << int(Behaviour::Status) << "InternalServerError" << "storage is full";
    QTest::newRow("never answers") << int(Behaviour::Silent) << "OperationCanceledError" << QString();
    QTest::newRow("stalls half-way") << int(Behaviour::Stall) << "OperationCanceledError" << QString();
    QTest::newRow("connection refused") << -1 << "ConnectionRefusedError" << QString();
}

void TestDumpUpload::failingServiceDoesNotStopTheSequence()
{
    QFETCH(int, behaviour);
    QFETCH(QString, errorName);
    QFETCH(QString, bodyInLog);

    // A silent or stalling service is given up after the time-out, which these rows are about; it
    // is long enough for a starved sending thread to get its request out. Elsewhere it only caps.
    const bool givenUp = behaviour == int(Behaviour::Silent) || behaviour == int(Behaviour::Stall);
    const std::chrono::milliseconds timeout = givenUp ? 2000ms : kHangCap;
    if (behaviour < 0) {
        const quint16 port = server_->port();
        server_.reset();
        server_ = std::make_unique<TestHttpServer>();
        address_ = QStringLiteral("http://127.0.0.1:%1").arg(port);
    } else {
        server_->setRoute("/api/crash/report",
                          {bodyInLog.isEmpty() ? QByteArray("partial answer") : bodyInLog.toUtf8(),
                           Behaviour(behaviour), 500});
    }
    const QHash<QString, QByteArray> contents = writeDumps(DumpUploader::knownDumps());

    LogRecorder log;
    auto uploader = makeUploader(QStringLiteral("feedback"), timeout);
    QSignalSpy finished(uploader.get(), &DumpUploader::sglFinished);
    // Requests never overlap: each one leaves only once the one before was given up, and so
    // finds the failures before it logged.
    QVector<int> failuresBefore;
    connect(server_.get(), &TestHttpServer::requestRecorded, uploader.get(),
            [&] { failuresBefore << log.count(QStringLiteral("upload dmp file error:")); });
    QElapsedTimer clock;
    qint64 finishedAfter = 0;
    connect(uploader.get(), &DumpUploader::sglFinished, [&] { finishedAfter = clock.elapsed(); });
    clock.start();
    uploader->startDumpUpload();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, testwaits::kHangCapMs);

    QCOMPARE(failuresBefore, behaviour < 0 ? QVector<int>{} : (QVector<int>{0, 1, 2}));
    // Each request waited out its time-out, whose coarse timer may fire up to 5 % early; the
    // clock is read late, never early.
    if (givenUp)
        QVERIFY2(finishedAfter >= 3 * timeout.count() * 95 / 100, qPrintable(QString::number(finishedAfter)));
    const QVector<ReportRequest> requests = reportRequests(*server_);
    for (int i = 0; i < requests.size(); ++i)
        QCOMPARE(QString::fromUtf8(requests[i].text("exe_path")).section('/', -1), programOf(DumpUploader::knownDumps()[i]));

    const QString expectedLine = QStringLiteral("upload dmp file error: ") + errorName;
    QCOMPARE(log.count(QStringLiteral("upload dmp file error:")), 3);
    QCOMPARE(log.count(expectedLine), 3);
    if (!bodyInLog.isEmpty())
        QVERIFY2(log.lines().contains(expectedLine + ' ' + bodyInLog), qPrintable(log.lines().join('\n')));

    for (auto it = contents.cbegin(); it != contents.cend(); ++it)
        QVERIFY(readFile(QDir(folders_->workDir()).filePath(it.key())) == it.value());
}

void TestDumpUpload::skipsDumpsItCannotRead_data()
{
    QTest::addColumn<QString>("trouble");
    QTest::newRow("removed after the start") << "removed";
    QTest::newRow("exists but cannot be read") << "unreadable";
    QTest::newRow("link to nothing") << "dangling";
}

void TestDumpUpload::skipsDumpsItCannotRead()
{
    QFETCH(QString, trouble);

    const QHash<QString, QByteArray> contents = writeDumps({kOstrel, kTray});
    const QString corvane = QDir(folders_->workDir()).filePath(kCorvane);
    if (trouble == "removed")
        folders_->writeDump(kCorvane);
    else if (trouble == "unreadable")
        QVERIFY(QDir().mkpath(corvane)); // a folder of that name: it exists, but opens for no reading
    else
        QVERIFY(QFile::link(folders_->path("nowhere.dmp"), corvane));

    LogRecorder log;
    auto uploader = makeUploader();
    QSignalSpy finished(uploader.get(), &DumpUploader::sglFinished);
    uploader->startDumpUpload();
    if (trouble == "removed")
        QVERIFY(QFile::remove(corvane)); // Ostrel's request is under way; Corvane's turn is still to come
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, testwaits::kHangCapMs);

    const QVector<ReportRequest> requests = reportRequests(*server_);
    QCOMPARE(requests.size(), 2);
    QVERIFY(requests[0].text("dmp") == contents.value(kOstrel));
    QVERIFY(requests[1].text("dmp") == contents.value(kTray));
    QCOMPARE(log.count(QStringLiteral("upload dmp file error:")), 0);
}

void TestDumpUpload::startsOnlyOnce()
{
    writeDumps({kTray});
    auto uploader = makeUploader();
    QSignalSpy finished(uploader.get(), &DumpUploader::sglFinished);
    uploader->startDumpUpload();
    uploader->startDumpUpload();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, testwaits::kHangCapMs);
    uploader->startDumpUpload();
    QTest::qWait(50);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(server_->requests().size(), 1);
}

void TestDumpUpload::refusedAddressSendsNothing()
{
    writeDumps({kTray});
    address_ = QStringLiteral("ftp://127.0.0.1:%1").arg(server_->port());
    LogRecorder log;
    auto uploader = makeUploader();
    QSignalSpy finished(uploader.get(), &DumpUploader::sglFinished);
    uploader->startDumpUpload();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(log.count(QStringLiteral("crash report address refused")), 1);
    QTest::qWait(50);
    QCOMPARE(server_->requests().size(), 0);
    QVERIFY(QFile::exists(QDir(folders_->workDir()).filePath(kTray)));
}

void TestDumpUpload::programOfDump_data()
{
    QTest::addColumn<QString>("dump");
    QTest::addColumn<QString>("program"); // empty: no program belongs to the name

    QTest::newRow("Ostrel") << kOstrel << "Ostrel";
    QTest::newRow("Corvane") << kCorvane << "Corvane";
    QTest::newRow("client") << kTray << "CorvaneSystemTrayIcon";
    QTest::newRow("letter case differs") << "corvane.dmp" << QString();
    QTest::newRow("unknown dump") << "Other.dmp" << QString();
    QTest::newRow("empty name") << QString() << QString();
}

void TestDumpUpload::programOfDump()
{
    QFETCH(QString, dump);
    QFETCH(QString, program);

    QVERIFY(folders_->installStandIn(QStringLiteral("Corvane")));
    auto uploader = makeUploader();
    const QString expectedPath = program.isEmpty() ? QString() : folders_->programDir() + '/' + program;
    QCOMPARE(uploader->exePathForDump(dump), expectedPath);

    LogRecorder log;
    const QString version = uploader->exeVersionForDump(dump);
    QCOMPARE(version, program == "Corvane" ? QString(kStandInVersion) : QString());
    QCOMPARE(log.count(QStringLiteral("Utils::getEXEVersion error")), version.isEmpty() ? 1 : 0);
}

void TestDumpUpload::serviceUrl_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected"); // empty: refused

    QTest::newRow("http host") << "http://crash.example.com" << "http://crash.example.com/api/crash/report?a=1";
    QTest::newRow("https with port") << "https://crash.example.com:8443" << "https://crash.example.com:8443/api/crash/report?a=1";
    QTest::newRow("trailing slash") << "http://127.0.0.1:9/" << "http://127.0.0.1:9/api/crash/report?a=1";
    QTest::newRow("upper-case scheme") << "HTTP://crash.example.com" << "http://crash.example.com/api/crash/report?a=1";
    QTest::newRow("ftp") << "ftp://crash.example.com" << QString();
    QTest::newRow("file") << "file:///etc/passwd" << QString();
    QTest::newRow("no scheme") << "crash.example.com" << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("user info") << "http://user:secret@crash.example.com" << QString();
    QTest::newRow("path of its own") << "http://crash.example.com/other" << QString();
    QTest::newRow("query of its own") << "http://crash.example.com?x=1" << QString();
}

void TestDumpUpload::serviceUrl()
{
    QFETCH(QString, address);
    QFETCH(QString, expected);

    QUrl url(QStringLiteral("http://untouched"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("a"), QStringLiteral("1"));
    const bool ok = FalterboxSettings::serviceUrl(address, QStringLiteral("/api/crash/report"), query, url);
    QCOMPARE(ok, !expected.isEmpty());
    QCOMPARE(url.toString(), expected.isEmpty() ? QStringLiteral("http://untouched") : expected);
}

void TestDumpUpload::settingsStore()
{
    // Each test has a configuration folder of its own, so the store starts empty.
    QUrl url;
    QVERIFY(FalterboxSettings::serviceUrl(FalterboxSettings::serviceAddress(), QStringLiteral("/x"), {}, url));
    QCOMPARE(FalterboxSettings::requestTimeout(), FalterboxSettings::kDefaultRequestTimeout);

    FalterboxSettings::setServiceAddress(address_);
    QCOMPARE(FalterboxSettings::serviceAddress(), address_);

    const struct
    {
        QVariant stored;
        std::chrono::milliseconds expected;
    } timeouts[] = {
        {QVariant(5000), 5000ms},
        {QVariant(999), FalterboxSettings::kDefaultRequestTimeout}, // 0 would mean no time-out at all
        {QVariant(-1), FalterboxSettings::kDefaultRequestTimeout},
        {QVariant(QStringLiteral("soon")), FalterboxSettings::kDefaultRequestTimeout},
    };
    for (const auto& row : timeouts) {
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Brisol"), QStringLiteral("Falterbox"))
            .setValue(QStringLiteral("RequestTimeoutMs"), row.stored);
        QCOMPARE(FalterboxSettings::requestTimeout(), row.expected);
    }
    FalterboxSettings::setRequestTimeout(2500ms);
    QCOMPARE(FalterboxSettings::requestTimeout(), 2500ms);
}

QTEST_GUILESS_MAIN(TestDumpUpload)
#include "tst_dumpupload.moc"
