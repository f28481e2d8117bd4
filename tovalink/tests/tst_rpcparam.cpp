/*
 * Checks RpcParam's text encoding, its decoding of well-formed and malformed values, and the round
 * trip through the user's settings file. It then runs the TESTHOST program to confirm that the
 * value names a live server's port while that program runs and is empty once it ends.
 */
#include "rpcparam.h"
#include "tovalinkframe.h"
#include "TestWaits.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QtTest>

using testwaits::kHangCapMs;

class TestRpcParam final : public QObject
{
    Q_OBJECT

private slots:
    void decodePort_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("port");

        QTest::newRow("as published") << RpcParam::encode(53211) << 53211;
        QTest::newRow("highest port") << RpcParam::encode(65535) << 65535;
        QTest::newRow("first run of digits") << QByteArray("x12y345z").toBase64() << 12;
        QTest::newRow("no digits") << QByteArray("RPC[]RPC").toBase64() << 0;
        QTest::newRow("empty") << QByteArray() << 0;
        // 70000 is above 65535, and the 21-digit run cannot fit even 64 bits; both must decode to
        // 0 rather than to a truncated or wrapped port.
        QTest::newRow("not a port") << QByteArray("RPC[70000]RPC").toBase64() << 0;
        QTest::newRow("absurdly long") << QByteArray("RPC[123456789012345678901]RPC").toBase64() << 0;
    }

    void decodePort()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, port);
        QCOMPARE(int(RpcParam::decodePort(value)), port);
    }

    void encodeIsBase64OfTheMarkedPort()
    {
        QCOMPARE(QByteArray::fromBase64(RpcParam::encode(8)), QByteArray("RPC[8]RPC"));
    }

    void publishWritesTheUsersSettings()
    {
        QVERIFY(RpcParam::publish(4242));
        QCOMPARE(int(RpcParam::readPort()), 4242);
        // Where the plug-in and a second copy look for it.
        const QString path = QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) + "/Brisol/Corvane.conf";
        QSettings file(path, QSettings::IniFormat);
        QCOMPARE(file.value("Corvane/RPC_PARAM").toByteArray(), RpcParam::encode(4242));

        QVERIFY(RpcParam::clear());
        QCOMPARE(RpcParam::read(), QByteArray());
        QCOMPARE(int(RpcParam::readPort()), 0);
    }

    // The value lives exactly as long as a server does: published on start, emptied at exit.
    void hostProcessPublishesAndClears()
    {
        // Cleared first, so the value read below can only have come from the host.
        RpcParam::clear();
        QProcess host;
        // The host's stderr goes to the test's own, leaving its stdout to carry the port line
        // alone.
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start(TESTHOST, QStringList());
        QVERIFY(host.waitForStarted());
        QVERIFY(host.waitForReadyRead(kHangCapMs));
        const int port = host.readLine().trimmed().toInt();
        QVERIFY(port > 0);
        QCOMPARE(QByteArray::fromBase64(RpcParam::read()), QStringLiteral("RPC[%1]RPC").arg(port).toUtf8());

        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, RpcParam::readPort());
        QVERIFY(socket.waitForConnected(kHangCapMs));
        socket.write(TovalinkFrame::encode(QByteArray("{\"cmd\":1}")));
        QByteArray reply;
        // 10 is the frame header and 39 the length of the login reply payload for user 7.
        while (reply.size() < 10 + 39 && socket.waitForReadyRead(kHangCapMs))
            reply += socket.readAll();
        QCOMPARE(reply, TovalinkFrame::encode(QByteArray("{\"is_login\":true,\"ok\":true,\"user_id\":7}")));

        // Closing the host's stdin makes its read return 0 and its event loop quit. The host never
        // calls clear itself, so an empty value afterwards shows that the server emptied it as the
        // program ended.
        host.closeWriteChannel();
        QVERIFY(host.waitForFinished(kHangCapMs));
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.exitCode(), 0);
        QCOMPARE(RpcParam::read(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestRpcParam)
#include "tst_rpcparam.moc"
