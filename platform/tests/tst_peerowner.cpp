#include "TestWaits.h"
#include "peerowner.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

const char *const kTitles =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One row as the kernel prints it (little-endian words), for the peer's socket.
QByteArray row(const QByteArray &localHex, const QByteArray &remoteHex, uint uid, qulonglong inode)
{
    return "   0: " + localHex + " " + remoteHex + " 01 00000000:00000000 00:00000000 00000000 " +
           QByteArray::number(uid) + "        0 " + QByteArray::number(inode) + " 1 0000000000000000 20 4 30 10 -1\n";
}

} // namespace

class TestPeerOwner final : public QObject
{
    Q_OBJECT

private slots:
    void tables_data()
    {
        QTest::addColumn<QByteArray>("tcp");
        QTest::addColumn<QByteArray>("tcp6");
        QTest::addColumn<int>("result");

        // Peer 127.0.0.1:40000 (0x9C40) talking to the server 127.0.0.1:8080 (0x1F90).
        const QByteArray peer4 = "0100007F:9C40", server4 = "0100007F:1F90";
        const QByteArray peer6 = "0000000000000000FFFF00000100007F:9C40";
        const QByteArray server6 = "0000000000000000FFFF00000100007F:1F90";
        const uint self = geteuid();
        const uint other = self + 1;
        using R = PeerOwner::Result;

        QTest::newRow("own socket") << row(peer4, server4, self, 1234) << QByteArray() << int(R::SameUser);
        QTest::newRow("another user's") << row(peer4, server4, other, 1234) << QByteArray() << int(R::OtherUser);
        QTest::newRow("server's end is not the peer")
            << row(server4, peer4, self, 1234) + row(peer4, server4, other, 99) << QByteArray() << int(R::OtherUser);
        QTest::newRow("dual-stack peer in tcp6") << QByteArray() << row(peer6, server6, other, 7) << int(R::OtherUser);
        QTest::newRow("closed by its process") << row(peer4, server4, 0, 0) << QByteArray() << int(R::Unknown);
        QTest::newRow("orphan keeps its owner") << row(peer4, server4, other, 0) << QByteArray() << int(R::OtherUser);
        QTest::newRow("other port") << row("0100007F:9C41", server4, self, 1) << QByteArray() << int(R::Unknown);
        QTest::newRow("malformed rows")
            << QByteArray("garbage\n   0: 0100007F 0100007F:1F90 01\n") + row("XX00007F:9C40", server4, self, 1)
            << QByteArray() << int(R::Unknown);
        QTest::newRow("no tables") << QByteArray("-") << QByteArray("-") << int(R::Unknown);
    }

    void tables()
    {
        QFETCH(QByteArray, tcp);
        QFETCH(QByteArray, tcp6);
        QFETCH(int, result);

        QTemporaryDir dir;
        for (const auto &[name, rows] : {std::pair{"tcp", tcp}, std::pair{"tcp6", tcp6}}) {
            if (rows == "-")
                continue;
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(kTitles + rows);
        }
        const ProcPeerOwner owner(dir.path());
        QCOMPARE(int(owner.check(TcpEndpoint::fromIPv4(0x7f000001, 40000), TcpEndpoint::fromIPv4(0x7f000001, 8080))),
                 result);
    }

    void liveConnections_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("IPv4") << "127.0.0.1";
        QTest::newRow("IPv6") << "::1";
    }

    // The kernel's own tables: our socket is ours; once closed, its owner can no longer be read.
    void liveConnections()
    {
        QFETCH(QString, address);

        QTcpServer server;
        if (!server.listen(QHostAddress(address), 0))
            QSKIP("no such loopback address here");
        QTcpSocket client;
        client.connectToHost(QHostAddress(address), server.serverPort());
        QVERIFY(client.waitForConnected(testwaits::kHangCapMs));
        QVERIFY(server.waitForNewConnection(testwaits::kHangCapMs));
        QTcpSocket *accepted = server.nextPendingConnection();
        QVERIFY(accepted);
        TcpEndpoint peer, local;
        QVERIFY(TcpEndpoint::ofSocket(accepted->socketDescriptor(), true, peer));
        QVERIFY(TcpEndpoint::ofSocket(accepted->socketDescriptor(), false, local));
        QCOMPARE(peer.port, client.localPort());

        const ProcPeerOwner owner;
        QCOMPARE(owner.check(accepted->socketDescriptor()), PeerOwner::Result::SameUser);
        // Seen from the client's side, the server's socket is ours too.
        QCOMPARE(owner.check(client.socketDescriptor()), PeerOwner::Result::SameUser);

        // Once the peer's socket is gone, nobody can be named as its owner.
        client.abort();
        QVERIFY(QTest::qWaitFor([&] { return owner.check(peer, local) != PeerOwner::Result::SameUser; }, testwaits::kHangCapMs));
        QCOMPARE(owner.check(peer, local), PeerOwner::Result::Unknown);
    }
};

QTEST_GUILESS_MAIN(TestPeerOwner)
#include "tst_peerowner.moc"
