#include "DescriptorSpell.h"
#include "LoopbackSockets.h"
#include "TestWaits.h"
#include "peerowner.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace {

const char *const kTitles =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One row as the kernel prints it (little-endian words), for the peer's socket; `state` is the
// kernel's number in hexadecimal, 01 established.
QByteArray row(const QByteArray &localHex, const QByteArray &remoteHex, uint uid, qulonglong inode,
               const QByteArray &state = "01")
{
    return "   0: " + localHex + " " + remoteHex + " " + state + " 00000000:00000000 00:00000000 00000000 " +
           QByteArray::number(uid) + "        0 " + QByteArray::number(inode) + " 1 0000000000000000 20 4 30 10 -1\n";
}

// An endpoint as the kernel's tables print it: the address's 32-bit words in host order.
QByteArray hexOf(const TcpEndpoint &e)
{
    quint32 word;
    std::memcpy(&word, e.address.data() + 12, 4);
    return QByteArray::number(word, 16).toUpper().rightJustified(8, '0') + ':' +
           QByteArray::number(e.port, 16).toUpper().rightJustified(4, '0');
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
        QTest::newRow("peer's end closing") << row(peer4, server4, other, 5, "04") << QByteArray() << int(R::OtherUser);
        QTest::newRow("own socket still connecting from the peer's port, beside the peer's")
            << row(peer4, server4, self, 1234, "02") + row(peer4, server4, other, 99, "08") << QByteArray()
            << int(R::OtherUser);
        QTest::newRow("only a socket still connecting from the peer's port")
            << row(peer4, server4, self, 1234, "02") << QByteArray() << int(R::Unknown);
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

    // With no descriptor left to ask with, either lookup says it could not ask, so that the
    // connection is asked again later instead of being taken for one of no known owner.
    void noDescriptorToAskWith()
    {
        const LoopbackSockets connection(2);
        QVERIFY(connection.ok());
        TcpEndpoint peer, local;
        QVERIFY(TcpEndpoint::ofSocket(connection.accepted(0), true, peer));
        QVERIFY(TcpEndpoint::ofSocket(connection.accepted(0), false, local));
        const SocketDiagPeerOwner byAddress(nullptr);
        const ProcPeerOwner tables;
        QCOMPARE(int(byAddress.check(peer, local)), int(PeerOwner::Result::SameUser));
        QCOMPARE(int(tables.check(peer, local)), int(PeerOwner::Result::SameUser));
        PeerOwner::Result askedByAddress, readFromTables;
        {
            DescriptorSpell spell(0);
            QVERIFY(spell.on());
            askedByAddress = byAddress.check(peer, local);
            readFromTables = tables.check(peer, local);
        }
        QCOMPARE(int(askedByAddress), int(PeerOwner::Result::NotAsked));
        QCOMPARE(int(readFromTables), int(PeerOwner::Result::NotAsked));
        QCOMPARE(int(byAddress.check(peer, local)), int(PeerOwner::Result::SameUser));
        QCOMPARE(int(tables.check(peer, local)), int(PeerOwner::Result::SameUser));
    }

    // Owners of live connections, on both loopback addresses, read from the tables and asked of
    // the kernel by address: our socket is ours; once closed, its owner can no longer be read.
    void liveConnections_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("byAddress");
        QTest::newRow("IPv4, tables") << "127.0.0.1" << false;
        QTest::newRow("IPv6, tables") << "::1" << false;
        QTest::newRow("IPv4, by address") << "127.0.0.1" << true;
        QTest::newRow("IPv6, by address") << "::1" << true;
    }

    void liveConnections()
    {
        QFETCH(QString, address);
        QFETCH(bool, byAddress);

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
        QCOMPARE(peer.isIPv4(), address == QLatin1String("127.0.0.1"));

        // Asked by address, the tables must not be what answers.
        const auto owner = byAddress ? std::shared_ptr<PeerOwner>(std::make_shared<SocketDiagPeerOwner>(nullptr))
                                     : std::make_shared<ProcPeerOwner>();
        const auto check = [&] {
            return byAddress ? static_cast<const SocketDiagPeerOwner &>(*owner).check(peer, local)
                             : static_cast<const ProcPeerOwner &>(*owner).check(peer, local);
        };
        QCOMPARE(owner->check(accepted->socketDescriptor()), PeerOwner::Result::SameUser);
        // Seen from the client's side, the server's socket is ours too.
        QCOMPARE(owner->check(client.socketDescriptor()), PeerOwner::Result::SameUser);

        // Once the peer's socket is gone, nobody can be named as its owner.
        client.abort();
        QVERIFY(QTest::qWaitFor([&] { return check() != PeerOwner::Result::SameUser; }, testwaits::kHangCapMs));
        QCOMPARE(check(), PeerOwner::Result::Unknown);
    }

    // The kernel's own tables with ten thousand sockets open, longer than Qt reads such a file
    // when it asks whether it has ended: the connection printed last among ours is found too.
    void tablesReadToTheirEnd()
    {
        if (LoopbackSockets::allowOpenFiles() < 10200)
            QSKIP("ten thousand sockets need more open files than this process may have");
        const LoopbackSockets sockets(10000);
        QVERIFY(sockets.ok());
        // The accepted ends, by the port of the end that connected to them.
        QHash<quint16, int> acceptedFor;
        for (int i = 0; i < 5000; ++i) {
            TcpEndpoint peer;
            QVERIFY(TcpEndpoint::ofSocket(sockets.accepted(i), true, peer));
            acceptedFor.insert(peer.port, sockets.accepted(i));
        }
        QFile table(QStringLiteral("/proc/net/tcp"));
        QVERIFY(table.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = table.readAll().split('\n');
        QVERIFY2(lines.size() > 10000, qPrintable(QString::number(lines.size())));
        int last = -1;
        for (const QByteArray &line : lines) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 3 || !fields[1].startsWith("0100007F:"))
                continue;
            const int accepted = acceptedFor.value(quint16(fields[1].mid(9).toUInt(nullptr, 16)), -1);
            if (accepted >= 0)
                last = accepted;
        }
        QVERIFY(last >= 0);
        QCOMPARE(ProcPeerOwner().check(last), PeerOwner::Result::SameUser);
    }

    // With a thousand other sockets open, the kernel is asked about the one connection: the tables
    // handed in as the fallback hold a wrong answer for every connection, and are never read, not
    // even once the peer has reset the connection and the kernel knows neither end of it. Only
    // where the kernel cannot be asked do the tables answer.
    void oneConnectionAmongAThousand()
    {
        const LoopbackSockets others(1000);
        QVERIFY(others.ok());
        LoopbackSockets mine(2);
        QVERIFY(mine.ok());
        TcpEndpoint peer, local;
        QVERIFY(TcpEndpoint::ofSocket(mine.accepted(0), true, peer));
        QVERIFY(TcpEndpoint::ofSocket(mine.accepted(0), false, local));

        QTemporaryDir dir;
        QFile table(dir.filePath("tcp"));
        QVERIFY(table.open(QIODevice::WriteOnly));
        table.write(kTitles);
        // The peer's socket as the tables would show it, with another user's uid.
        table.write(row(hexOf(peer), hexOf(local), geteuid() + 1, 1234));
        // A socket the kernel does not know, that only the tables name.
        const TcpEndpoint ghostPeer = TcpEndpoint::fromIPv4(0x7f000001, 1), ghostLocal = TcpEndpoint::fromIPv4(0x7f000001, 2);
        table.write(row(hexOf(ghostPeer), hexOf(ghostLocal), geteuid() + 1, 99));
        table.close();

        const SocketDiagPeerOwner owner(std::make_shared<ProcPeerOwner>(dir.path()));
        QVERIFY(SocketDiagPeerOwner::canAsk());
        QCOMPARE(owner.check(mine.accepted(0)), PeerOwner::Result::SameUser);
        QCOMPARE(owner.check(ghostPeer, ghostLocal), PeerOwner::Result::Unknown);
        QCOMPARE(ProcPeerOwner(dir.path()).check(ghostPeer, ghostLocal), PeerOwner::Result::OtherUser);

        mine.resetConnected(0);
        QVERIFY(QTest::qWaitFor([&] { return owner.check(peer, local) != PeerOwner::Result::SameUser; },
                                testwaits::kHangCapMs));
        QCOMPARE(owner.check(peer, local), PeerOwner::Result::Unknown);
    }

    // Only the socket asked about is an answer: both ends as asked, and in a state the far end of an
    // accepted connection can be in. States are the kernel's numbers.
    void answerIsTheSocketAsked_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<quint32>("localAddress");
        QTest::addColumn<int>("localPort");
        QTest::addColumn<quint32>("remoteAddress");
        QTest::addColumn<int>("remotePort");
        QTest::addColumn<bool>("asked");
        // Asked: 127.0.0.1:40000 talking to 127.0.0.1:8080.
        QTest::newRow("the connection") << 1 << 0x7f000001u << 40000 << 0x7f000001u << 8080 << true;
        QTest::newRow("the connection waiting out its close") << 6 << 0x7f000001u << 40000 << 0x7f000001u << 8080 << true;
        QTest::newRow("the peer closed first (FIN-WAIT-1)") << 4 << 0x7f000001u << 40000 << 0x7f000001u << 8080 << true;
        QTest::newRow("the peer closed first, acknowledged (FIN-WAIT-2)") << 5 << 0x7f000001u << 40000 << 0x7f000001u << 8080 << true;
        QTest::newRow("the program closed first (CLOSE-WAIT)") << 8 << 0x7f000001u << 40000 << 0x7f000001u << 8080 << true;
        QTest::newRow("the program closed first, then the peer (LAST-ACK)") << 9 << 0x7f000001u << 40000 << 0x7f000001u << 8080 << true;
        QTest::newRow("both closed at once (CLOSING)") << 11 << 0x7f000001u << 40000 << 0x7f000001u << 8080 << true;
        QTest::newRow("a socket still connecting (SYN-SENT)") << 2 << 0x7f000001u << 40000 << 0x7f000001u << 8080 << false;
        QTest::newRow("a connection half made (SYN-RECV)") << 3 << 0x7f000001u << 40000 << 0x7f000001u << 8080 << false;
        QTest::newRow("a closed socket (CLOSE)") << 7 << 0x7f000001u << 40000 << 0x7f000001u << 8080 << false;
        QTest::newRow("a request not yet a socket (NEW-SYN-RECV)") << 12 << 0x7f000001u << 40000 << 0x7f000001u << 8080 << false;
        QTest::newRow("a listener on the asked port") << 10 << 0x7f000001u << 40000 << 0u << 0 << false;
        QTest::newRow("a listener with the asked ends") << 10 << 0x7f000001u << 40000 << 0x7f000001u << 8080 << false;
        QTest::newRow("another local port") << 1 << 0x7f000001u << 40001 << 0x7f000001u << 8080 << false;
        QTest::newRow("another local address") << 1 << 0x7f000002u << 40000 << 0x7f000001u << 8080 << false;
        QTest::newRow("another far port") << 1 << 0x7f000001u << 40000 << 0x7f000001u << 8081 << false;
        QTest::newRow("another far address") << 1 << 0x7f000001u << 40000 << 0x7f000002u << 8080 << false;
    }

    void answerIsTheSocketAsked()
    {
        QFETCH(int, state);
        QFETCH(quint32, localAddress);
        QFETCH(int, localPort);
        QFETCH(quint32, remoteAddress);
        QFETCH(int, remotePort);
        QFETCH(bool, asked);
        const SocketDiagPeerOwner::Socket answer{state, TcpEndpoint::fromIPv4(localAddress, quint16(localPort)),
                                                 TcpEndpoint::fromIPv4(remoteAddress, quint16(remotePort))};
        QCOMPARE(SocketDiagPeerOwner::isAsked(answer, TcpEndpoint::fromIPv4(0x7f000001, 40000),
                                              TcpEndpoint::fromIPv4(0x7f000001, 8080)),
                 asked);
    }

    // Each reading names the owner of the one socket asked about. Where no connection has the
    // asked ends, the kernel answers with a socket listening on the peer's port: ours here, as it
    // is when another user's connection came from a port the program later listened on. That
    // answer names no peer.
    void answerNamesTheSocketAsked_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("result");
        using R = PeerOwner::Result;
        QTest::newRow("a listener's port asked about") << int(ListenerPort) << int(R::Unknown);
        QTest::newRow("a dual-stack listener's port asked about") << int(DualStackListenerPort) << int(R::Unknown);
        QTest::newRow("connection gone, from a port now listened on") << int(GoneFromListenerPort) << int(R::Unknown);
        QTest::newRow("live connection of this user") << int(Live) << int(R::SameUser);
        QTest::newRow("live connection of another user") << int(LiveOfAnotherUser) << int(R::OtherUser);
        QTest::newRow("IPv4 peer of a dual-stack server") << int(MappedPeer) << int(R::SameUser);
        QTest::newRow("IPv6 socket at an IPv4-mapped address") << int(MappedPeerOfIPv6Socket) << int(R::SameUser);
    }

    void answerNamesTheSocketAsked()
    {
        QFETCH(int, kind);
        QFETCH(int, result);
        if (kind == LiveOfAnotherUser && geteuid() != 0)
            QSKIP("acting as another user needs root");

        const bool dualStack = kind == DualStackListenerPort || kind == MappedPeer || kind == MappedPeerOfIPv6Socket;
        const Fd server = listenOn(dualStack ? AF_INET6 : AF_INET);
        if (server < 0)
            QSKIP("no such loopback address here");
        const quint16 serverPort = portOf(server);
        TcpEndpoint peer, local;
        Fd accepted, client, listener;
        ChildConnection child;
        switch (kind) {
        case ListenerPort:
        case DualStackListenerPort:
            listener = listenOn(dualStack ? AF_INET6 : AF_INET);
            QVERIFY(listener >= 0);
            peer = TcpEndpoint::fromIPv4(0x7f000001, portOf(listener));
            local = TcpEndpoint::fromIPv4(0x7f000001, serverPort);
            break;
        case GoneFromListenerPort: {
            // Bound before the listener takes the same port, as another user's sockets may be.
            client = bound(AF_INET, 0);
            QVERIFY(client >= 0);
            listener = bound(AF_INET, portOf(client));
            QVERIFY(listener >= 0 && ::listen(listener, 1) == 0);
            QVERIFY(connectTo(client, AF_INET, serverPort));
            accepted = ::accept(server, nullptr, nullptr);
            QVERIFY(accepted >= 0);
            QVERIFY(TcpEndpoint::ofSocket(accepted, true, peer) && TcpEndpoint::ofSocket(accepted, false, local));
            QCOMPARE(peer.port, portOf(listener));
            const linger reset{1, 0};
            QVERIFY(::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0);
            client.close();
            // The accepted end has seen the reset: the peer's socket is gone.
            pollfd seen{accepted, POLLIN, 0};
            QCOMPARE(::poll(&seen, 1, testwaits::kHangCapMs), 1);
            break;
        }
        case LiveOfAnotherUser:
            QVERIFY(child.start(serverPort));
            Q_FALLTHROUGH();
        case Live:
        case MappedPeer:
        case MappedPeerOfIPv6Socket:
            if (kind != LiveOfAnotherUser) {
                client = ::socket(kind == MappedPeerOfIPv6Socket ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
                QVERIFY(client >= 0 &&
                        connectTo(client, kind == MappedPeerOfIPv6Socket ? AF_INET6 : AF_INET, serverPort));
            }
            accepted = ::accept(server, nullptr, nullptr);
            QVERIFY(accepted >= 0);
            QVERIFY(TcpEndpoint::ofSocket(accepted, true, peer) && TcpEndpoint::ofSocket(accepted, false, local));
            QVERIFY(peer.isIPv4());
            break;
        }

        QVERIFY(SocketDiagPeerOwner::canAsk());
        QCOMPARE(int(SocketDiagPeerOwner(nullptr).check(peer, local)), result);
        QCOMPARE(int(ProcPeerOwner().check(peer, local)), result);
        if (accepted >= 0 && kind != GoneFromListenerPort) {
            QCOMPARE(int(SocketDiagPeerOwner(nullptr).check(accepted)), result);
            QCOMPARE(int(ProcPeerOwner().check(accepted)), result);
        }
        if (kind == LiveOfAnotherUser)
            QCOMPARE(child.finish(), 0);
    }

private:
    enum Kind {
        ListenerPort,
        DualStackListenerPort,
        GoneFromListenerPort,
        Live,
        LiveOfAnotherUser,
        MappedPeer,
        MappedPeerOfIPv6Socket
    };

    // A descriptor closed with its scope.
    class Fd final
    {
    public:
        Fd(int fd = -1) : m_fd(fd) {}
        ~Fd() { close(); }
        Fd &operator=(int fd)
        {
            close();
            m_fd = fd;
            return *this;
        }
        Q_DISABLE_COPY(Fd)
        operator int() const { return m_fd; }
        void close()
        {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = -1;
        }

    private:
        int m_fd;
    };

    // A loopback address of `family` (IPv6: the wildcard, so IPv4 peers arrive mapped) and port.
    static socklen_t addressOf(int family, quint16 port, sockaddr_storage &address)
    {
        address = sockaddr_storage{};
        if (family == AF_INET) {
            auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(port);
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return sizeof *v4;
        }
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        v6->sin6_addr = in6addr_any;
        return sizeof *v6;
    }

    // A socket bound with SO_REUSEADDR, as Qt's servers bind theirs: a socket bound to the same
    // port that does not listen keeps none of them from listening.
    static int bound(int family, quint16 port)
    {
        const int fd = ::socket(family, SOCK_STREAM, 0);
        const int on = 1, off = 0;
        sockaddr_storage address;
        const socklen_t length = addressOf(family, port, address);
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            (family == AF_INET6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) ||
            ::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        return fd;
    }

    static int listenOn(int family)
    {
        const int fd = bound(family, 0);
        if (fd >= 0 && ::listen(fd, 8) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static quint16 portOf(int fd)
    {
        TcpEndpoint end;
        return TcpEndpoint::ofSocket(fd, false, end) ? end.port : 0;
    }

    // Connects to 127.0.0.1 (for an IPv6 socket, its mapped form) at `port`.
    static bool connectTo(int fd, int family, quint16 port)
    {
        sockaddr_storage address;
        socklen_t length = addressOf(family, port, address);
        if (family == AF_INET6) {
            auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
            v6->sin6_addr = in6addr_any;
            v6->sin6_addr.s6_addr[10] = v6->sin6_addr.s6_addr[11] = 0xff;
            v6->sin6_addr.s6_addr[12] = 127;
            v6->sin6_addr.s6_addr[15] = 1;
        }
        return ::connect(fd, reinterpret_cast<sockaddr *>(&address), length) == 0;
    }

    // A process of another user that connects to 127.0.0.1 at a port and holds its end until
    // released.
    class ChildConnection final
    {
    public:
        ChildConnection() = default;
        ~ChildConnection() { finish(); }
        Q_DISABLE_COPY(ChildConnection)

        bool start(quint16 port)
        {
            int release[2];
            if (::pipe(release) != 0)
                return false;
            m_pid = fork();
            if (m_pid == 0) {
                alarm(60);
                ::close(release[1]);
                if (setgid(65534) != 0 || setuid(65534) != 0)
                    _exit(10);
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                if (fd < 0 || !connectTo(fd, AF_INET, port))
                    _exit(11);
                char byte;
                _exit(::read(release[0], &byte, 1) == 0 ? 0 : 12);
            }
            ::close(release[0]);
            m_release = release[1];
            return m_pid > 0;
        }

        // Releases the process: its exit status, or -1.
        int finish()
        {
            if (m_pid <= 0)
                return -1;
            ::close(m_release);
            int status = 0;
            const bool ended = ::waitpid(m_pid, &status, 0) == m_pid;
            m_pid = -1;
            return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }

    private:
        pid_t m_pid = -1;
        int m_release = -1;
    };
};

QTEST_GUILESS_MAIN(TestPeerOwner)
#include "tst_peerowner.moc"
