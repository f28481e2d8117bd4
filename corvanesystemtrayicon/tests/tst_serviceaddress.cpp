// The service's addresses from the user's settings, the pages opened through them, and the
// result-by-e-mail request as a local server receives it.
#include "DesktopShell.h"
#include "ResultMailRequest.h"
#include "ServiceUrl.h"
#include "TestWaits.h"

#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

// The local HTTP server of the utility library's tests, built in here with its moc output.
#include "TestHttpServer.h"

namespace {

// What a form decoder on the service makes of a body: "+" is a space, then percent-decoding.
QList<QPair<QString, QString>> decodeForm(const QByteArray& body)
{
    // Each '&'-separated piece becomes one name/value pair. For example, "a+b=c%26d" gives ("a b",
    // "c&d"). An empty body still gives one pair of empty strings.
    QList<QPair<QString, QString>> fields;
    for (const QByteArray& pair : body.split('&')) {
        // With no '=', eq is -1. Both left(-1) and mid(0) then return the whole piece, so it
        // becomes both the name and the value.
        const int eq = pair.indexOf('=');
        // The part is taken by value, so replace only changes the copy. '+' becomes a space before
        // percent-decoding, so "%2B" survives as a literal '+'.
        auto decode = [](QByteArray part) { return QString::fromUtf8(QByteArray::fromPercentEncoding(part.replace('+', ' '))); };
        fields << qMakePair(decode(pair.left(eq)), decode(pair.mid(eq + 1)));
    }
    return fields;
}

} // namespace

// Every case runs against shell_, a fake desktop shell that records what would have been opened,
// and builds its settings files in dir_.
class tst_ServiceAddress : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // The shell is installed first, then reset by assignment. This drops the requests and the
        // failing flag left by the previous case.
        DesktopShell::setCurrent(&shell_);
        shell_ = FakeDesktopShell();
        QVERIFY(dir_.isValid());
    }
    // Unsets the shell so that no later code reaches the member once the case is over.
    void cleanup() { DesktopShell::setCurrent(nullptr); }

    void defaultsWithoutSettings()
    {
        QSettings store(dir_.filePath("empty.ini"), QSettings::IniFormat);
        const ServiceUrl service(store);
        // With no keys in the store, the built-in site address is used, and the given path is
        // appended to it.
        QCOMPARE(service.sitePage("/index/index/activity").toString(), QString("https://www.corvane.com/index/index/activity"));
        // The API endpoint defaults to plain http on port 8081.
        QCOMPARE(service.apiEndpoint(ResultMailRequest::kPath).port(), 8081);
        QCOMPARE(service.apiEndpoint(ResultMailRequest::kPath).scheme(), QString("http"));
        const QUrlQuery chat(service.customerChat());
        QCOMPARE(chat.queryItemValue("_type"), QString("wpa"));
        QCOMPARE(chat.queryItemValue("qidian"), QString("true"));
        QCOMPARE(service.customerChat().scheme(), QString("https"));
    }

    void addressesFromSettings_data()
    {
        QTest::addColumn<QString>("setting");
        // An empty expected value means the setting must be refused and no page opened.
        QTest::addColumn<QString>("expected"); // empty: refused

        QTest::newRow("https host") << "https://site.example.test" << "https://site.example.test/member/passport/toPage";
        // Only the scheme, host and port of the setting are kept; its own path and query are
        // replaced.
        QTest::newRow("http host and port, path of the setting dropped") << "http://127.0.0.1:8080/old/path?x=1"
                                                                          << "http://127.0.0.1:8080/member/passport/toPage";
        QTest::newRow("scheme in capitals") << "HTTPS://site.example.test" << "https://site.example.test/member/passport/toPage";
        QTest::newRow("file") << "file:///etc" << "";
        QTest::newRow("javascript") << "javascript:alert(1)" << "";
        QTest::newRow("no scheme") << "site.example.test" << "";
        QTest::newRow("empty") << "" << "";
    }
    void addressesFromSettings()
    {
        QFETCH(QString, setting);
        QFETCH(QString, expected);
        QSettings store(dir_.filePath("site.ini"), QSettings::IniFormat);
        store.setValue(ServiceUrl::kSiteKey, setting);
        const ServiceUrl service(store);
        const QUrl page = service.sitePage("/member/passport/toPage");
        // An invalid URL compares as an empty string, so refused settings match the empty expected
        // value.
        QCOMPARE(page.isValid() ? page.toString() : QString(), expected);

        // openSitePage reports success only for a usable address. The shell then records exactly
        // one "url " request carrying the full page address.
        QCOMPARE(service.openSitePage("/member/passport/toPage"), !expected.isEmpty());
        QCOMPARE(shell_.requests, expected.isEmpty() ? QStringList() : QStringList{"url " + expected});
    }

    void apiPort_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("expected");
        QTest::newRow("port of its own") << "http://api.example.test:8081" << "http://api.example.test:8081/p";
        // A setting without a port gets 8081 filled in. A setting with its own port keeps it,
        // whatever the scheme.
        QTest::newRow("no port: the API's") << "http://api.example.test" << "http://api.example.test:8081/p";
        QTest::newRow("another port") << "https://api.example.test:9443" << "https://api.example.test:9443/p";
    }
    void apiPort()
    {
        QFETCH(QString, setting);
        QFETCH(QString, expected);
        QSettings store(dir_.filePath("port.ini"), QSettings::IniFormat);
        store.setValue(ServiceUrl::kApiKey, setting);
        QCOMPARE(ServiceUrl(store).apiEndpoint("/p").toString(), expected);
    }

    void queryValuesArePercentEncoded()
    {
        QSettings store(dir_.filePath("empty.ini"), QSettings::IniFormat);
        const QUrl page = ServiceUrl(store).sitePage("/member/passport/auth",
            {{"redirect", "/member/activity"}, {"uid", "42"}, {"token", "a+b/c=d&e f中"}});
        const QByteArray encoded = page.toEncoded();
        // Every reserved character in the value is escaped, including '+' as %2B and the space as
        // %20. The last character goes out as its UTF-8 bytes.
        QVERIFY2(encoded.contains("token=a%2Bb%2Fc%3Dd%26e%20f%E4%B8%AD"), encoded);
        // Parameters keep the order they were given in, and plain values such as 42 are left
        // unescaped.
        QVERIFY2(encoded.contains("?redirect=%2Fmember%2Factivity&uid=42&"), encoded);
        const QList<QPair<QString, QString>> decoded = decodeForm(page.query(QUrl::FullyEncoded).toLatin1());
        // value(2) is the third pair, the token. A form decoder that treats '+' as a space must
        // still get the original text back.
        QCOMPARE(decoded.value(2).second, QString("a+b/c=d&e f中"));
    }

    void linksFromTheServiceOnlyWhenWeb_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://www.example.test/notice?id=3" << true;
        // Leading and trailing spaces, and a space inside the path, do not stop an http link from
        // opening.
        QTest::newRow("http, surrounding spaces") << "  http://www.example.test/a b " << true;
        QTest::newRow("file") << "file:///home/user/.ssh/id_rsa" << false;
        QTest::newRow("program") << "/usr/bin/xterm" << false;
        QTest::newRow("other scheme") << "smb://host/share" << false;
        QTest::newRow("empty") << "" << false;
    }
    void linksFromTheServiceOnlyWhenWeb()
    {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        QCOMPARE(ServiceUrl::openLink(link), opened);
        // A refused link never reaches the shell.
        QCOMPARE(shell_.requests.size(), opened ? 1 : 0);
    }

    void browserFailureIsReported()
    {
        // The fake shell refuses to open anything, and openLink passes that refusal on as false.
        shell_.failing = true;
        QVERIFY(!ServiceUrl::openLink("https://www.example.test/"));
    }

    void mailRequestOnTheWire()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        // The route answers with a JSON success body and status 200.
        server.setRoute(ResultMailRequest::kPath, {"{\"result\":\"success\"}", TestHttpServer::Behaviour::Serve, 200});
        QSettings store(dir_.filePath("api.ini"), QSettings::IniFormat);
        // The API key points at the local server's base address, so the request goes there.
        store.setValue(ServiceUrl::kApiKey, server.url(QString()).toString());

        ResultMailRequest request;
        // The id is too large for 32 bits; it must arrive as its full decimal digits.
        request.userId = 1234567890123LL;
        // The order numbers contain '&', '=' and '+'. They are joined with a comma into one field,
        // which must still decode unchanged.
        request.orderNos = QStringList{"A-1&x=2", "B+3"};
        request.email = " a+tag@example.test ";
        request.sessionKey = "k=v&w+z/==";

        QObject sender;
        QNetworkReply* finished = nullptr;
        QByteArray body;
        QNetworkReply* reply = request.send(&sender, [&](QNetworkReply* r) {
            finished = r;
            body = r->readAll();
        }, ServiceUrl(store));
        QVERIFY(reply);
        // The reply hangs two levels below sender, so Qt's parent ownership deletes it along with
        // sender.
        QCOMPARE(reply->parent()->parent(), &sender);
        QTRY_VERIFY_WITH_TIMEOUT(finished, testwaits::kHangCapMs);
        QCOMPARE(finished, reply);
        QCOMPARE(body, QByteArray("{\"result\":\"success\"}"));
        // logReply accepts the success body sent by the route.
        QVERIFY(ResultMailRequest::logReply(finished));

        QCOMPARE(server.requests().size(), 1);
        const TestHttpServer::Request seen = server.requests().first();
        QCOMPARE(seen.method, QByteArray("POST"));
        QCOMPARE(seen.path, QByteArray("/api/client/v1/sendResultToEmail.v2"));
        QCOMPARE(seen.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
        // The fields are compared in order. The e-mail keeps its surrounding spaces, and the
        // session key keeps its '=', '&', '+' and '/'.
        const QList<QPair<QString, QString>> expected = {
            {"userId", "1234567890123"}, {"taskMapping", "A-1&x=2,B+3"},
            {"email", " a+tag@example.test "}, {"sessionKey", "k=v&w+z/=="}};
        QCOMPARE(decodeForm(seen.body), expected);
    }

    void mailRequestNetworkFailure()
    {
        // A port that was free a moment ago: nothing listens there any more.
        quint16 closedPort = 0;
        {
            // The probe closes its socket when it leaves the block, so the port it held is left
            // with nothing listening.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closedPort = probe.serverPort();
        }
        QSettings store(dir_.filePath("down.ini"), QSettings::IniFormat);
        store.setValue(ServiceUrl::kApiKey, QString("http://127.0.0.1:%1").arg(closedPort));
        QObject sender;
        bool ok = true;
        bool done = false;
        // send still returns a reply. The connection failure only shows up in the callback, where
        // logReply returns false.
        QVERIFY(ResultMailRequest().send(&sender, [&](QNetworkReply* r) {
            ok = ResultMailRequest::logReply(r);
            done = true;
        }, ServiceUrl(store)));
        QTRY_VERIFY_WITH_TIMEOUT(done, testwaits::kHangCapMs);
        QVERIFY(!ok);
    }

    void mailRequestRefusesNonWebApi()
    {
        QSettings store(dir_.filePath("ftp.ini"), QSettings::IniFormat);
        store.setValue(ServiceUrl::kApiKey, "ftp://api.example.test:8081");
        QObject sender;
        // A non-web API address makes send return null before any request is made, and nothing is
        // left under sender.
        QVERIFY(!ResultMailRequest().send(&sender, {}, ServiceUrl(store)));
        QVERIFY(sender.children().isEmpty());
    }

private:
    FakeDesktopShell shell_;
    // The temporary folder for each case's settings files; QTemporaryDir removes it on
    // destruction.
    QTemporaryDir dir_;
};

// Runs with a QCoreApplication only, since no widgets are used.
QTEST_GUILESS_MAIN(tst_ServiceAddress)
#include "tst_serviceaddress.moc"
