#include "updateassetserver.h"
#include "Crowd.h"
#include "peerowner.h"
#include "TestWaits.h"

#include <QDir>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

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

    // The peers of the cases before are closed, and the server has seen them go.
    bool peersBeforeAreGone()
    {
        qDeleteAll(findChildren<QTcpSocket *>());
        return Crowd::turnUntil([this] { return server()->connectionCount() == 0; });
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

    // The user's own connections are bounded: once every place is taken, a newcomer gets the
    // place of a connection idle long enough, or none.
    void ownConnectionsAreBounded_data()
    {
        QTest::addColumn<int>("idleMs");
        QTest::addColumn<bool>("oldestMakesWay");
        QTest::newRow("none idle: the newcomer is refused") << kHangCapMs << false;
        QTest::newRow("all idle: the oldest makes way") << 0 << true;
    }

    void ownConnectionsAreBounded()
    {
        QFETCH(int, idleMs);
        QFETCH(bool, oldestMakesWay);
        QVERIFY(peersBeforeAreGone());
        const Crowd::Connect connect = Crowd::tcp(server()->serverPort());
        server()->setConnectionLimits({2, idleMs});
        const auto limitsBack = qScopeGuard([this] { server()->setConnectionLimits({}); });
        const int first = connect();
        const int second = connect();
        QVERIFY(first >= 0 && second >= 0);
        QVERIFY(Crowd::turnUntil([&] { return server()->connectionCount() == 2; }));

        const int newcomer = connect();
        QVERIFY(newcomer >= 0);
        QVERIFY(Crowd::turnUntil([&] { return Crowd::closedByServer(oldestMakesWay ? first : newcomer); }));
        QCOMPARE(server()->connectionCount(), 2);
        QVERIFY(!Crowd::closedByServer(oldestMakesWay ? newcomer : first));
        QVERIFY(!Crowd::closedByServer(second));
        for (const int fd : {first, second, newcomer})
            ::close(fd);
    }

    // A connection whose owner is not known to be the user is closed before a byte of it is read,
    // and triggers nothing; one whose owner could not be asked for now takes a free place or none.
    void ownerNotKnownToBeTheUser_data()
    {
        QTest::addColumn<int>("owner");
        QTest::addColumn<bool>("placeFree");
        QTest::newRow("another user's") << int(PeerOwner::Result::OtherUser) << true;
        QTest::newRow("owner unknown") << int(PeerOwner::Result::Unknown) << true;
        QTest::newRow("owner not asked, no place free") << int(PeerOwner::Result::NotAsked) << false;
    }

    void ownerNotKnownToBeTheUser()
    {
        QFETCH(int, owner);
        QFETCH(bool, placeFree);
        QVERIFY(peersBeforeAreGone());
        server()->setConnectionLimits({1, kHangCapMs});
        const auto back = qScopeGuard([this] {
            server()->setConnectionLimits({});
            server()->setPeerOwner(nullptr);
        });
        const Crowd::Connect connect = Crowd::tcp(server()->serverPort());
        const int holder = placeFree ? -1 : connect();
        QVERIFY(Crowd::turnUntil([&] { return server()->connectionCount() == (placeFree ? 0 : 1); }));

        server()->setPeerOwner(std::make_shared<FixedPeerOwner>(PeerOwner::Result(owner)));
        const int fd = connect();
        const bool sent = ::send(fd, "0123456789ab", 12, MSG_NOSIGNAL) == 12;
        const bool closed = Crowd::turnUntil([fd] { return Crowd::closedByServer(fd); });
        char byte;
        const bool nothingBack = ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
        for (const int open : {fd, holder})
            if (open >= 0)
                ::close(open);
        QVERIFY(sent && closed && nothingBack);
        QCOMPARE(m_triggers, 0);
    }

    // Another user's connections are closed at once, before a byte of them is read: they trigger
    // nothing, and however many they are, they hold none of the program's descriptors.
    void anotherUsersConnectionsAreClosedAtOnce()
    {
        if (geteuid() != 0)
            QSKIP("connecting as another user needs root");
        constexpr int kConnections = 300;
        const auto descriptors = [] { return QDir(QStringLiteral("/proc/self/fd")).count(); };
        QVERIFY(peersBeforeAreGone());
        const uint before = descriptors();
        const Crowd::Connect connect = Crowd::tcp(server()->serverPort());
        const pid_t child = fork();
        if (child == 0) {
            alarm(testwaits::kHangCapMs / 1000);
            if (setgid(54321) != 0 || setuid(54321) != 0)
                _exit(10);
            int fds[kConnections];
            for (int &fd : fds) {
                fd = connect();
                if (fd < 0 || ::send(fd, "0123456789ab", 12, MSG_NOSIGNAL) != 12)
                    _exit(11);
            }
            // Each is closed by the server, and nothing comes back on any.
            for (const int fd : fds) {
                pollfd one{fd, POLLRDHUP, 0};
                char byte;
                if (poll(&one, 1, testwaits::kHangCapMs) != 1 || recv(fd, &byte, 1, MSG_DONTWAIT) > 0)
                    _exit(12);
            }
            _exit(0);
        }
        QVERIFY(child > 0);
        int status = 0;
        bool ended = false;
        QVERIFY(Crowd::turnUntil([&] { return ended = ended || waitpid(child, &status, WNOHANG) == child; }));
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(m_triggers, 0);
        QCOMPARE(server()->connectionCount(), 0);
        QCOMPARE(descriptors(), before);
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
