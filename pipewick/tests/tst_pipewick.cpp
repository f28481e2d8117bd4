#include "Crowd.h"
#include "HostilePeer.h"
#include "OwnSockets.h"
#include "PipewickClient.h"
#include "PipewickServer.h"
#include "TestWaits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using testwaits::kHangCapMs;

QByteArray frame(const QByteArray& bytes)
{
    QByteArray header(4, Qt::Uninitialized);
    qToBigEndian<quint32>(static_cast<quint32>(bytes.size()), header.data());
    return header + bytes;
}

QByteArray header(quint32 length)
{
    QByteArray h(4, Qt::Uninitialized);
    qToBigEndian<quint32>(length, h.data());
    return h;
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    auto* words = reinterpret_cast<quint32*>(bytes.data());
    QRandomGenerator::global()->fillRange(words, size / 4);
    return bytes;
}

QString uniqueName()
{
    static int next = 0;
    return QStringLiteral("{pipewick-test-%1}").arg(++next);
}

// A Unix socket file with nobody behind it, as a server that was killed leaves it.
bool leaveDeadSocketFile(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    qstrncpy(addr.sun_path, native.constData(), sizeof(addr.sun_path));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0
        && ::listen(fd, 1) == 0;
    ::close(fd);
    return bound && QFileInfo::exists(path);
}

// Records what a server hands out and echoes chunks back when asked to.
struct ServerProbe
{
    explicit ServerProbe(PipewickServer& server, bool echo = false)
    {
        QObject::connect(&server, &PipewickServer::newChunk, &server,
                         [this, &server, echo](void* context, const QByteArray& bytes) {
                             chunks << bytes;
                             contexts << context;
                             if (echo)
                                 server.write(context, bytes.constData(), bytes.size());
                         });
        QObject::connect(&server, &PipewickServer::closed, &server,
                         [this](void* context) { closed << context; });
    }
    QList<QByteArray> chunks;
    QList<void*> contexts;
    QList<void*> closed;
};

struct ClientProbe
{
    explicit ClientProbe(PipewickClient& client)
    {
        QObject::connect(&client, &PipewickClient::newChunk, &client,
                         [this](const QByteArray& bytes) { chunks << bytes; });
        QObject::connect(&client, &PipewickClient::connected, &client, [this] { ++connected; });
        QObject::connect(&client, &PipewickClient::disconnected, &client, [this] { ++disconnected; });
        QObject::connect(&client, &PipewickClient::error, &client, [this](int code) { errors << code; });
    }
    QList<QByteArray> chunks;
    int connected = 0;
    int disconnected = 0;
    QList<int> errors;
};

// A server and a client connected to it, each with its probe.
struct Link
{
    explicit Link(bool echo) : serverProbe(server, echo), clientProbe(client) {}
    bool open()
    {
        if (!server.listen(name))
            return false;
        client.connectToServer(name);
        return QTest::qWaitFor([this] { return clientProbe.connected == 1; }, kHangCapMs);
    }

    QString name = uniqueName();
    PipewickServer server;
    PipewickClient client;
    ServerProbe serverProbe;
    ClientProbe clientProbe;
};

// Answers RESTORE_WINDOW with OK and echoes anything else; counts instead of keeping, for floods.
struct Responder
{
    explicit Responder(PipewickServer& server)
    {
        QObject::connect(&server, &PipewickServer::newChunk, &server,
                         [this, &server](void* context, const QByteArray& bytes) {
                             ++chunks;
                             if (bytes == "RESTORE_WINDOW")
                                 server.write(context, "OK", 2);
                             else
                                 server.write(context, bytes.constData(), bytes.size());
                         });
        QObject::connect(&server, &PipewickServer::closed, &server, [this](void*) { ++closed; });
    }
    qint64 chunks = 0;
    int closed = 0;
};

// A client of the server under attack, which must still get its answer.
bool answeredMeanwhile(const QString& name)
{
    PipewickClient client;
    ClientProbe probe(client);
    client.connectToServer(name);
    client.write("still served", 12);
    return HostilePeer::waitUntil([&] { return !probe.chunks.isEmpty(); })
        && probe.chunks == QList<QByteArray>{"still served"};
}

QStringList hostileAt(const PipewickServer& server)
{
    return {QStringLiteral("--local"), server.fullServerName()};
}

// The warnings written while it lives, kept instead of printed.
class WarningLines final
{
public:
    WarningLines() : m_previous(qInstallMessageHandler(record)) { s_lines = &lines; }
    ~WarningLines()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    Q_DISABLE_COPY(WarningLines)

    QStringList lines;

private:
    static void record(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtWarningMsg && s_lines)
            *s_lines << message;
    }

    static inline QStringList* s_lines = nullptr;
    QtMessageHandler m_previous;
};

// Connects one local socket, once the server has taken it.
std::unique_ptr<QLocalSocket> connectedPeer(const PipewickServer& server)
{
    auto peer = std::make_unique<QLocalSocket>();
    peer->connectToServer(server.fullServerName());
    if (!HostilePeer::waitUntil([&] { return peer->state() == QLocalSocket::ConnectedState; }))
        return nullptr;
    return peer;
}

// Waits for a reply of `size` bytes and takes it.
QByteArray reply(QLocalSocket& peer, qint64 size)
{
    HostilePeer::waitUntil([&] { return peer.bytesAvailable() >= size || peer.state() != QLocalSocket::ConnectedState; });
    return peer.read(size);
}

} // namespace

class tst_Pipewick final : public QObject
{
    Q_OBJECT

private slots:
    void restoreRequestOnTheWire();
    void restoreRoundTrip();
    void readerCutsTheStream_data();
    void readerCutsTheStream();
    void bigChunkTravelsBothWaysOnce();
    void burstOfSmallChunksArrivesInOrder();
    void invalidLengthClosesTheConnection_data();
    void invalidLengthClosesTheConnection();
    void closedCarriesTheContextAndStaleWritesAreDropped();
    void socketFileIsOwnerOnly();
    void leftoverSocketFileIsReplaced();
    void liveServerIsNeverDisplaced();
    void clientReconnectsWithSingleSignals();
    void chunksWrittenBeforeConnectingGoOut();
    void sendsAfterDisconnectWithHandOverOutstanding();
    void writeFromAnotherThread();
    void ownerDeletedFromInsideNewChunk();
    void passesYieldToTheEventLoop();
    void floodLeavesRoomForOthers();
    void peerThatNeverReadsIsClosed();
    void largeUnfinishedChunksAreBounded();
    void largeChunkWaitsForRoom_data();
    void largeChunkWaitsForRoom();
    void waitingChunkIsServedBeforeNewcomers();
    void chunkWaitingTooLongIsGivenUp();
    void peerGoneDuringNestedLoop();
    void idleConnectionMakesWay();
    void connectionsInFlightKeepTheirPlaces_data();
    void connectionsInFlightKeepTheirPlaces();
    void inFlightKeepsItsPlace_data();
    void inFlightKeepsItsPlace();
    void crowdOfNewcomers_data();
    void crowdOfNewcomers();
    void ownerDeletedWhileAnIdleConnectionMakesWay();
};

void tst_Pipewick::restoreRequestOnTheWire()
{
    PipewickServer server;
    QVERIFY(server.listen(uniqueName()));
    ServerProbe probe(server);
    QObject::connect(&server, &PipewickServer::newChunk, &server,
                     [&server](void* context, const QByteArray& bytes) {
                         if (bytes == "RESTORE_WINDOW")
                             server.write(context, "OK", 2);
                     });

    QLocalSocket peer;
    peer.connectToServer(server.fullServerName());
    QVERIFY(peer.waitForConnected(kHangCapMs));
    peer.write(QByteArray("\x00\x00\x00\x0eRESTORE_WINDOW", 18));

    QTRY_COMPARE_WITH_TIMEOUT(peer.bytesAvailable(), qint64(6), kHangCapMs);
    QCOMPARE(peer.readAll(), QByteArray("\x00\x00\x00\x02\x4f\x4b", 6));
    QCOMPARE(probe.chunks, QList<QByteArray>{"RESTORE_WINDOW"});

    // And the client frames the same way.
    QLocalServer rawServer;
    QVERIFY(rawServer.listen(QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
                                 .filePath(uniqueName())));
    PipewickClient client;
    client.write("RESTORE_WINDOW", 14);
    client.connectToServer(rawServer.fullServerName());
    QTRY_VERIFY_WITH_TIMEOUT(rawServer.hasPendingConnections(), kHangCapMs);
    QLocalSocket* accepted = rawServer.nextPendingConnection();
    QTRY_COMPARE_WITH_TIMEOUT(accepted->bytesAvailable(), qint64(18), kHangCapMs);
    QCOMPARE(accepted->readAll(), QByteArray("\x00\x00\x00\x0eRESTORE_WINDOW", 18));
}

void tst_Pipewick::restoreRoundTrip()
{
    Link link(/*echo=*/false);
    QObject::connect(&link.server, &PipewickServer::newChunk, &link.server,
                     [&link](void* context, const QByteArray& bytes) {
                         if (bytes == "RESTORE_WINDOW")
                             link.server.write(context, "OK", 2);
                     });
    QVERIFY(link.open());
    link.client.write("RESTORE_WINDOW", 14);

    QTRY_COMPARE_WITH_TIMEOUT(link.clientProbe.chunks, QList<QByteArray>{"OK"}, kHangCapMs);
    QTest::qWait(50);
    QCOMPARE(link.serverProbe.chunks, QList<QByteArray>{"RESTORE_WINDOW"});
    QCOMPARE(link.clientProbe.chunks, QList<QByteArray>{"OK"});
    QVERIFY(link.clientProbe.errors.isEmpty());
}

void tst_Pipewick::readerCutsTheStream_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QList<QByteArray>>("expected");

    const QByteArray empty = frame(QByteArray());
    QTest::newRow("chunk split over reads")
        << QList<QByteArray>{QByteArray("\x00\x00\x00\x05he", 6), "l", "lo"}
        << QList<QByteArray>{"hello"};
    QTest::newRow("length split over reads")
        << QList<QByteArray>{QByteArray("\x00\x00", 2), QByteArray("\x00\x03" "abc", 5)}
        << QList<QByteArray>{"abc"};
    QTest::newRow("several chunks in one read")
        << QList<QByteArray>{frame("a") + frame("bc") + frame("def")}
        << QList<QByteArray>{"a", "bc", "def"};
    QTest::newRow("lone empty chunk is delivered at once")
        << QList<QByteArray>{empty} << QList<QByteArray>{QByteArray()};
    QTest::newRow("lone empty chunk, then another")
        << QList<QByteArray>{empty, frame("x")} << QList<QByteArray>{QByteArray(), "x"};
    QTest::newRow("empty chunk and another in one read")
        << QList<QByteArray>{empty + frame("x")} << QList<QByteArray>{QByteArray(), "x"};
    QTest::newRow("announced length never completed")
        << QList<QByteArray>{frame("ok") + QByteArray("\x00\x00\x00\x09" "abc", 7)}
        << QList<QByteArray>{"ok"};
}

void tst_Pipewick::readerCutsTheStream()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<QByteArray>, expected);

    PipewickServer server;
    QVERIFY(server.listen(uniqueName()));
    ServerProbe probe(server);
    QLocalSocket peer;
    peer.connectToServer(server.fullServerName());
    QVERIFY(peer.waitForConnected(kHangCapMs));
    for (const QByteArray& piece : pieces) {
        peer.write(piece);
        QVERIFY(peer.waitForBytesWritten(kHangCapMs));
        // Let the server read this piece on its own before the next comes.
        QTest::qWait(20);
    }
    QTRY_COMPARE_WITH_TIMEOUT(probe.chunks, expected, kHangCapMs);
    QTest::qWait(50);
    QCOMPARE(probe.chunks, expected);
    QVERIFY(probe.closed.isEmpty());
}

void tst_Pipewick::bigChunkTravelsBothWaysOnce()
{
    Link link(/*echo=*/true);
    QVERIFY(link.open());

    // The socket confirms a chunk this size in many parts; a chunk right behind it shows
    // that no byte was sent twice.
    const QByteArray big = randomBytes(4 * 1024 * 1024);
    link.client.write(big.constData(), big.size());
    link.client.write("after", 5);

    const QList<QByteArray> expected{big, "after"};
    QTRY_COMPARE_WITH_TIMEOUT(link.clientProbe.chunks.size(), 2, kHangCapMs);
    QTest::qWait(50);
    QVERIFY(link.serverProbe.chunks == expected);
    QVERIFY(link.clientProbe.chunks == expected);
}

void tst_Pipewick::burstOfSmallChunksArrivesInOrder()
{
    Link link(/*echo=*/true);
    QVERIFY(link.open());

    QList<QByteArray> sent;
    for (int i = 0; i < 5000; ++i) {
        sent << QByteArray::number(i).repeated(1 + i % 7);
        link.client.write(sent.last().constData(), sent.last().size());
    }
    QTRY_COMPARE_WITH_TIMEOUT(link.clientProbe.chunks.size(), sent.size(), kHangCapMs);
    QTest::qWait(50);
    QCOMPARE(link.serverProbe.chunks, sent);
    QCOMPARE(link.clientProbe.chunks, sent);
}

void tst_Pipewick::invalidLengthClosesTheConnection_data()
{
    QTest::addColumn<quint32>("length");
    QTest::newRow("negative when read signed") << quint32(0xffffffffu);
    QTest::newRow("top bit only") << quint32(0x80000000u);
    QTest::newRow("above the cap") << quint32(64 * 1024 * 1024 + 1);
}

void tst_Pipewick::invalidLengthClosesTheConnection()
{
    QFETCH(quint32, length);

    // Towards the server: that connection goes, the server serves others.
    PipewickServer server;
    const QString name = uniqueName();
    QVERIFY(server.listen(name));
    ServerProbe probe(server, /*echo=*/true);
    QLocalSocket bad;
    bad.connectToServer(server.fullServerName());
    QVERIFY(bad.waitForConnected(kHangCapMs));
    QTest::ignoreMessage(QtWarningMsg,
                         "PipewickServer: closing a connection that announced an invalid chunk length");
    // The four bytes of the length decide; nothing need follow them.
    bad.write(frame("before") + header(length));
    QTRY_COMPARE_WITH_TIMEOUT(probe.closed.size(), 1, kHangCapMs);
    QTRY_COMPARE_WITH_TIMEOUT(bad.state(), QLocalSocket::UnconnectedState, kHangCapMs);
    QCOMPARE(probe.chunks, QList<QByteArray>{"before"});

    PipewickClient good;
    ClientProbe goodProbe(good);
    good.connectToServer(name);
    good.write("still here", 10);
    QTRY_COMPARE_WITH_TIMEOUT(goodProbe.chunks, QList<QByteArray>{"still here"}, kHangCapMs);

    // Towards the client.
    QLocalServer rawServer;
    QVERIFY(rawServer.listen(QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
                                 .filePath(uniqueName())));
    PipewickClient client;
    ClientProbe clientProbe(client);
    client.connectToServer(rawServer.fullServerName());
    QTRY_VERIFY_WITH_TIMEOUT(rawServer.hasPendingConnections(), kHangCapMs);
    QLocalSocket* accepted = rawServer.nextPendingConnection();
    QTest::ignoreMessage(QtWarningMsg,
                         "PipewickClient: closing a connection that announced an invalid chunk length");
    accepted->write(frame("first") + header(length));
    QTRY_COMPARE_WITH_TIMEOUT(clientProbe.disconnected, 1, kHangCapMs);
    QCOMPARE(clientProbe.chunks, QList<QByteArray>{"first"});
}

void tst_Pipewick::closedCarriesTheContextAndStaleWritesAreDropped()
{
    PipewickServer server;
    QVERIFY(server.listen(uniqueName()));
    ServerProbe probe(server);
    // A receiver of closed may still look at the context's address.
    void* seenInClosed = nullptr;
    QObject::connect(&server, &PipewickServer::closed, &server,
                     [&seenInClosed](void* context) { seenInClosed = context; });

    auto peer = std::make_unique<QLocalSocket>();
    peer->connectToServer(server.fullServerName());
    QVERIFY(peer->waitForConnected(kHangCapMs));
    peer->write(frame("hi") + frame("there"));
    QTRY_COMPARE_WITH_TIMEOUT(probe.chunks.size(), 2, kHangCapMs);
    QCOMPARE(probe.contexts.at(0), probe.contexts.at(1));

    server.write(nullptr, "dropped", 7);
    peer.reset();
    QTRY_COMPARE_WITH_TIMEOUT(probe.closed.size(), 1, kHangCapMs);
    QCOMPARE(probe.closed.first(), probe.contexts.first());
    QCOMPARE(seenInClosed, probe.contexts.first());

    // A write to a context after its closed is dropped, not a use of freed memory.
    server.write(probe.contexts.first(), "late", 4);
    QTest::qWait(20);
}

void tst_Pipewick::socketFileIsOwnerOnly()
{
    PipewickServer server;
    const QString name = uniqueName();
    QVERIFY(server.listen(name));
    const QString runtimeDir = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    QCOMPARE(server.fullServerName(), runtimeDir + "/" + name);

    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(server.fullServerName()).constData(), &st), 0);
    QVERIFY(S_ISSOCK(st.st_mode));
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    QCOMPARE(st.st_uid, ::getuid());
}

void tst_Pipewick::leftoverSocketFileIsReplaced()
{
    const QString name = uniqueName();
    const QString path = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + "/" + name;
    QVERIFY(leaveDeadSocketFile(path));

    PipewickServer server;
    QVERIFY(server.listen(name));
    ServerProbe probe(server);
    PipewickClient client;
    client.connectToServer(name);
    client.write("fresh", 5);
    QTRY_COMPARE_WITH_TIMEOUT(probe.chunks, QList<QByteArray>{"fresh"}, kHangCapMs);

    // A file that is no socket is never taken for a leftover.
    const QString plainName = uniqueName();
    const QString plainPath = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + "/" + plainName;
    {
        QFile plain(plainPath);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("keep me");
    }
    PipewickServer other;
    QVERIFY(!other.listen(plainName));
    QFile plain(plainPath);
    QVERIFY(plain.open(QIODevice::ReadOnly));
    QCOMPARE(plain.readAll(), QByteArray("keep me"));
}

void tst_Pipewick::liveServerIsNeverDisplaced()
{
    const QString name = uniqueName();
    PipewickServer first;
    QVERIFY(first.listen(name));
    ServerProbe firstProbe(first);

    PipewickServer second;
    QVERIFY(!second.listen(name));
    QVERIFY(second.fullServerName().isEmpty());

    PipewickClient client;
    client.connectToServer(name);
    client.write("to the first", 12);
    QTRY_COMPARE_WITH_TIMEOUT(firstProbe.chunks, QList<QByteArray>{"to the first"}, kHangCapMs);

    // Stopping keeps accepted connections; a new server can then take the name.
    first.stop();
    client.write("still open", 10);
    QTRY_COMPARE_WITH_TIMEOUT(firstProbe.chunks.size(), 2, kHangCapMs);
    QVERIFY(second.listen(name));
}

void tst_Pipewick::clientReconnectsWithSingleSignals()
{
    PipewickServer server;
    const QString name = uniqueName();
    QVERIFY(server.listen(name));
    ServerProbe serverProbe(server, /*echo=*/true);

    PipewickClient client;
    ClientProbe probe(client);
    for (int round = 1; round <= 3; ++round) {
        client.connectToServer(name);
        QTRY_COMPARE_WITH_TIMEOUT(probe.connected, round, kHangCapMs);
        const QByteArray text = "round " + QByteArray::number(round);
        client.write(text.constData(), text.size());
        QTRY_COMPARE_WITH_TIMEOUT(probe.chunks.size(), round, kHangCapMs);
        QCOMPARE(probe.chunks.last(), text);
        client.disconnectFromServer();
        QTRY_COMPARE_WITH_TIMEOUT(probe.disconnected, round, kHangCapMs);
        QTRY_COMPARE_WITH_TIMEOUT(serverProbe.closed.size(), round, kHangCapMs);
    }
    QTest::qWait(50);
    QCOMPARE(serverProbe.chunks.size(), 3);
    QCOMPARE(probe.chunks.size(), 3);
    QCOMPARE(probe.connected, 3);

    PipewickClient lost;
    ClientProbe lostProbe(lost);
    lost.connectToServer(uniqueName());
    QTRY_COMPARE_WITH_TIMEOUT(lostProbe.errors, QList<int>{int(QLocalSocket::ServerNotFoundError)}, kHangCapMs);
    QCOMPARE(lostProbe.connected, 0);
}

void tst_Pipewick::chunksWrittenBeforeConnectingGoOut()
{
    PipewickServer server;
    const QString name = uniqueName();
    QVERIFY(server.listen(name));
    ServerProbe probe(server);

    PipewickClient client;
    client.write("one", 3);
    client.write("two", 3);
    client.connectToServer(name);
    QTRY_COMPARE_WITH_TIMEOUT(probe.chunks, (QList<QByteArray>{"one", "two"}), kHangCapMs);

    // Queued frames still leave before a requested disconnect closes the line.
    client.write("three", 5);
    client.disconnectFromServer();
    QTRY_COMPARE_WITH_TIMEOUT(probe.closed.size(), 1, kHangCapMs);
    QCOMPARE(probe.chunks, (QList<QByteArray>{"one", "two", "three"}));
}

void tst_Pipewick::sendsAfterDisconnectWithHandOverOutstanding()
{
    // A peer that accepts but never reads leaves the hand-over unconfirmed.
    const QString stuckPath = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + "/" + uniqueName();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    qstrncpy(addr.sun_path, QFile::encodeName(stuckPath).constData(), sizeof(addr.sun_path));
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    QCOMPARE(::listen(listener, 1), 0);

    PipewickClient client;
    ClientProbe probe(client);
    client.connectToServer(stuckPath);
    QTRY_COMPARE_WITH_TIMEOUT(probe.connected, 1, kHangCapMs);
    const int accepted = ::accept(listener, nullptr, nullptr);
    QVERIFY(accepted >= 0);
    const QByteArray big = randomBytes(4 * 1024 * 1024);
    client.write(big.constData(), big.size());
    client.write("queued behind", 13);
    QTest::qWait(50);
    ::close(accepted);
    ::close(listener);
    QTRY_COMPARE_WITH_TIMEOUT(probe.disconnected, 1, kHangCapMs);

    PipewickServer server;
    const QString name = uniqueName();
    QVERIFY(server.listen(name));
    ServerProbe serverProbe(server);
    client.connectToServer(name);
    client.write("hello", 5);
    QTRY_COMPARE_WITH_TIMEOUT(serverProbe.chunks, (QList<QByteArray>{"queued behind", "hello"}), kHangCapMs);
    QTest::qWait(50);
    QCOMPARE(serverProbe.chunks.size(), 2);
    QVERIFY(serverProbe.closed.isEmpty());
}

void tst_Pipewick::writeFromAnotherThread()
{
    Link link(/*echo=*/false);
    QVERIFY(link.open());
    PipewickClient& client = link.client;
    PipewickServer& server = link.server;

    std::unique_ptr<QThread> writer(QThread::create([&client] { client.write("from a worker", 13); }));
    writer->start();
    QVERIFY(writer->wait(kHangCapMs));
    QTRY_COMPARE_WITH_TIMEOUT(link.serverProbe.chunks, QList<QByteArray>{"from a worker"}, kHangCapMs);

    void* context = link.serverProbe.contexts.first();
    std::unique_ptr<QThread> replier(QThread::create([&server, context] { server.write(context, "back", 4); }));
    replier->start();
    QVERIFY(replier->wait(kHangCapMs));
    QTRY_COMPARE_WITH_TIMEOUT(link.clientProbe.chunks, QList<QByteArray>{"back"}, kHangCapMs);
}

void tst_Pipewick::ownerDeletedFromInsideNewChunk()
{
    const QString name = uniqueName();
    auto* server = new PipewickServer;
    QVERIFY(server->listen(name));
    QPointer<PipewickServer> serverAlive(server);
    QObject::connect(server, &PipewickServer::newChunk, server,
                     [server](void*, const QByteArray&) { delete server; });

    PipewickClient client;
    client.connectToServer(name);
    // The chunk behind the one whose receiver deleted the server must not reach it.
    client.write("first", 5);
    client.write("second", 6);
    QTRY_VERIFY_WITH_TIMEOUT(serverAlive.isNull(), kHangCapMs);

    QLocalServer rawServer;
    QVERIFY(rawServer.listen(QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
                                 .filePath(uniqueName())));
    auto* other = new PipewickClient;
    QPointer<PipewickClient> otherAlive(other);
    QObject::connect(other, &PipewickClient::newChunk, other, [other](const QByteArray&) { delete other; });
    other->connectToServer(rawServer.fullServerName());
    QTRY_VERIFY_WITH_TIMEOUT(rawServer.hasPendingConnections(), kHangCapMs);
    rawServer.nextPendingConnection()->write(frame("one") + frame("two"));
    QTRY_VERIFY_WITH_TIMEOUT(otherAlive.isNull(), kHangCapMs);
    QTest::qWait(20);
}

// The chunks of one read are delivered in passes, with the event loop's turn between them,
// on both ends.
void tst_Pipewick::passesYieldToTheEventLoop()
{
    const int count = 1000;
    const QByteArray burst = frame("chunk").repeated(count);
    int delivered = 0;
    int deliveredAtFirstTurn = -1;
    const auto onChunk = [&] {
        if (delivered++ == 0)
            QMetaObject::invokeMethod(this, [&] { deliveredAtFirstTurn = delivered; }, Qt::QueuedConnection);
    };

    PipewickServer server;
    QVERIFY(server.listen(uniqueName()));
    QObject::connect(&server, &PipewickServer::newChunk, &server, onChunk);
    QLocalSocket peer;
    peer.connectToServer(server.fullServerName());
    QVERIFY(peer.waitForConnected(testwaits::kHangCapMs));
    peer.write(burst);
    QTRY_COMPARE_WITH_TIMEOUT(delivered, count, testwaits::kHangCapMs);
    QVERIFY2(deliveredAtFirstTurn > 0 && deliveredAtFirstTurn < count, qPrintable(QString::number(deliveredAtFirstTurn)));

    delivered = 0;
    deliveredAtFirstTurn = -1;
    QLocalServer rawServer;
    QVERIFY(rawServer.listen(QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
                                 .filePath(uniqueName())));
    PipewickClient client;
    QObject::connect(&client, &PipewickClient::newChunk, &client, onChunk);
    client.connectToServer(rawServer.fullServerName());
    QTRY_VERIFY_WITH_TIMEOUT(rawServer.hasPendingConnections(), testwaits::kHangCapMs);
    rawServer.nextPendingConnection()->write(burst);
    QTRY_COMPARE_WITH_TIMEOUT(delivered, count, testwaits::kHangCapMs);
    QVERIFY2(deliveredAtFirstTurn > 0 && deliveredAtFirstTurn < count, qPrintable(QString::number(deliveredAtFirstTurn)));
}

void tst_Pipewick::floodLeavesRoomForOthers()
{
    PipewickServer server;
    const QString name = uniqueName();
    QVERIFY(server.listen(name));
    Responder responder(server);
    HostilePeer flood(hostileAt(server) + QStringList{"flood", "0"});
    QVERIFY(flood.waitFor("connected"));
    QVERIFY(HostilePeer::waitUntil([&] { return responder.chunks > 0; }));
    QVERIFY(answeredMeanwhile(name));
    QVERIFY(answeredMeanwhile(name));
    QCOMPARE(flood.count("closed"), 0);
    QVERIFY(flood.running());
}

void tst_Pipewick::peerThatNeverReadsIsClosed()
{
    PipewickServer server;
    const QString name = uniqueName();
    QVERIFY(server.listen(name));
    Responder responder(server);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^PipewickServer: closing a connection that leaves its "
                                                          "replies unread \\(\\d+ bytes waiting\\)$"));
    HostilePeer reader(hostileAt(server) + QStringList{"slowreader"});
    QVERIFY(reader.waitFor("closed"));
    QVERIFY(HostilePeer::waitUntil([&] { return responder.closed == 1; }));
    QVERIFY(answeredMeanwhile(name));
}

// Chunks that do not fit beside the held ones wait, unread, instead of growing the memory.
void tst_Pipewick::largeUnfinishedChunksAreBounded()
{
    PipewickServer server;
    const QString name = uniqueName();
    QVERIFY(server.listen(name));
    ServerProbe probe(server);
    const qint64 size = 63 * 1024 * 1024;
    const int count = 16;
    const int kept = 2; // of 128 MiB
    HostilePeer holder(hostileAt(server) + QStringList{"partial", QString::number(count), QString::number(size),
                                                       QString::number(1024 * 1024)});
    QVERIFY(holder.waitFor("connected"));
    QVERIFY(HostilePeer::waitUntil([&] { return server.chunksWaitingForRoom() == count - kept; }));
    QCOMPARE(server.heldRoom(), kept * size);
    PipewickClient client;
    ClientProbe clientProbe(client);
    client.connectToServer(name);
    client.write("small", 5);
    QVERIFY(HostilePeer::waitUntil([&] { return probe.chunks.size() == 1; }));
    QCOMPARE(holder.count("closed"), 0);
    QCOMPARE(probe.closed.size(), 0);

    // Once the holder goes, what it held is free for a chunk of the largest size.
    QVERIFY(holder.finish());
    const QByteArray largest(ChunkChannel::kMaxChunkSize, 'c');
    client.write(largest.constData(), largest.size());
    QVERIFY(HostilePeer::waitUntil([&] { return probe.chunks.size() == 2; }));
    QVERIFY(probe.chunks.last() == largest);
    QVERIFY(HostilePeer::waitUntil([&] { return probe.closed.size() == count; }));
    QCOMPARE(server.heldRoom(), qint64(0));
    QCOMPARE(server.chunksWaitingForRoom(), 0);
}

// Two chunks of the largest size fill the room; a genuine chunk of that size waits for it.
void tst_Pipewick::largeChunkWaitsForRoom_data()
{
    QTest::addColumn<bool>("holdersStall");
    QTest::newRow("holders leave") << false;
    QTest::newRow("holders stall") << true;
}

void tst_Pipewick::largeChunkWaitsForRoom()
{
    QFETCH(bool, holdersStall);

    PipewickServer server;
    const QString name = uniqueName();
    QVERIFY(server.listen(name));
    ServerProbe probe(server);
    const int size = ChunkChannel::kMaxChunkSize;
    const qint64 room = 2 * qint64(size);
    // Stalling holders send nothing after their header, so that nothing but silence ends them.
    HostilePeer holders(hostileAt(server) + QStringList{"partial", "2", QString::number(size), holdersStall ? "0" : "1000"});
    QVERIFY(HostilePeer::waitUntil([&] { return server.heldRoom() == room; }));

    PipewickClient client;
    client.connectToServer(name);
    const QByteArray largest(size, 'g');
    client.write(largest.constData(), largest.size());
    QVERIFY(HostilePeer::waitUntil([&] { return server.chunksWaitingForRoom() == 1; }));
    QCOMPARE(server.heldRoom(), room);
    if (holdersStall) {
        for (int i = 0; i < 2; ++i)
            QTest::ignoreMessage(QtWarningMsg, "PipewickServer: closing a connection whose unfinished chunk received "
                                               "nothing for 1000 ms");
        // The holders have sent nothing since their header: a short limit ends them at once.
        FrameRoomLimits limits;
        limits.stallLimitMs = 1000;
        server.setRoomLimits(limits);
        QVERIFY(HostilePeer::waitUntil([&] { return probe.closed.size() == 2; }));
        // The chunk now arriving has the usual time between its bytes.
        server.setRoomLimits(FrameRoomLimits());
        QVERIFY(holders.waitFor("closed", 2));
    } else {
        QVERIFY(holders.finish());
    }
    QVERIFY(HostilePeer::waitUntil([&] { return probe.chunks.size() == 1; }));
    QVERIFY(probe.chunks.first() == largest);
    QVERIFY(HostilePeer::waitUntil([&] { return probe.closed.size() == 2; }));
    QCOMPARE(server.heldRoom(), qint64(0));
}

// Chunks get room in the order their headers came. Two chunks hold 40 MiB each and a genuine one
// of 64 MiB waits; a newcomer of 40 MiB would fit beside the holders, but queues behind the
// genuine chunk, which gets the room the first holder to leave gives back.
void tst_Pipewick::waitingChunkIsServedBeforeNewcomers()
{
    PipewickServer server;
    const QString name = uniqueName();
    QVERIFY(server.listen(name));
    ServerProbe probe(server);
    const qint64 mib = 1024 * 1024;
    // The room held, and the chunks waiting, while the genuine chunk is delivered.
    qint64 heldWhenServed = -1;
    int waitingWhenServed = -1;
    QObject::connect(&server, &PipewickServer::newChunk, &server, [&](void*, const QByteArray&) {
        heldWhenServed = server.heldRoom();
        waitingWhenServed = server.chunksWaitingForRoom();
    });
    std::vector<std::unique_ptr<QLocalSocket>> holders;
    const auto hold = [&] {
        holders.push_back(std::make_unique<QLocalSocket>());
        holders.back()->connectToServer(server.fullServerName());
        holders.back()->write(header(quint32(40 * mib)) + QByteArray(1000, 'h'));
        holders.back()->flush();
    };
    hold();
    QVERIFY(HostilePeer::waitUntil([&] { return server.heldRoom() == 40 * mib; }));
    hold();
    QVERIFY(HostilePeer::waitUntil([&] { return server.heldRoom() == 80 * mib; }));

    PipewickClient client;
    client.connectToServer(name);
    const QByteArray genuine(int(64 * mib), 'g');
    client.write(genuine.constData(), genuine.size());
    QVERIFY(HostilePeer::waitUntil([&] { return server.chunksWaitingForRoom() == 1; }));

    hold();
    QVERIFY(HostilePeer::waitUntil([&] { return server.chunksWaitingForRoom() == 2 || server.heldRoom() > 80 * mib; }));
    QCOMPARE(server.heldRoom(), 80 * mib);

    holders.front()->abort();
    QVERIFY(HostilePeer::waitUntil([&] { return probe.chunks.size() == 1; }));
    QVERIFY(probe.chunks.first() == genuine);
    // While it was delivered, the second holder and it held the room, and the newcomer waited.
    QCOMPARE(heldWhenServed, 104 * mib);
    QCOMPARE(waitingWhenServed, 1);
    // Then the newcomer has its turn.
    QVERIFY(HostilePeer::waitUntil([&] { return server.heldRoom() == 80 * mib; }));
    QCOMPARE(server.chunksWaitingForRoom(), 0);
    QCOMPARE(holders.back()->state(), QLocalSocket::ConnectedState);

    holders.clear();
    client.disconnectFromServer();
    QVERIFY(HostilePeer::waitUntil([&] { return probe.closed.size() == 4; }));
    QCOMPARE(server.heldRoom(), qint64(0));
    QCOMPARE(server.chunksWaitingForRoom(), 0);
}

void tst_Pipewick::chunkWaitingTooLongIsGivenUp()
{
    PipewickServer server;
    const QString name = uniqueName();
    QVERIFY(server.listen(name));
    ServerProbe probe(server, true);
    FrameRoomLimits limits;
    limits.waitLimitMs = 500;
    server.setRoomLimits(limits);
    const int size = ChunkChannel::kMaxChunkSize;
    HostilePeer holders(hostileAt(server) + QStringList{"partial", "2", QString::number(size), "1000"});
    QVERIFY(HostilePeer::waitUntil([&] { return server.heldRoom() == 2 * qint64(size); }));

    QTest::ignoreMessage(QtWarningMsg, "PipewickServer: closing a connection whose chunk found no room in 500 ms");
    QLocalSocket late;
    late.connectToServer(server.fullServerName());
    late.write(header(quint32(size)) + QByteArray(100000, 'l'));
    QVERIFY(HostilePeer::waitUntil([&] { return late.state() == QLocalSocket::UnconnectedState; }));
    QCOMPARE(server.chunksWaitingForRoom(), 0);
    QCOMPARE(server.heldRoom(), 2 * qint64(size));
    QCOMPARE(holders.count("closed"), 0);
    QVERIFY(answeredMeanwhile(name));
    QVERIFY(holders.finish());
    QVERIFY(HostilePeer::waitUntil([&] { return probe.closed.size() == 4; }));
    QCOMPARE(server.heldRoom(), qint64(0));
}

// A receiver that runs an event loop (a modal box) while the peer goes: its reply is dropped,
// the chunk behind is not delivered, and the server goes on serving.
void tst_Pipewick::peerGoneDuringNestedLoop()
{
    PipewickServer server;
    const QString name = uniqueName();
    QVERIFY(server.listen(name));
    ServerProbe probe(server, true);
    QLocalSocket peer;
    QObject::connect(&server, &PipewickServer::newChunk, &server, [&](void* context, const QByteArray&) {
        if (probe.chunks.size() != 1)
            return;
        peer.abort();
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (probe.closed.contains(context))
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        poll.start(1);
        QTimer::singleShot(kHangCapMs, &loop, &QEventLoop::quit);
        loop.exec();
        server.write(context, "OK", 2);
    });
    peer.connectToServer(server.fullServerName());
    QVERIFY(peer.waitForConnected(kHangCapMs));
    peer.write(frame("RESTORE_WINDOW") + frame("second"));
    QVERIFY(HostilePeer::waitUntil([&] { return probe.closed.size() == 1; }));
    QVERIFY(answeredMeanwhile(name));
    QCOMPARE(probe.chunks, (QList<QByteArray>{"RESTORE_WINDOW", "still served"}));
}

// Every place is taken by a connection that has sent nothing for 2000 ms, or nothing since its
// one request: a restore request on a new connection is answered, and the one idle longest makes way.
void tst_Pipewick::idleConnectionMakesWay()
{
    PipewickServer server;
    const QString name = uniqueName();
    QVERIFY(server.listen(name));
    Responder responder(server);
    std::vector<std::unique_ptr<QLocalSocket>> peers;
    for (int i = 0; i < PipewickServer::kMaxConnections; ++i) {
        // One at a time: the kernel queues only so many connections the server has not yet taken.
        peers.push_back(connectedPeer(server));
        QVERIFY(peers.back());
    }
    QVERIFY(HostilePeer::waitUntil([&] { return server.connectionCount() == 64; }));
    QElapsedTimer sinceAsked;
    sinceAsked.start();
    // The server reads whole milliseconds: the others are heard from later than the silent one
    // came only once its clock has moved on from the accepts.
    QVERIFY(QTest::qWaitFor([&] { return sinceAsked.elapsed() >= 2; }, kHangCapMs));
    const int silent = 10;
    for (int i = 0; i < 64; ++i) {
        if (i != silent)
            peers[i]->write(frame("RESTORE_WINDOW"));
    }
    for (int i = 0; i < 64; ++i) {
        if (i != silent)
            QCOMPARE(reply(*peers[i], 6), frame("OK"));
    }
    QVERIFY(HostilePeer::waitUntil([&] { return server.idleConnectionCount() == 64; }));
    // The server counts whole milliseconds.
    QVERIFY2(sinceAsked.elapsed() >= 2000 - 1, qPrintable(QString::number(sinceAsked.elapsed())));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^PipewickServer closed the connection, idle for \\d+ ms, to "
                                                          "make way for a new one: 64 connections are open$"));
    PipewickClient client;
    ClientProbe probe(client);
    client.connectToServer(name);
    client.write("RESTORE_WINDOW", 14);
    QVERIFY(HostilePeer::waitUntil([&] { return probe.chunks == QList<QByteArray>{"OK"}; }));
    QVERIFY(HostilePeer::waitUntil([&] { return peers[silent]->state() == QLocalSocket::UnconnectedState; }));
    QCOMPARE(responder.closed, 1);
    QCOMPARE(server.connectionCount(), 64);
    for (int i = 0; i < 64; ++i) {
        if (i != silent)
            QCOMPARE(peers[i]->state(), QLocalSocket::ConnectedState);
    }
    // The client's connection is not idle for its next request either.
    client.write("RESTORE_WINDOW", 14);
    QVERIFY(HostilePeer::waitUntil([&] { return probe.chunks.size() == 2; }));
    QCOMPARE(probe.disconnected, 0);
}

// A connection in the middle of a chunk keeps its place, however long it has been quiet: the
// newcomer is refused, and every chunk in flight is delivered once it is complete.
void tst_Pipewick::connectionsInFlightKeepTheirPlaces_data()
{
    QTest::addColumn<QByteArray>("begun"); // what each connection sends of its chunk
    QTest::addColumn<QByteArray>("rest");  // the rest; none for chunks that take room
    QTest::addColumn<qint64>("held");      // the room that holds, for them
    QTest::newRow("header unfinished") << QByteArray(2, '\0') << header(14).mid(2) + "RESTORE_WINDOW" << qint64(0);
    QTest::newRow("chunk unfinished") << header(14) + "RESTORE" << QByteArray("_WINDOW") << qint64(0);
    // 40 MiB each: three hold room, the rest wait for it.
    QTest::newRow("large chunks holding or waiting for room")
        << header(40 * 1024 * 1024) + QByteArray(1000, 'h') << QByteArray() << qint64(120 * 1024 * 1024);
}

void tst_Pipewick::connectionsInFlightKeepTheirPlaces()
{
    QFETCH(QByteArray, begun);
    QFETCH(QByteArray, rest);
    QFETCH(qint64, held);

    PipewickServer server;
    QVERIFY(server.listen(uniqueName()));
    Responder responder(server);
    // Nothing but what is in flight keeps a connection from being idle.
    ConnectionTableLimits limits;
    limits.idleMs = 0;
    server.setConnectionLimits(limits);
    std::vector<std::unique_ptr<QLocalSocket>> peers;
    for (int i = 0; i < PipewickServer::kMaxConnections; ++i) {
        peers.push_back(connectedPeer(server));
        QVERIFY(peers.back());
        // In one write, so that the reply shows the server has read the chunk's beginning too.
        peers.back()->write(frame("RESTORE_WINDOW") + begun);
        QCOMPARE(reply(*peers.back(), 6), frame("OK"));
    }
    QCOMPARE(server.connectionCount(), 64);
    QCOMPARE(server.idleConnectionCount(), 0);
    QCOMPARE(server.heldRoom(), held);

    {
        WarningLines warnings;
        QLocalSocket extra;
        extra.connectToServer(server.fullServerName());
        extra.write(frame("RESTORE_WINDOW"));
        QVERIFY(HostilePeer::waitUntil([&] { return extra.state() == QLocalSocket::UnconnectedState; }));
        QCOMPARE(extra.bytesAvailable(), qint64(0));
        QCOMPARE(warnings.lines, QStringList{"PipewickServer refused a connection: 64 connections are open and none "
                                             "has been idle for 0 ms"});
    }
    QCOMPARE(server.connectionCount(), 64);
    QCOMPARE(server.heldRoom(), held);
    QCOMPARE(responder.closed, 0);
    for (const std::unique_ptr<QLocalSocket>& peer : peers) {
        QCOMPARE(peer->state(), QLocalSocket::ConnectedState);
        if (!rest.isEmpty())
            peer->write(rest);
    }
    if (!rest.isEmpty()) {
        for (const std::unique_ptr<QLocalSocket>& peer : peers)
            QCOMPARE(reply(*peer, 6), frame("OK"));
    }
    QCOMPARE(responder.chunks, rest.isEmpty() ? 64 : 128);
}

// Something in flight keeps a connection's place, however long it has been quiet: a chunk being
// delivered while its receiver runs an event loop (a modal box), replies the peer has not read
// yet, bytes the server has not read yet. The newcomer is refused, and the exchange ends as it
// would have.
void tst_Pipewick::inFlightKeepsItsPlace_data()
{
    QTest::addColumn<QString>("inFlight");
    QTest::newRow("a chunk being delivered") << "delivered";
    QTest::newRow("replies the peer has not read") << "replies";
    QTest::newRow("bytes the server has not read") << "bytes";
}

void tst_Pipewick::inFlightKeepsItsPlace()
{
    QFETCH(QString, inFlight);

    PipewickServer server;
    QVERIFY(server.listen(uniqueName()));
    ConnectionTableLimits limits;
    limits.places = 1;
    limits.idleMs = 0;
    server.setConnectionLimits(limits);
    WarningLines warnings;
    bool refused = false;
    if (inFlight == QLatin1String("delivered")) {
        // A chunk larger than the read-ahead: the connection keeps none of its bytes while it is
        // delivered.
        const QByteArray large = randomBytes(1024 * 1024);
        QObject::connect(&server, &PipewickServer::newChunk, &server, [&](void* context, const QByteArray& bytes) {
            refused = Crowd::newcomerIsRefused(Crowd::local(server.fullServerName()));
            const QByteArray answer = bytes == large ? "OK" : "wrong";
            server.write(context, answer.constData(), answer.size());
        });
        QLocalSocket peer;
        peer.connectToServer(server.fullServerName());
        QVERIFY(peer.waitForConnected(kHangCapMs));
        peer.write(frame(large));
        QCOMPARE(reply(peer, 6), frame("OK"));
    } else if (inFlight == QLatin1String("replies")) {
        // The server's end holds a few KiB for the peer: the rest of 100 echoes of 1000 bytes waits
        // in the server.
        Responder responder(server);
        const std::set<int> before = ownsockets::open();
        const int fd = Crowd::local(server.fullServerName())();
        QVERIFY(fd >= 0);
        QVERIFY(HostilePeer::waitUntil([&] { return server.connectionCount() == 1; }));
        const int serverEnd = ownsockets::serverEnd(before, fd);
        QVERIFY(serverEnd >= 0);
        const int small = 4096;
        QCOMPARE(::setsockopt(serverEnd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        const QByteArray echo = frame(QByteArray(1000, 'e'));
        const QByteArray chunks = echo.repeated(100);
        QCOMPARE(::send(fd, chunks.constData(), size_t(chunks.size()), 0), ssize_t(chunks.size()));
        QVERIFY(HostilePeer::waitUntil([&] { return responder.chunks == 100; }));
        refused = Crowd::newcomerIsRefused(Crowd::local(server.fullServerName()));
        const QByteArray received = Crowd::receiveServed(fd, chunks.size());
        ::close(fd);
        QCOMPARE(received, chunks);
    } else {
        // With the server's kernel before the newcomer comes: a local socket's bytes are there
        // once written.
        Responder responder(server);
        const std::unique_ptr<QLocalSocket> peer = connectedPeer(server);
        QVERIFY(peer);
        QVERIFY(HostilePeer::waitUntil([&] { return server.connectionCount() == 1; }));
        const QByteArray request = frame("RESTORE_WINDOW");
        peer->write(request.left(8));
        QVERIFY(peer->flush());
        refused = Crowd::newcomerIsRefused(Crowd::local(server.fullServerName()));
        peer->write(request.mid(8));
        QCOMPARE(reply(*peer, 6), frame("OK"));
    }
    QVERIFY(refused);
    QCOMPARE(warnings.lines, QStringList{"PipewickServer refused a connection: 1 connections are open and none has "
                                         "been idle for 0 ms"});
}

// A crowd of 500 silent connections, a peer among the first that asks only once the crowd is in:
// the peer keeps its place and is answered, the crowd beyond the table is refused, and the log has
// two lines about it and one that says how many more there were. A crowd that comes while the
// server is busy waits in the kernel's queue. (How soon a crowd is taken on the servers' own
// limits: bench/localcrowd.)
void tst_Pipewick::crowdOfNewcomers_data()
{
    QTest::addColumn<bool>("serverBusy");
    QTest::newRow("while the server serves") << false;
    QTest::newRow("while the server is busy") << true;
}

void tst_Pipewick::crowdOfNewcomers()
{
    QFETCH(bool, serverBusy);

    PipewickServer server;
    QVERIFY(server.listen(uniqueName()));
    Responder responder(server);
    // The crowd comes well within the time a silent newcomer has, on a loaded machine too.
    ConnectionTableLimits limits;
    limits.idleMs = 60000;
    server.setConnectionLimits(limits);
    WarningLines warnings;
    Crowd crowd(Crowd::local(server.fullServerName()));
    QByteArray answer;
    crowd.runThenAsk(500, 30, frame("RESTORE_WINDOW"), 6, answer);
    QVERIFY2(crowd.allIn(!serverBusy), "the crowd could not connect");
    crowd.askNow();
    QVERIFY(crowd.finish());
    QCOMPARE(crowd.size(), 500);
    QCOMPARE(answer, frame("OK"));
    QVERIFY(HostilePeer::waitUntil([&] { return crowd.closed() == 500 - 64; }));
    QCOMPARE(server.connectionCount(), 64);
    const QString refused = QStringLiteral("PipewickServer refused a connection: 64 connections are open and none has been "
                                           "idle for 60000 ms");
    QCOMPARE(warnings.lines, (QStringList{refused, refused}));
    QVERIFY(HostilePeer::waitUntil([&] { return warnings.lines.size() == 3; }));
    QCOMPARE(warnings.lines.last(), QStringLiteral("PipewickServer did not log 434 more refused connections"));
}

// A receiver of closed that deletes the server while an idle connection makes way for a newcomer.
void tst_Pipewick::ownerDeletedWhileAnIdleConnectionMakesWay()
{
    const QString name = uniqueName();
    auto* server = new PipewickServer;
    QVERIFY(server->listen(name));
    QPointer<PipewickServer> serverAlive(server);
    ConnectionTableLimits limits;
    limits.places = 1;
    limits.idleMs = 0;
    server->setConnectionLimits(limits);
    QObject::connect(server, &PipewickServer::closed, server, [server](void*) { delete server; });
    const std::unique_ptr<QLocalSocket> idle = connectedPeer(*server);
    QVERIFY(idle);
    QVERIFY(HostilePeer::waitUntil([&] { return server->connectionCount() == 1; }));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^PipewickServer closed the connection, idle for \\d+ ms"));
    QLocalSocket newcomer;
    newcomer.connectToServer(server->fullServerName());
    QVERIFY(HostilePeer::waitUntil([&] { return serverAlive.isNull(); }));
    QVERIFY(HostilePeer::waitUntil([&] {
        return idle->state() == QLocalSocket::UnconnectedState && newcomer.state() == QLocalSocket::UnconnectedState;
    }));
    // The listening socket went too, once the event loop was back.
    testwaits::handlePending();
    PipewickServer next;
    QVERIFY(next.listen(name));
}

QTEST_GUILESS_MAIN(tst_Pipewick)
#include "tst_pipewick.moc"
