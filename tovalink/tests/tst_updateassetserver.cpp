#include "updateassetserver.h"
#include "TestWaits.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

using testwaits::kHangCapMs;

// The server writes what arrived to the debug output on every read; counting those lines tells
// the test when a read has been handled, without waiting on the clock.
int g_reads = 0;
QtMessageHandler g_previous = nullptr;

void countReads(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg && !message.startsWith(QStringLiteral("更新资产")))
        ++g_reads;
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

class TestUpdateAssetServer final : public QObject
{
    Q_OBJECT

    UpdateAssetServer *server() const { return UpdateAssetServer::instance(); }

    QTcpSocket *connectPeer()
    {
        auto *socket = new QTcpSocket(this);
        socket->connectToHost(QHostAddress::LocalHost, server()->serverPort());
        socket->waitForConnected(kHangCapMs);
        return socket;
    }

    // Sends and waits until the server has read it.
    bool send(QTcpSocket *socket, const QByteArray &bytes)
    {
        const int before = g_reads;
        socket->write(bytes);
        socket->flush();
        return QTest::qWaitFor([before] { return g_reads > before; }, kHangCapMs);
    }

    int m_triggers = 0;

private slots:
    void initTestCase()
    {
        g_previous = qInstallMessageHandler(countReads);
        connect(server(), &UpdateAssetServer::sglUpdateAsset, this, [this] { ++m_triggers; });
        server()->start(0);
        QVERIFY(server()->serverPort() != 0);
    }

    void init() { m_triggers = 0; }

    void triggersFromTheTenthByteOn()
    {
        QTcpSocket *peer = connectPeer();
        QVERIFY(send(peer, "123456789"));
        QCOMPARE(m_triggers, 0);
        QVERIFY(send(peer, "0"));
        QCOMPARE(m_triggers, 1);
        QVERIFY(send(peer, "x"));
        QCOMPARE(m_triggers, 2);
        QVERIFY(send(peer, "a longer message"));
        QCOMPARE(m_triggers, 3);
    }

    void tenBytesAtOnceTriggerOnce()
    {
        QTcpSocket *peer = connectPeer();
        QVERIFY(send(peer, "0123456789"));
        QCOMPARE(m_triggers, 1);
    }

    void connectionsCountApart()
    {
        QTcpSocket *first = connectPeer();
        QTcpSocket *second = connectPeer();
        QVERIFY(send(first, "12345"));
        QVERIFY(send(second, "12345"));
        QCOMPARE(m_triggers, 0);
        QVERIFY(send(first, "67890"));
        QCOMPARE(m_triggers, 1);
    }

    void busyPortReportsStartError()
    {
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
        const quint16 ownPort = server()->serverPort();
        server()->stop();

        QAbstractSocket::SocketError code = QAbstractSocket::UnknownSocketError;
        QString text;
        connect(server(), &UpdateAssetServer::startError, this,
                [&](QAbstractSocket::SocketError c, const QString &t) { code = c; text = t; });
        server()->start(squatter.serverPort());
        disconnect(server(), &UpdateAssetServer::startError, this, nullptr);
        QCOMPARE(code, QAbstractSocket::AddressInUseError);
        QVERIFY(!text.isEmpty());
        QCOMPARE(int(server()->serverPort()), 0);

        server()->start(ownPort);
        QCOMPARE(server()->serverPort(), ownPort);
    }

    void stopKeepsArmedConnections()
    {
        QTcpSocket *armed = connectPeer();
        QVERIFY(send(armed, "0123456789"));
        const quint16 oldPort = server()->serverPort();
        int stopped = 0;
        connect(server(), &UpdateAssetServer::stopped, this, [&stopped] { ++stopped; });
        server()->stop();
        disconnect(server(), &UpdateAssetServer::stopped, this, nullptr);
        QCOMPARE(stopped, 1);

        QVERIFY(send(armed, "!"));
        QCOMPARE(m_triggers, 2);

        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, oldPort);
        QVERIFY(!late.waitForConnected(kHangCapMs)); // refused at once
        QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);
    }
};

QTEST_GUILESS_MAIN(TestUpdateAssetServer)
#include "tst_updateassetserver.moc"
