// The web-socket server for the client's web pages: loopback only, a port of the system's
// choosing, the model conversion request, and pages from elsewhere refused.

#include "CorvaneWebSocketRPC.h"
#include "TestWaits.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QWebSocket>
#include <QtTest>

using testwaits::kHangCapMs;

// Every case runs against the one process-wide server that instance() returns, and each opens its
// own client socket to it.
class tst_CorvaneWebSocketRPC final : public QObject
{
    Q_OBJECT

private slots:
    void listensOnLoopbackAtAChosenPort();
    void requests_data();
    void requests();
    void origins_data();
    void origins();
    void foreignPageCannotConnect();

private:
    // The address is built from the live port on each call, because the system picks that port
    // when the server starts listening.
    QUrl url() const
    {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(CorvaneWebSocketRPC::instance()->serverPort()));
    }
};

// ok() reports that the server came up. A second instance() call must return the same object, so
// every case shares one port.
void tst_CorvaneWebSocketRPC::listensOnLoopbackAtAChosenPort()
{
    CorvaneWebSocketRPC* rpc = CorvaneWebSocketRPC::instance();
    QVERIFY(rpc->ok());
    QVERIFY(rpc->serverPort() != 0);
    QCOMPARE(CorvaneWebSocketRPC::instance(), rpc);
}

// Each row sends one text frame and expects exactly one JSON reply whose ok field matches the row.
// It also counts the mxzh emissions the frame caused, and only the model conversion method emits
// one.
void tst_CorvaneWebSocketRPC::requests_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("conversions");

    QTest::newRow("model conversion") << R"({"method":"mxzh"})" << true << 1;
    QTest::newRow("ping") << R"({"method":"ping"})" << true << 0;
    QTest::newRow("unknown method") << R"({"method":"format"})" << false << 0;
    QTest::newRow("not JSON") << "mxzh" << false << 0;
}

void tst_CorvaneWebSocketRPC::requests()
{
    QFETCH(QString, message);
    QFETCH(bool, ok);
    QFETCH(int, conversions);

    QSignalSpy mxzh(CorvaneWebSocketRPC::instance(), &CorvaneWebSocketRPC::mxzh);
    // The constructor argument is the origin the client announces. A local page's origin is
    // allowed, so the connection is accepted.
    QWebSocket page(QStringLiteral("file://"));
    QSignalSpy replies(&page, &QWebSocket::textMessageReceived);
    page.open(url());
    QTRY_COMPARE_WITH_TIMEOUT(page.state(), QAbstractSocket::ConnectedState, kHangCapMs);
    page.sendTextMessage(message);
    // Each row expects a reply, even for text that is not JSON. Waiting for that reply before
    // counting mxzh means the request has been fully handled.
    QTRY_COMPARE_WITH_TIMEOUT(replies.count(), 1, kHangCapMs);
    const QJsonObject reply = QJsonDocument::fromJson(replies.at(0).at(0).toString().toUtf8()).object();
    QCOMPARE(reply.value("ok").toBool(), ok);
    QCOMPARE(mxzh.count(), conversions);
}

// These origins pass: none, a local file, opaque, resource, and loopback or localhost over http or
// https. A host that only begins with the loopback address, or a loopback address under another
// scheme, is refused.
void tst_CorvaneWebSocketRPC::origins_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("none") << "" << true;
    QTest::newRow("local page") << "file://" << true;
    QTest::newRow("opaque") << "null" << true;
    QTest::newRow("resource") << "qrc://" << true;
    QTest::newRow("loopback") << "http://127.0.0.1:8080" << true;
    QTest::newRow("localhost") << "https://localhost" << true;
    QTest::newRow("other site") << "https://evil.example" << false;
    QTest::newRow("look-alike host") << "http://127.0.0.1.evil.example" << false;
    QTest::newRow("other scheme") << "ftp://127.0.0.1" << false;
}

void tst_CorvaneWebSocketRPC::origins()
{
    QFETCH(QString, origin);
    QFETCH(bool, allowed);
    QCOMPARE(CorvaneWebSocketRPC::isAllowedOrigin(origin), allowed);
}

// A refused origin must end in a closed or never-opened socket. The frame sent afterwards has
// nowhere to go, and the short wait gives any late delivery time to reach the spy.
void tst_CorvaneWebSocketRPC::foreignPageCannotConnect()
{
    QSignalSpy mxzh(CorvaneWebSocketRPC::instance(), &CorvaneWebSocketRPC::mxzh);
    QWebSocket page(QStringLiteral("https://evil.example"));
    QSignalSpy closed(&page, &QWebSocket::disconnected);
    page.open(url());
    QTRY_VERIFY_WITH_TIMEOUT(closed.count() >= 1 || page.state() == QAbstractSocket::UnconnectedState, kHangCapMs);
    QVERIFY(page.state() != QAbstractSocket::ConnectedState);
    page.sendTextMessage(R"({"method":"mxzh"})");
    QTest::qWait(50);
    QCOMPARE(mxzh.count(), 0);
}

QTEST_GUILESS_MAIN(tst_CorvaneWebSocketRPC)
#include "tst_CorvaneWebSocketRPC.moc"
