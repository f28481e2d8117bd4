#include "updateassetserver.h"
#include "Crowd.h"
#include "LogCapture.h"
#include "PacedRuns.h"
#include "PeerByPort.h"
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
// Every debug line, while a test watches them, with when it came on the test's clock.
QList<QPair<qint64, QString>> *g_debugLines = nullptr;
QElapsedTimer g_clock;

void countReads(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg && !message.startsWith(QStringLiteral("更新资产")))
        ++g_reads;
    if (type == QtDebugMsg && g_debugLines)
        g_debugLines->append({g_clock.elapsed(), message});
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
    PacedRuns m_updates;

private slots:
    void initTestCase()
    {
        g_clock.start();
        g_previous = qInstallMessageHandler(countReads);
        connect(server(), &UpdateAssetServer::sglUpdateAsset, this, [this] {
            ++m_triggers;
            m_updates.ran();
        });
        server()->start(0);
        QVERIFY(server()->serverPort() != 0);
    }

    // No update of a case before is still due, and the next one that peers not named ask for
    // comes at once. The log of what such peers provoke has its whole burst.
    void init()
    {
        server()->setPeerLogRule({});
        QVERIFY(Crowd::turnUntil([this] { return !server()->unnamedUpdateDue(); }));
        QVERIFY(m_updates.waitSecondOver());
        m_triggers = 0;
    }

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

    // A connection whose owner is not known to be the user is closed, and gives nothing back.
    // Another user's is closed before a byte of it is read, and one whose owner could not be asked
    // for now takes a free place or none. One whose owner cannot be named (its peer has gone, or
    // nobody can say) is taken as far as what it had sent: ten bytes set off an update.
    void ownerNotNamed_data()
    {
        using R = PeerOwner::Result;
        QTest::addColumn<int>("owner");
        QTest::addColumn<int>("later");     // what the kernel says once asked again; -1 as before
        QTest::addColumn<bool>("placeFree");
        QTest::addColumn<bool>("peerCloses"); // the peer closes once it has sent
        QTest::addColumn<int>("updates");
        QTest::newRow("another user's") << int(R::OtherUser) << -1 << true << false << 0;
        QTest::newRow("owner unknown") << int(R::Unknown) << -1 << true << false << 1;
        QTest::newRow("owner not asked, no place free") << int(R::NotAsked) << -1 << false << false << 0;
        QTest::newRow("owner not asked, then unknown") << int(R::NotAsked) << int(R::Unknown) << true << false << 1;
        QTest::newRow("owner not asked, then another user's")
            << int(R::NotAsked) << int(R::OtherUser) << true << false << 0;
        QTest::newRow("owner not asked, then the peer goes") << int(R::NotAsked) << -1 << true << true << 1;
    }

    void ownerNotNamed()
    {
        QFETCH(int, owner);
        QFETCH(int, later);
        QFETCH(bool, placeFree);
        QFETCH(bool, peerCloses);
        QFETCH(int, updates);
        QVERIFY(peersBeforeAreGone());
        server()->setConnectionLimits({1, kHangCapMs});
        const auto back = qScopeGuard([this] {
            server()->setConnectionLimits({});
            server()->setPeerOwner(nullptr);
        });
        const Crowd::Connect connect = Crowd::tcp(server()->serverPort());
        const int holder = placeFree ? -1 : connect();
        QVERIFY(Crowd::turnUntil([&] { return server()->connectionCount() == (placeFree ? 0 : 1); }));

        const auto answers = std::make_shared<FixedPeerOwner>(PeerOwner::Result(owner));
        server()->setPeerOwner(answers);
        const int fd = connect();
        const bool sent = ::send(fd, "0123456789ab", 12, MSG_NOSIGNAL) == 12;
        if (later >= 0) {
            // Asked once as it came; asked again, after a pause, at what it sent.
            QVERIFY(Crowd::turnUntil([this] { return server()->connectionCount() == 1; }));
            answers->setResult(PeerOwner::Result(later));
        }
        if (peerCloses)
            ::shutdown(fd, SHUT_WR);
        const bool closed = Crowd::turnUntil([fd] { return Crowd::closedByServer(fd); });
        char byte;
        const bool nothingBack = ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
        for (const int open : {fd, holder})
            if (open >= 0)
                ::close(open);
        QVERIFY(sent && closed && nothingBack);
        QVERIFY(Crowd::turnUntil([this] { return !server()->unnamedUpdateDue(); }));
        QCOMPARE(m_triggers, updates);
    }

    // A client that sends and closes at once may have gone before the kernel can name its owner
    // (as root, never: root's uid reads as nobody's): what it sent counts, every time. One that
    // resets at once is gone for sure, and another user's looks the same; so what all such peers
    // set off together comes at once, then once a second at most, and what comes within the second
    // is carried out at its end, never dropped.
    void peersGoneBeforeNamed_data()
    {
        QTest::addColumn<bool>("anotherUser");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<int>("peers");
        QTest::addColumn<bool>("eachTaken"); // the server takes each before the next comes
        QTest::addColumn<int>("updates");
        const QByteArray ten = "0123456789";
        for (int round = 1; round <= 3; ++round)
            QTest::addRow("ten bytes, closed, round %d", round) << false << ten << false << 1 << false << 1;
        QTest::newRow("nine bytes, closed") << false << QByteArray("012345678") << false << 1 << false << 0;
        QTest::newRow("ten bytes, reset") << false << ten << true << 1 << false << 1;
        QTest::newRow("five reset, each taken before the next") << false << ten << true << 5 << true << 2;
        QTest::newRow("fifty reset at once") << false << ten << true << 50 << false << 2;
        QTest::newRow("fifty of another user's, reset at once") << true << ten << true << 50 << false << 2;
    }

    void peersGoneBeforeNamed()
    {
        QFETCH(bool, anotherUser);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, reset);
        QFETCH(int, peers);
        QFETCH(bool, eachTaken);
        QFETCH(int, updates);
        if (anotherUser && geteuid() != 0)
            QSKIP("connecting as another user needs root");
        const int first = m_updates.count();
        const Crowd::Connect connect = Crowd::tcp(server()->serverPort());
        if (anotherUser) {
            QVERIFY(Crowd::asUser(54321, [&] {
                for (int i = 0; i < peers; ++i) {
                    if (!Crowd::sendAndLeave(connect, bytes, reset))
                        return false;
                }
                return true;
            }));
        } else {
            for (int i = 0; i < peers; ++i) {
                const int before = g_reads;
                QVERIFY(Crowd::sendAndLeave(connect, bytes, reset));
                if (eachTaken)
                    QVERIFY(Crowd::turnUntil([before] { return g_reads > before; }));
            }
        }
        const qint64 lastWrite = m_updates.now();
        QVERIFY(Crowd::turnUntil([&] { return m_updates.count() - first >= updates; }));
        QVERIFY(Crowd::turnUntil([this] { return server()->connectionCount() == 0 && !server()->unnamedUpdateDue(); }));
        QVERIFY2(m_updates.spacedAndLastAfter(first, lastWrite), qPrintable(m_updates.describe(first)));
        QCOMPARE(m_updates.count() - first, updates);
    }

    // However many connections whose owner is not known come, what they make the server log is a
    // burst of 100 lines, then four a second at most, and a line that says how many more there
    // were once a line may pass again; nothing else but the paced updates they set off. Each
    // arrival on the owner's connection is still logged, whatever they held back.
    void unnamedFloodLogsLittle()
    {
        constexpr int kPeers = 1000;
        QVERIFY(peersBeforeAreGone());
        const auto owners = std::make_shared<GoneUnlessNamed>();
        server()->setPeerOwner(owners);
        const int owner = owners->connectOwners(server()->serverPort());
        const auto back = qScopeGuard([this, owner] {
            server()->setPeerOwner(nullptr);
            g_debugLines = nullptr;
            if (owner >= 0)
                ::close(owner);
        });
        QVERIFY(owner >= 0);
        QVERIFY(Crowd::turnUntil([this] { return server()->connectionCount() == 1; }));

        QList<QPair<qint64, QString>> debug;
        LogCapture log;
        g_debugLines = &debug;
        const int firstUpdate = m_updates.count();
        std::vector<qint64> floodLinesAt; // when each line of the crowd's came, in ms
        int heldBack = 0;
        int updateLines = 0;
        QStringList others;
        // Sorts the lines that came since the last call.
        const auto sort = [&] {
            for (const auto &seen : qAsConst(debug)) {
                const QString &line = seen.second;
                if (line.contains(QLatin1String("crowd ")))
                    floodLinesAt.push_back(seen.first);
                else if (line.startsWith(QStringLiteral("更新资产")))
                    ++updateLines;
                else
                    others << QStringLiteral("D ") + line;
            }
            debug.clear();
            static const QRegularExpression held(
                QStringLiteral("^W UpdateAssetServer held back (\\d+) log lines about connections not known to be "
                               "the owner's$"));
            for (const QString &line : log.lines()) {
                const QRegularExpressionMatch match = held.match(line);
                if (match.hasMatch())
                    heldBack += match.captured(1).toInt();
                else
                    others << line;
            }
            log.clear();
            return int(floodLinesAt.size()) + heldBack == kPeers;
        };

        const Crowd::Connect connect = Crowd::tcp(server()->serverPort());
        Crowd crowd(connect);
        std::atomic<int> sent{0};
        crowd.run([&sent, connect](Crowd &) {
            for (int i = 0; i < kPeers; ++i) {
                QByteArray bytes = QByteArray("crowd ") + QByteArray::number(i) + ' ';
                bytes.append(QByteArray(256 - bytes.size(), 'x'));
                if (Crowd::sendAndLeave(connect, bytes, false))
                    ++sent;
            }
        });
        QVERIFY(crowd.finish());
        QCOMPARE(int(sent), kPeers);
        QVERIFY2(Crowd::turnUntil(sort), qPrintable(QStringLiteral("%1 lines, %2 held back")
                                                        .arg(floodLinesAt.size())
                                                        .arg(heldBack)));
        const qint64 span = floodLinesAt.back() - floodLinesAt.front();
        QVERIFY2(int(floodLinesAt.size()) >= 100 && int(floodLinesAt.size()) <= 100 + span / 250 + 1,
                 qPrintable(QStringLiteral("%1 lines over %2 ms").arg(floodLinesAt.size()).arg(span)));
        QVERIFY(Crowd::turnUntil([this] { return !server()->unnamedUpdateDue(); }));
        QVERIFY2(m_updates.spacedAndLastAfter(firstUpdate, 0), qPrintable(m_updates.describe(firstUpdate)));

        // The owner's arrivals, each with its line.
        for (const QByteArray &arrival : {QByteArray("owner's first"), QByteArray("owner's second"),
                                          QByteArray("owner's third")}) {
            QCOMPARE(::send(owner, arrival.constData(), size_t(arrival.size()), MSG_NOSIGNAL), ssize_t(arrival.size()));
            const auto isArrival = [&arrival](const QPair<qint64, QString> &seen) {
                return seen.second.contains(QLatin1String(arrival));
            };
            QVERIFY(Crowd::turnUntil([&] { return std::any_of(debug.begin(), debug.end(), isArrival); }));
            debug.erase(std::remove_if(debug.begin(), debug.end(), isArrival), debug.end());
        }
        ::shutdown(owner, SHUT_WR);
        QVERIFY(Crowd::turnUntil([this] { return server()->connectionCount() == 0 && !server()->unnamedUpdateDue(); }));
        sort();
        QVERIFY2(others.isEmpty(), qPrintable(others.join(QLatin1Char('\n'))));
        QCOMPARE(updateLines, m_updates.count() - firstUpdate);
    }

    // A connection whose owner could not be asked yet holds its place only until one of the
    // owner's needs it, whatever it has sent.
    void unaskedMakesWayForTheOwner()
    {
        QVERIFY(peersBeforeAreGone());
        server()->setConnectionLimits({1, kHangCapMs});
        const auto answers = std::make_shared<FixedPeerOwner>(PeerOwner::Result::NotAsked);
        server()->setPeerOwner(answers);
        const auto back = qScopeGuard([this] {
            server()->setConnectionLimits({});
            server()->setPeerOwner(nullptr);
        });
        const Crowd::Connect connect = Crowd::tcp(server()->serverPort());
        const int unasked = connect();
        QVERIFY(Crowd::turnUntil([this] { return server()->connectionCount() == 1; }));

        answers->setResult(PeerOwner::Result::SameUser);
        const int owners = connect();
        QVERIFY(Crowd::turnUntil([unasked] { return Crowd::closedByServer(unasked); }));
        const int before = g_reads;
        QCOMPARE(::send(owners, "0123456789", 10, MSG_NOSIGNAL), ssize_t(10));
        QVERIFY(Crowd::turnUntil([before] { return g_reads > before; }));
        QCOMPARE(m_triggers, 1);
        QVERIFY(!Crowd::closedByServer(owners));
        QCOMPARE(server()->connectionCount(), 1);
        for (const int fd : {unasked, owners})
            ::close(fd);
    }

    // One that could not be asked as it came, and is named the owner's once asked again, keeps its
    // place like any of the owner's.
    void namedOnAskingAgainKeepsItsPlace()
    {
        QVERIFY(peersBeforeAreGone());
        server()->setConnectionLimits({1, kHangCapMs});
        const auto answers = std::make_shared<PeerByPort>(PeerOwner::Result::NotAsked);
        server()->setPeerOwner(answers);
        const auto back = qScopeGuard([this] {
            server()->setConnectionLimits({});
            server()->setPeerOwner(nullptr);
        });
        const int holder = Crowd::tcp(server()->serverPort())();
        QVERIFY(holder >= 0);
        QVERIFY(Crowd::turnUntil([this] { return server()->connectionCount() == 1; }));
        answers->set(PeerByPort::portOf(holder), PeerOwner::Result::SameUser);
        QCOMPARE(::send(holder, "0123456789", 10, MSG_NOSIGNAL), ssize_t(10));
        QVERIFY(Crowd::turnUntil([this] { return m_triggers == 1; }));

        const int newcomer = answers->connect(server()->serverPort(), PeerOwner::Result::SameUser);
        const bool refused = newcomer >= 0 && Crowd::turnUntil([newcomer] { return Crowd::closedByServer(newcomer); });
        const bool holderOpen = !Crowd::closedByServer(holder);
        for (const int fd : {holder, newcomer})
            if (fd >= 0)
                ::close(fd);
        QVERIFY(refused);
        QVERIFY(holderOpen);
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
