/*
 * Tests NetworkUtil's resumable file download, its GET and POST calls and its multipart form
 * posting against a local TestHttpServer, whose per-path routes pick a behaviour such as serving,
 * dropping half-way, stalling or answering a fixed status. init builds a fresh temporary folder
 * and a listening server before each test row. Each test then registers routes, starts one
 * NetworkUtil call and waits, capped at kHangCapMs, for its signal or callback. It then calls
 * settle so a second result would be caught. The assertions compare the reported error code, the
 * file's bytes and the requests the server logged: method, headers, body and Range.
 */
#include "TestHttpServer.h"
#include "utils.h"
#include "TestWaits.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;
using Behaviour = TestHttpServer::Behaviour;

// Q_DECLARE_METATYPE lets these types be QTest data columns, so addColumn and QFETCH can carry
// them.
Q_DECLARE_METATYPE(TestHttpServer::Behaviour)
Q_DECLARE_METATYPE(TestHttpServer::Route)
Q_DECLARE_METATYPE(NetworkUtil::TextFields)

namespace {

using testwaits::kHangCapMs;

// Deterministic body with no short period: i*7 alone repeats every 256 bytes, and the i/251 term
// shifts that. For example, byte 1 is 7 and byte 251 is (1757 + 1) & 0xff = 222. Bytes written at
// a wrong offset therefore never happen to match the source.
QByteArray sourceBytes(int size)
{
    QByteArray bytes;
    bytes.reserve(size);
    for (int i = 0; i < size; ++i)
        bytes.append(static_cast<char>((i * 7 + i / 251) & 0xff));
    return bytes;
}

// Gives an empty array when the file cannot be opened, so a missing file never compares equal to a
// non-empty source.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Truncate drops earlier contents, so writing zero bytes (alreadyHeld 0) leaves an empty file.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// Long enough to see a second result if one were coming.
void settle()
{
    QTest::qWait(100);
}

} // namespace

// QTest runs the private slots as tests; each xxx_data slot supplies the rows for the slot of the
// same name.
class TestHttp final : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void downloadCompletes_data();
    void downloadCompletes();
    void downloadReportsError_data();
    void downloadReportsError();
    void writeFailureIsReported();
    void cancelEndsDownloadAndLaterRequests();

    void getAndPost_data();
    void getAndPost();

    void multipartKeepsCallersOrder_data();
    void multipartKeepsCallersOrder();
    void hiddenTextPart();

private:
    // Replaced by init before every row, so each row starts with its own folder and with a server
    // that has an empty request log.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TestHttpServer> server_;
};

void TestHttp::init()
{
    // Assigning destroys the previous QTemporaryDir, which removes the files the last row left
    // behind.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    server_ = std::make_unique<TestHttpServer>();
    QVERIFY(server_->listen());
}

void TestHttp::downloadCompletes_data()
{
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<int>("alreadyHeld");
    QTest::addColumn<QByteArrayList>("ranges");

    // half is 75000, the offset where a download of the whole 150000 bytes resumes after the
    // server drops it half-way.
    const int half = 150000 / 2;
    QTest::newRow("fresh") << Behaviour::Serve << 0 << QByteArrayList{"bytes=0-"};
    QTest::newRow("resumed") << Behaviour::Serve << 1000 << QByteArrayList{"bytes=1000-"};
    // The file already holds every byte, so the Range starts at the end; the server's 416 answer
    // must still count as a success.
    QTest::newRow("complete, answered 416") << Behaviour::Serve << 150000 << QByteArrayList{"bytes=150000-"};
    QTest::newRow("dropped half-way")
        << Behaviour::DropHalfOnce << 0 << QByteArrayList{"bytes=0-", "bytes=" + QByteArray::number(half) + '-'};
    // Resuming at 1000 and dropping half of the remaining 149000 bytes gives a second Range at
    // 1000 + 74500 = 75500.
    QTest::newRow("resumed and dropped")
        << Behaviour::DropHalfOnce << 1000
        << QByteArrayList{"bytes=1000-", "bytes=" + QByteArray::number(1000 + (150000 - 1000) / 2) + '-'};
    // A short answer to the range must be resumed at the same point as a dropped connection.
    QTest::newRow("range answered short")
        << Behaviour::ShortOnce << 1000
        << QByteArrayList{"bytes=1000-", "bytes=" + QByteArray::number(1000 + (150000 - 1000) / 2) + '-'};
    QTest::newRow("no Content-Length") << Behaviour::NoLength << 0 << QByteArrayList{"bytes=0-"};
    // The server sends the whole body and ignores the Range; the download must still end with the
    // file equal to the source, without asking again.
    QTest::newRow("range ignored") << Behaviour::IgnoreRange << 1000 << QByteArrayList{"bytes=1000-"};
}

// Whatever the server does, the file ends equal to the source and one success is reported.
void TestHttp::downloadCompletes()
{
    QFETCH(Behaviour, behaviour);
    QFETCH(int, alreadyHeld);
    QFETCH(QByteArrayList, ranges);

    const QByteArray source = sourceBytes(150000);
    server_->setRoute("/result.zip", {source, behaviour});
    const QString path = dir_->filePath(QStringLiteral("result.zip"));
    // Seeds the file with the bytes already held; the first Range the rows expect starts at
    // exactly this size.
    writeFile(path, source.left(alreadyHeld));

    QFile file(path);
    // ReadWrite without Truncate keeps the held prefix, which is what the download resumes from.
    QVERIFY(file.open(QIODevice::ReadWrite));
    NetworkUtil http;
    QSignalSpy results(&http, &NetworkUtil::downloadResult);
    // Counts cancel emissions: any cancel during a download that completes is a failure.
    QSignalSpy cancels(&http, &NetworkUtil::cancel);
    http.httpDownloadFile(server_->url(QStringLiteral("/result.zip")), &file);
    QVERIFY(results.wait(kHangCapMs));
    settle();
    file.close();

    QCOMPARE(results.count(), 1);
    // The first signal argument is the error code; 0 means success.
    QCOMPARE(results.at(0).at(0).toInt(), 0);
    QCOMPARE(cancels.count(), 0);
    QVERIFY(readFile(path) == source);
    // When a close overtakes the last read, the network layer sends the same request once
    // more on its own and drops the answer; only the ranges the download itself asked for
    // count, and it never asks for one twice here.
    QByteArrayList asked;
    for (const auto& request : server_->requestsFor("/result.zip")) {
        // A request with no Range header yields an empty value, which would then appear in asked
        // and fail the comparison.
        const QByteArray range = request.headers.value("range");
        if (!asked.contains(range))
            asked << range;
    }
    QCOMPARE(asked, ranges);
}

void TestHttp::downloadReportsError_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<TestHttpServer::Route>("route");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("requests");

    // Three retries after the first request.
    const QByteArray page = "<html>try later</html>";
    // A 404 is reported at once, without retries, so the server sees exactly one request.
    QTest::newRow("404 once") << QByteArray("/missing") << TestHttpServer::Route{} << false
                              << int(QNetworkReply::ContentNotFoundError) << 1;
    // The port is pointed at a listener that is closed before the download starts, so no request
    // reaches the server.
    QTest::newRow("connection refused") << QByteArray("/x") << TestHttpServer::Route{} << true
                                        << int(QNetworkReply::ConnectionRefusedError) << 0;
    // Four requests: the first try plus the three retries set by setDownloadRetryPolicy.
    QTest::newRow("503 every time")
        << QByteArray("/busy") << TestHttpServer::Route{page, Behaviour::Status, 503} << false
        << int(QNetworkReply::ServiceUnavailableError) << 4;
    QTest::newRow("closed every time") << QByteArray("/closed")
                                       << TestHttpServer::Route{page, Behaviour::HeadOnly} << false
                                       << int(QNetworkReply::RemoteHostClosedError) << 4;
    QTest::newRow("another range every time")
        << QByteArray("/wrong") << TestHttpServer::Route{sourceBytes(5000), Behaviour::WrongRange} << false
        << int(QNetworkReply::UnknownContentError) << 4;
    QTest::newRow("empty range every time")
        << QByteArray("/empty") << TestHttpServer::Route{sourceBytes(5000), Behaviour::EmptyRange} << false
        << int(QNetworkReply::RemoteHostClosedError) << 4;
}

// A failed download is reported once, after a bounded number of tries, and leaves the bytes
// already held untouched: no error page and no body at the wrong offset reaches the file.
void TestHttp::downloadReportsError()
{
    QFETCH(QByteArray, path);
    QFETCH(TestHttpServer::Route, route);
    QFETCH(bool, refused);
    QFETCH(int, error);
    QFETCH(int, requests);

    // Rows whose route behaviour is Serve register nothing, so their path stays unknown to the
    // server, which answers 404.
    if (route.behaviour != Behaviour::Serve)
        server_->setRoute(path, route);
    QUrl url = server_->url(QString::fromUtf8(path));
    if (refused) {
        // The listener only reserves a free port; it is destroyed at the end of this block, so
        // connecting to that port is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        url.setPort(closed.serverPort());
    }

    const QString filePath = dir_->filePath(QStringLiteral("partial.bin"));
    const QByteArray held = sourceBytes(5000).left(1200);
    writeFile(filePath, held);
    QFile file(filePath);
    QVERIFY(file.open(QIODevice::ReadWrite));
    NetworkUtil http;
    http.setDownloadRetryPolicy(3, 10ms, 60s); // nothing stalls here: that time-out only caps a hang
    QSignalSpy results(&http, &NetworkUtil::downloadResult);
    http.httpDownloadFile(url, &file);
    QVERIFY(results.wait(kHangCapMs));
    settle();
    file.close();

    QCOMPARE(results.count(), 1);
    QCOMPARE(results.at(0).at(0).toInt(), error);
    // A connection that closes before the head of its answer is read is sent once or twice
    // more by the network layer itself, so each try of the download may reach the server up
    // to three times when the server closes early.
    const int reached = server_->requestsFor(path).size();
    // For HeadOnly, four tries may reach the server up to 4 * 3 = 12 times; every other route must
    // match the count exactly.
    const int most = route.behaviour == Behaviour::HeadOnly ? requests * 3 : requests;
    QVERIFY2(reached >= requests && reached <= most, qPrintable(QString::number(reached)));
    QVERIFY(readFile(filePath) == held);
}

// A full disk must not pass for a finished download.
void TestHttp::writeFailureIsReported()
{
    server_->setRoute("/result.zip", {sourceBytes(100000), Behaviour::Serve});
    // Every write to /dev/full fails, while opening it for writing succeeds.
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly))
        QSKIP("/dev/full cannot be opened here");
    NetworkUtil http;
    QSignalSpy results(&http, &NetworkUtil::downloadResult);
    http.httpDownloadFile(server_->url(QStringLiteral("/result.zip")), &full);
    QVERIFY(results.wait(kHangCapMs));
    settle();
    QCOMPARE(results.count(), 1);
    QVERIFY(results.at(0).at(0).toInt() != 0);
    // A single request shows that a write failure ends the download instead of being retried.
    QCOMPARE(server_->requestsFor("/result.zip").size(), 1);
}

void TestHttp::cancelEndsDownloadAndLaterRequests()
{
    const QByteArray source = sourceBytes(200000);
    // Stall serves part of the body and then sends nothing more, so the request stays open.
    server_->setRoute("/slow.zip", {source, Behaviour::Stall});
    server_->setRoute("/page", {"hello", Behaviour::Serve});
    QFile file(dir_->filePath(QStringLiteral("slow.zip")));
    QVERIFY(file.open(QIODevice::ReadWrite));

    NetworkUtil http;
    QSignalSpy results(&http, &NetworkUtil::downloadResult);
    QSignalSpy cancels(&http, &NetworkUtil::cancel);
    QSignalSpy gets(&http, &NetworkUtil::getResult);
    http.httpDownloadFile(server_->url(QStringLiteral("/slow.zip")), &file);
    // The server sends half and then nothing more: only the cancel can end the request.
    QTRY_VERIFY_WITH_TIMEOUT(file.size() > 0, kHangCapMs);
    http.cancelTask();
    QVERIFY(cancels.wait(kHangCapMs));

    // A request made after cancelTask is also answered with cancel (count 2) and never with
    // getResult, so the cancel still applies to later calls on the same object.
    http.httpGetData(server_->url(QStringLiteral("/page")));
    QTRY_COMPARE_WITH_TIMEOUT(cancels.count(), 2, kHangCapMs);
    settle();
    QCOMPARE(cancels.count(), 2);
    QCOMPARE(results.count(), 0);
    QCOMPARE(gets.count(), 0);
}

void TestHttp::getAndPost_data()
{
    QTest::addColumn<bool>("post");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");

    QTest::newRow("GET") << false << QByteArray("/page") << 0 << QStringLiteral("已下载 ok");
    // The missing path gets the server's own 404 body; the GET result still carries that text
    // alongside the error code.
    QTest::newRow("GET 404 keeps the page") << false << QByteArray("/missing")
                                            << int(QNetworkReply::ContentNotFoundError)
                                            << QStringLiteral("no such path");
    QTest::newRow("POST") << true << QByteArray("/page") << 0 << QStringLiteral("已下载 ok");
}

void TestHttp::getAndPost()
{
    QFETCH(bool, post);
    QFETCH(QByteArray, path);
    QFETCH(int, error);
    QFETCH(QString, text);

    // A non-ASCII body checks that the reply is decoded as UTF-8 into the QString result.
    server_->setRoute("/page", {QStringLiteral("已下载 ok").toUtf8(), Behaviour::Status, 200});
    NetworkUtil http;
    // Listens on postResult or getResult depending on the row, using a member-function pointer.
    QSignalSpy results(&http, post ? &NetworkUtil::postResult : &NetworkUtil::getResult);
    const QUrl url = server_->url(QString::fromUtf8(path));
    const QByteArray sent = "{\"a\":1}";
    if (post)
        http.httpPostData(url, sent);
    else
        http.httpGetData(url);
    QVERIFY(results.wait(kHangCapMs));

    QCOMPARE(results.at(0).at(0).toString(), text);
    QCOMPARE(results.at(0).at(1).toInt(), error);
    const auto requests = server_->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).method, QByteArray(post ? "POST" : "GET"));
    // A GET must send no body; a POST must send exactly the given bytes.
    QCOMPARE(requests.at(0).body, post ? sent : QByteArray());
}

void TestHttp::multipartKeepsCallersOrder_data()
{
    QTest::addColumn<NetworkUtil::TextFields>("fields");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("error");

    QTest::newRow("two fields") << NetworkUtil::TextFields{{"version", "1.0.0.1"}, {"md5", "0123456789abcdef0123456789abcdef"}}
                                << 200 << 0;
    // The feedback value holds CRLF and non-ASCII text, which must reach the server byte for byte
    // inside its part.
    QTest::newRow("crash report") << NetworkUtil::TextFields{{"exe_path", "/opt/corvane/CorvaneSystemTrayIcon"},
                                                             {"version", "1.0.0.1"},
                                                             {"md5", "0123456789abcdef0123456789abcdef"},
                                                             {"feedback", "打开场景时崩溃\r\nline two"}}
                                  << 200 << 0;
    QTest::newRow("server error") << NetworkUtil::TextFields{{"version", "1.0.0.1"}} << 500
                                  << int(QNetworkReply::InternalServerError);
}

// The parts reach the server in the caller's order, the file last and as raw bytes; the
// completion runs once with the server's answer and the file object goes with the request.
void TestHttp::multipartKeepsCallersOrder()
{
    QFETCH(NetworkUtil::TextFields, fields);
    QFETCH(int, status);
    QFETCH(int, error);

    server_->setRoute("/api/crash/report", {"{\"ok\":true}", Behaviour::Status, status});
    const QByteArray dump = sourceBytes(70000);
    writeFile(dir_->filePath(QStringLiteral("a.dmp")), dump);
    auto* file = new QFile(dir_->filePath(QStringLiteral("a.dmp")));
    QVERIFY(file->open(QIODevice::ReadOnly));
    // QPointer becomes null when the QFile is deleted, without owning it.
    QPointer<QFile> watched(file);

    QNetworkAccessManager manager;
    int calls = 0;
    int gotError = -1;
    std::string gotBody;
    // Takes the URL as a std::string, the text fields in order and a list of named file parts. The
    // callback gets the error code and the reply body.
    NetworkUtil::postHttpMultiForm(manager, server_->url(QStringLiteral("/api/crash/report")).toString().toStdString(),
                                   fields, {{"dmp", file}}, [&](int code, const std::string& body) {
                                       ++calls;
                                       gotError = code;
                                       gotBody = body;
                                   });
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kHangCapMs);
    QTRY_VERIFY_WITH_TIMEOUT(watched.isNull(), kHangCapMs);
    settle();
    // Checked again after settle, so a second call of the callback would show up here.
    QCOMPARE(calls, 1);
    QCOMPARE(gotError, error);
    QCOMPARE(gotBody, std::string("{\"ok\":true}"));

    const auto requests = server_->requestsFor("/api/crash/report");
    QCOMPARE(requests.size(), 1);
    const QByteArray contentType = requests.at(0).headers.value("content-type");
    QVERIFY2(contentType.startsWith("multipart/form-data; boundary="), contentType.constData());
    // parseMultipart splits the logged body on the boundary given in the Content-Type header.
    const QVector<FormPart> parts = parseMultipart(contentType, requests.at(0).body);
    QCOMPARE(parts.size(), int(fields.size()) + 1);
    for (int i = 0; i < int(fields.size()); ++i) {
        const auto& [name, value] = fields[std::size_t(i)];
        // Text parts carry exactly one header, a Content-Disposition with the field name, and no
        // Content-Type.
        QCOMPARE(parts[i].headers,
                 QList<QByteArray>{"Content-Disposition: form-data; name=\"" + QByteArray::fromStdString(name) + '"'});
        QCOMPARE(parts[i].body, QByteArray::fromStdString(value));
    }
    const FormPart& filePart = parts.last();
    // The file part's headers come in this order, and its Content-Disposition has no filename.
    QCOMPARE(filePart.headers, (QList<QByteArray>{"Content-Type: application/octet-stream",
                                                  "Content-Disposition: form-data; name=\"dmp\""}));
    QVERIFY(filePart.body == dump);
}

// buildTextPart fills the given QHttpPart and returns it. Passing true puts type="hidden" before
// name, and a non-ASCII name is sent as raw UTF-8.
void TestHttp::hiddenTextPart()
{
    server_->setRoute("/form", {"ok", Behaviour::Status, 200});
    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart hidden;
    QHttpPart shown;
    multiPart->append(NetworkUtil::buildTextPart(hidden, "token", "t", true));
    multiPart->append(NetworkUtil::buildTextPart(shown, "名字", "v", false));
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.post(QNetworkRequest(server_->url(QStringLiteral("/form"))), multiPart);
    // Parenting the multipart to the reply keeps it alive until the upload finishes, and then
    // frees it together with the reply.
    multiPart->setParent(reply);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(kHangCapMs));
    reply->deleteLater();

    const auto request = server_->requests().value(0);
    const QVector<FormPart> parts = parseMultipart(request.headers.value("content-type"), request.body);
    QCOMPARE(parts.size(), 2);
    QCOMPARE(parts[0].headers.value(0), QByteArray("Content-Disposition: form-data; type=\"hidden\"; name=\"token\""));
    QCOMPARE(parts[1].headers.value(0), QStringLiteral("Content-Disposition: form-data; name=\"名字\"").toUtf8());
}

// Uses a QCoreApplication with no GUI, which is enough for networking and signal spies.
QTEST_GUILESS_MAIN(TestHttp)
#include "tst_http.moc"
