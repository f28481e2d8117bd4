#include "Crowd.h"
#include "HostilePeer.h"
#include "OwnSockets.h"
#include "PacedRuns.h"
#include "PeerByPort.h"
#include "peerowner.h"
#include "rpcparam.h"
#include "tovalink.h"
#include "tovalinkframe.h"
#include "TestWaits.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <glog/logging.h>

#include <algorithm>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testwaits::kHangCapMs;

const QByteArray kLoginReply = "{\"is_login\":true,\"ok\":true,\"user_id\":42}";
const QByteArray kToolBoxReply = QString("{\"ok\":true,\"reason\":\"会员等级: 3\",\"show\":true}").toUtf8();

QByteArray frame(const QByteArray &payload)
{
    return TovalinkFrame::encode(payload);
}

// What the library logs, as an operator would read it, and when each line came.
class LogLines final : public google::LogSink
{
public:
    LogLines() { m_clock.start(); }
    void send(google::LogSeverity, const char *, const char *, int, const struct ::tm *, const char *message,
              size_t length) override
    {
        lines.append(QString::fromUtf8(message, int(length)));
        times.append(m_clock.elapsed());
    }
    void clear()
    {
        lines.clear();
        times.clear();
    }
    bool contains(const QString &text) const { return count(text) > 0; }
    int count(const QString &text) const
    {
        int n = 0;
        for (const QString &line : lines)
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    QStringList lines;
    QList<qint64> times; // ms, one for each line

private:
    QElapsedTimer m_clock;
};

// The plug-in's side of one connection, sharing the test's event loop with the server.
class Peer
{
public:
    // Without `wait`, the connection completes while the caller turns the event loop.
    explicit Peer(quint16 port, bool wait = true)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (wait)
            socket.waitForConnected(kHangCapMs);
    }

    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }

    // Runs the event loop until `count` replies have arrived, or the time is up.
    QList<QByteArray> replies(int count, int timeoutMs = kHangCapMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (parsed.size() < count && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            pull(-1);
            if (socket.state() != QAbstractSocket::ConnectedState)
                break;
        }
        QList<QByteArray> out = parsed.mid(0, count);
        parsed = parsed.mid(out.size());
        return out;
    }

    // Takes at most `limit` bytes (all when negative) and splits them into replies.
    void pull(qint64 limit)
    {
        buffer += limit < 0 ? socket.readAll() : socket.read(limit);
        int offset = 0;
        QByteArray payload;
        while (TovalinkFrame::next(buffer, offset, payload) == TovalinkFrame::Status::Complete)
            parsed.append(payload);
        buffer.remove(0, offset);
    }

    bool waitClosedByServer()
    {
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, kHangCapMs);
    }

    QTcpSocket socket;
    QByteArray buffer;
    QList<QByteArray> parsed;
};

void settle()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The renderer settings of a large submission, and its request padded to `size` bytes.
const QByteArray kLargeSettings = QByteArray("{\"renderer\":\"V-Ray\",\"maps\":\"") + QByteArray(1024 * 1024, 'm') + "\"}";

QByteArray largeSubmission(qint64 size)
{
    QByteArray request = "{\"cmd\":2,\"max_name\":\"" + QByteArray("scene.max").toBase64() + "\",\"temp_dir\":\"" +
                         QByteArray("/tmp/scene").toBase64() + "\",\"renderer_config\":\"" + kLargeSettings.toBase64() +
                         "\"}";
    request.append(QByteArray(int(size) - request.size(), ' '));
    return request;
}

// Answers as `inner` does, and counts the questions.
class CountingPeerOwner final : public PeerOwner
{
public:
    explicit CountingPeerOwner(std::shared_ptr<PeerOwner> inner) : m_inner(std::move(inner)) {}
    Result check(qintptr socketDescriptor) const override
    {
        ++checks;
        return m_inner->check(socketDescriptor);
    }
    mutable int checks = 0;

private:
    std::shared_ptr<PeerOwner> m_inner;
};

// Waits, without turning the event loop, until the kernel has handed everything `fd` sent to the
// far end's socket, where its owner has yet to read it.
bool deliveredUnread(int fd)
{
    QDeadlineTimer cap(kHangCapMs);
    int unacknowledged = 1;
    while (::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0 && !cap.hasExpired())
        QThread::yieldCurrentThread();
    return unacknowledged == 0;
}

// Runs a nested event loop, as a modal box does, until `done` holds.
void spinNested(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // Quitting is posted behind what the loop has been handed so far, deferred deletions too.
        if (done())
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    poll.start(1);
    QTimer::singleShot(kHangCapMs, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

class TestTovalink final : public QObject
{
    Q_OBJECT

public:
    TestTovalink()
    {
        google::AddLogSink(&m_log);
    }
    ~TestTovalink() override
    {
        google::RemoveLogSink(&m_log);
    }

private:
    Tovalink *server() const { return Tovalink::instance(); }
    quint16 port() const { return server()->serverPort(); }
    QStringList hostileAt() const { return {QStringLiteral("--tcp"), QString::number(port())}; }

    // A plug-in that asks while the server is under attack still gets its answer.
    void answeredMeanwhile()
    {
        Peer other(port());
        other.send(frame("{\"cmd\":1}"));
        QCOMPARE(other.replies(1), QList<QByteArray>{kLoginReply});
    }

    void setCallbacks()
    {
        server()->setQueryLoggedInCallback([this](int &userId) {
            ++m_loggedInCalls;
            return m_loggedIn(userId);
        });
        server()->setQueryUserLevelCallback([](QString &reason) {
            reason = QStringLiteral("会员等级: 3");
            return true;
        });
    }

    std::function<bool(int &)> m_loggedIn;
    int m_loggedInCalls = 0;
    int m_restores = 0;
    QList<QStringList> m_tasks;
    std::function<void()> m_onTask;
    LogLines m_log;
    // Every restore, seen apart from the tests' own receivers.
    QObject m_restoreWatch;
    PacedRuns m_restoreRuns;

private slots:
    void initTestCase()
    {
        RpcParam::clear();
        connect(server(), &Tovalink::sglRestoreWindow, this, [this] { ++m_restores; });
        connect(server(), &Tovalink::sglRestoreWindow, &m_restoreWatch, [this] { m_restoreRuns.ran(); });
        connect(server(), &Tovalink::postMaxTask, this,
                [this](const std::string &name, const std::string &dir, const std::string &json,
                       const std::string &version) {
                    if (m_onTask)
                        m_onTask();
                    m_tasks.append({QString::fromStdString(name), QString::fromStdString(dir),
                                    QString::fromStdString(json), QString::fromStdString(version)});
                });
        int started = 0;
        connect(server(), &Tovalink::started, this, [&started] { ++started; });
        server()->start();
        QCOMPARE(started, 1);
        QVERIFY(port() != 0);
        QCOMPARE(QByteArray::fromBase64(RpcParam::read()), QStringLiteral("RPC[%1]RPC").arg(port()).toUtf8());
        QVERIFY(m_log.contains(QStringLiteral("corvane Tovalink listen at:%1").arg(port())));
        disconnect(server(), &Tovalink::started, this, nullptr);
    }

    void init()
    {
        m_loggedIn = [](int &userId) {
            userId = 42;
            return true;
        };
        setCallbacks();
        server()->setPeerOwner(nullptr);
        server()->setRoomLimits(FrameRoomLimits());
        // Also starts the log of refused connections anew, so that each test sees its own lines.
        server()->setConnectionLimits(ConnectionTableLimits());
        m_loggedInCalls = 0;
        m_restores = 0;
        m_tasks.clear();
        m_onTask = nullptr;
        // No restore of a case before is still due.
        QVERIFY(Crowd::turnUntil([this] { return !server()->unnamedRestoreDue(); }));
        // Each case starts with the whole burst of lines about misbehaving peers.
        server()->setPeerLogRule({});
        m_log.clear();
    }

    // Whatever a test did, once its connections are gone no room stays held.
    void cleanup()
    {
        QTRY_COMPARE_WITH_TIMEOUT(server()->connectionCount(), 0, kHangCapMs);
        QCOMPARE(server()->heldRoom(), qint64(0));
        QCOMPARE(server()->framesWaitingForRoom(), 0);
    }

    // Each request is followed by a command 3, so a reply that should not exist shows up.
    void requests_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("restores");

        const auto parseError = [](const QByteArray &payload) {
            QJsonParseError error;
            QJsonDocument::fromJson(payload, &error);
            return QJsonDocument(QJsonObject{{"error", error.errorString()}, {"ok", false}}).toJson(QJsonDocument::Compact);
        };

        QTest::newRow("cmd 1") << frame("{\"cmd\":1}") << kLoginReply << 0;
        QTest::newRow("cmd 1.0") << frame("{\"cmd\":1.0}") << kLoginReply << 0;
        QTest::newRow("cmd rounded") << frame("{\"cmd\":0.6}") << kLoginReply << 0;
        QTest::newRow("cmd \"1\"") << frame("{\"cmd\":\"1\"}") << kLoginReply << 0;
        QTest::newRow("cmd 3") << frame("{\"cmd\":3}") << kToolBoxReply << 0;
        QTest::newRow("cmd 100") << frame("{\"cmd\":100}") << QByteArray() << 1;
        QTest::newRow("second copy's bytes") << QByteArray("0000000012{\"cmd\": 100}") << QByteArray() << 1;
        QTest::newRow("unknown cmd") << frame("{\"cmd\":7}") << QByteArray() << 0;
        QTest::newRow("no cmd") << frame("{\"user\":1}") << QByteArray() << 0;
        QTest::newRow("cmd true") << frame("{\"cmd\":true}") << QByteArray() << 0;
        QTest::newRow("cmd not digits") << frame("{\"cmd\":\"1x\"}") << QByteArray() << 0;
        QTest::newRow("array") << frame("[{\"cmd\":1}]") << QByteArray() << 0;
        QTest::newRow("invalid json") << frame("{\"cmd\":") << parseError("{\"cmd\":") << 0;
        QTest::newRow("zero length") << QByteArray("0000000000") << parseError("") << 0;
        QTest::newRow("letters for length") << QByteArray("abcdefghij") << parseError("") << 0;
    }

    void requests()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, reply);
        QFETCH(int, restores);

        Peer peer(port());
        peer.send(bytes + frame("{\"cmd\":3}"));
        QList<QByteArray> expected;
        if (!reply.isEmpty())
            expected.append(reply);
        expected.append(kToolBoxReply);
        QCOMPARE(peer.replies(expected.size()), expected);
        QCOMPARE(m_restores, restores);
        if (reply.startsWith("{\"error\""))
            QVERIFY(m_log.contains(QStringLiteral("RPC JSON请求错误:")));
    }

    void callbacks_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QByteArray>("loginReply");
        QTest::addColumn<QByteArray>("toolBoxReply");

        QTest::newRow("id left untouched") << true << QByteArray("{\"is_login\":false,\"ok\":true,\"user_id\":-1}")
                                           << kToolBoxReply;
        QTest::newRow("no callbacks") << false << QByteArray("{\"is_login\":false,\"ok\":true,\"user_id\":-1}")
                                      << QByteArray("{\"ok\":true,\"reason\":\"\",\"show\":false}");
    }

    void callbacks()
    {
        QFETCH(bool, set);
        QFETCH(QByteArray, loginReply);
        QFETCH(QByteArray, toolBoxReply);

        m_loggedIn = [](int &) { return false; };
        if (!set) {
            server()->setQueryLoggedInCallback(nullptr);
            server()->setQueryUserLevelCallback(nullptr);
        }
        Peer peer(port());
        peer.send(frame("{\"cmd\":1}") + frame("{\"cmd\":3}"));
        QCOMPARE(peer.replies(2), (QList<QByteArray>{loginReply, toolBoxReply}));
    }

    void splitFrame_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QList<int>>("cuts");

        const QByteArray login = "{\"cmd\":1}";
        const QByteArray restore = "{\"cmd\":100}";
        QTest::newRow("after first digit") << login << QList<int>{1};
        QTest::newRow("inside the digits") << login << QList<int>{5};
        QTest::newRow("before last digit") << login << QList<int>{9};
        QTest::newRow("after the header") << login << QList<int>{10};
        QTest::newRow("one byte into payload") << login << QList<int>{11};
        QTest::newRow("before last byte") << login << QList<int>{login.size() + 9};
        QTest::newRow("byte by byte") << login << [] { QList<int> all; for (int i = 1; i < 19; ++i) all << i; return all; }();
        QTest::newRow("restore, inside the digits") << restore << QList<int>{3, 12};
    }

    void splitFrame()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QList<int>, cuts);

        const QByteArray bytes = frame(payload);
        Peer peer(port());
        int from = 0;
        for (int cut : cuts) {
            peer.send(bytes.mid(from, cut - from));
            settle();
            from = cut;
            QCOMPARE(m_loggedInCalls + m_restores, 0);
        }
        peer.send(bytes.mid(from) + frame("{\"cmd\":3}"));
        const bool login = payload.contains("\"cmd\":1}");
        const QList<QByteArray> replies = peer.replies(login ? 2 : 1);
        QCOMPARE(replies.last(), kToolBoxReply);
        QCOMPARE(replies.size(), login ? 2 : 1);
        QCOMPARE(m_loggedInCalls, login ? 1 : 0);
        QCOMPARE(m_restores, login ? 0 : 1);
    }

    // The header is read twice when the payload comes later: the second reading must find it as
    // the peer sent it.
    void headerWithLeadingBlankSplitFromPayload_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("firstPart");

        QTest::newRow("small frame") << QByteArray(" 000000009") << 9 << 8;
        QTest::newRow("frame that takes room") << QByteArray(" 000204800") << 204800 << 100000;
        QTest::newRow("blank and sign") << QByteArray(" +00000009") << 9 << 1;
    }

    void headerWithLeadingBlankSplitFromPayload()
    {
        QFETCH(QByteArray, header);
        QFETCH(int, size);
        QFETCH(int, firstPart);

        QByteArray payload = "{\"cmd\":1}";
        payload.append(QByteArray(size - payload.size(), ' '));
        const QByteArray bytes = header + payload;
        Peer peer(port());
        peer.send(bytes.left(header.size() + firstPart));
        QTRY_VERIFY_WITH_TIMEOUT(peer.socket.bytesToWrite() == 0, kHangCapMs);
        // The server has read the header once it holds room for the payload, or once nothing is left to read.
        if (size > 64 * 1024)
            QTRY_COMPARE_WITH_TIMEOUT(server()->heldRoom(), qint64(size), kHangCapMs);
        else
            settle();
        QCOMPARE(m_loggedInCalls, 0);
        peer.send(bytes.mid(header.size() + firstPart) + frame("{\"cmd\":3}"));
        QCOMPARE(peer.replies(2), (QList<QByteArray>{kLoginReply, kToolBoxReply}));
        QCOMPARE(server()->heldRoom(), qint64(0));
    }

    // A receiver or callback that runs an event loop (a modal box) while the peer goes: the
    // server sends nothing through the socket that went in that loop.
    void peerGoneDuringNestedLoop_data()
    {
        QTest::addColumn<int>("cmd");
        QTest::newRow("submission") << 2;
        QTest::newRow("logged in") << 1;
        QTest::newRow("tool box") << 3;
        QTest::newRow("restore") << 100;
    }

    void peerGoneDuringNestedLoop()
    {
        QFETCH(int, cmd);

        auto peer = std::make_unique<Peer>(port());
        QTRY_COMPARE_WITH_TIMEOUT(server()->connectionCount(), 1, kHangCapMs);
        int callOuts = 0;
        const auto goneMeanwhile = [&] {
            ++callOuts;
            peer->socket.abort();
            spinNested([] { return Tovalink::instance()->connectionCount() == 0; });
        };
        m_onTask = goneMeanwhile;
        m_loggedIn = [&](int &userId) {
            goneMeanwhile();
            userId = 42;
            return true;
        };
        server()->setQueryUserLevelCallback([&](QString &) {
            goneMeanwhile();
            return true;
        });
        connect(server(), &Tovalink::sglRestoreWindow, this, goneMeanwhile);
        peer->send(frame(QByteArray("{\"cmd\":") + QByteArray::number(cmd) + ",\"max_name\":\"YQ==\"}") +
                   frame("{\"cmd\":1}"));
        QTRY_COMPARE_WITH_TIMEOUT(callOuts, 1, kHangCapMs);
        m_onTask = nullptr;
        disconnect(server(), &Tovalink::sglRestoreWindow, this, nullptr);
        connect(server(), &Tovalink::sglRestoreWindow, this, [this] { ++m_restores; });
        QCOMPARE(server()->connectionCount(), 0);
        settle();
        // The frame behind it was not served either.
        QCOMPARE(callOuts, 1);
        QCOMPARE(m_tasks.size(), cmd == 2 ? 1 : 0);

        setCallbacks();
        m_loggedIn = [](int &userId) {
            userId = 42;
            return true;
        };
        answeredMeanwhile();
    }

    void framesInOneReadAnswerInOrder()
    {
        Peer peer(port());
        peer.send(frame("{\"cmd\":1}") + frame("{\"cmd\":100}") + frame("{\"cmd\":3}"));
        QCOMPARE(peer.replies(2), (QList<QByteArray>{kLoginReply, kToolBoxReply}));
        QCOMPARE(m_restores, 1);
        // Nothing else follows them.
        settle();
        peer.pull(-1);
        QVERIFY(peer.parsed.isEmpty());
        QVERIFY(peer.buffer.isEmpty());
    }

    void postTask_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QStringList>("task");

        const auto b64 = [](const QString &text) { return text.toUtf8().toBase64(); };
        const QString json = QStringLiteral("{\"renderer\":\"V-Ray\",\"width\":1920}");
        QTest::newRow("plain") << QByteArray("{\"cmd\":2,\"max_name\":\"" + b64("客厅.max") + "\",\"temp_dir\":\"" +
                                             b64("/tmp/场景 1") + "\",\"renderer_config\":\"" + b64(json) + "\"}")
                               << QStringList{"客厅.max", "/tmp/场景 1", json, ""};
        QTest::newRow("stray characters skipped")
            << QByteArray("{\"cmd\":2,\"max_name\":\"c2Nl!!bmU=\",\"temp_dir\":\"L3Rt *cA==\"}")
            << QStringList{"scene", "/tmp", "", ""};
        QTest::newRow("missing and non-text keys")
            << QByteArray("{\"cmd\":2,\"max_name\":5,\"temp_dir\":null}") << QStringList{"", "", "", ""};
        QTest::newRow("invalid utf-8")
            << QByteArray("{\"cmd\":2,\"max_name\":\"" + QByteArray("a\xff" "b").toBase64() + "\"}")
            << QStringList{QStringLiteral("a\uFFFDb"), "", "", ""};
    }

    void postTask()
    {
        QFETCH(QByteArray, request);
        QFETCH(QStringList, task);

        Peer peer(port());
        int waitingBytes = -1;
        // The receiver runs before the reply is queued: nothing has reached the peer yet.
        m_onTask = [&] { ioctl(int(peer.socket.socketDescriptor()), FIONREAD, &waitingBytes); };
        peer.send(frame(request));
        QCOMPARE(peer.replies(1), QList<QByteArray>{"{\"ok\":true}"});
        QCOMPARE(m_tasks, QList<QStringList>{task});
        QCOMPARE(waitingBytes, 0);
    }

    // Replies pile up faster than the peer takes them, so the kernel takes each hand-over in parts
    // and the socket confirms it in parts.
    void slowReaderGetsEveryReplyOnce()
    {
        int next = 0;
        m_loggedIn = [&next](int &userId) {
            userId = ++next;
            return true;
        };
        Peer peer(port());
        peer.socket.setReadBufferSize(64 * 1024);
        const int count = 200000;
        peer.socket.write(frame("{\"cmd\":1}").repeated(count));

        int expected = 1;
        QDeadlineTimer deadline(60000);
        while (expected <= count && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            peer.pull(16 * 1024);
            for (const QByteArray &reply : qAsConst(peer.parsed)) {
                if (reply != "{\"is_login\":true,\"ok\":true,\"user_id\":" + QByteArray::number(expected) + "}")
                    QFAIL(qPrintable(QStringLiteral("reply %1 is %2").arg(expected).arg(QString::fromUtf8(reply.left(80)))));
                ++expected;
            }
            peer.parsed.clear();
        }
        QCOMPARE(expected, count + 1);
        peer.send(frame("{\"cmd\":3}"));
        QCOMPARE(peer.replies(1), QList<QByteArray>{kToolBoxReply});
    }

    void refusedLengthClosesOnlyThatConnection_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("int max") << QByteArray("2147483647");
        QTest::newRow("beyond int") << QByteArray("9999999999");
        QTest::newRow("over the cap") << QByteArray("0067108865");
        QTest::newRow("negative") << QByteArray("-000000001");
    }

    void refusedLengthClosesOnlyThatConnection()
    {
        QFETCH(QByteArray, header);

        Peer bystander(port());
        Peer offender(port());
        offender.send(header + "{\"cmd\":100}" + frame("{\"cmd\":1}"));
        QVERIFY(offender.waitClosedByServer());
        QVERIFY(offender.parsed.isEmpty() && offender.buffer.isEmpty());
        QCOMPARE(m_restores + m_loggedInCalls, 0);
        QVERIFY(m_log.contains(QStringLiteral("is refused")));

        bystander.send(frame("{\"cmd\":1}"));
        QCOMPARE(bystander.replies(1), QList<QByteArray>{kLoginReply});
    }

    // The frames of one read are served in passes: the event loop gets its turn between them.
    void passesYieldToTheEventLoop()
    {
        const int count = 1000;
        int handledAtFirstTurn = -1;
        bool posted = false;
        connect(server(), &Tovalink::sglRestoreWindow, this, [&] {
            if (!posted)
                QMetaObject::invokeMethod(this, [&] { handledAtFirstTurn = m_restores; }, Qt::QueuedConnection);
            posted = true;
        });
        Peer peer(port());
        peer.send(frame("{\"cmd\":100}").repeated(count));
        QTRY_COMPARE_WITH_TIMEOUT(m_restores, count, testwaits::kHangCapMs);
        disconnect(server(), &Tovalink::sglRestoreWindow, this, nullptr);
        connect(server(), &Tovalink::sglRestoreWindow, this, [this] { ++m_restores; });
        QVERIFY2(handledAtFirstTurn > 0 && handledAtFirstTurn < count, qPrintable(QString::number(handledAtFirstTurn)));
    }

    void malformedFloodIsCutShort()
    {
        HostilePeer flood(hostileAt() + QStringList{"flood", "20000000"});
        QVERIFY(flood.waitFor("connected"));
        answeredMeanwhile();
        QVERIFY(flood.waitFor("closed"));
        const int limit = Tovalink::kMaxMalformedInARow;
        QVERIFY(QTest::qWaitFor([&] { return m_log.contains(QStringLiteral("more malformed requests")); }, testwaits::kHangCapMs));
        // A few lines say what was wrong, one that the connection went and how many were not logged.
        QCOMPARE(m_log.count(QStringLiteral("RPC JSON请求错误:")), 3);
        QCOMPARE(m_log.count(QStringLiteral("after %1 malformed requests in a row").arg(limit)), 1);
        QCOMPARE(m_log.count(QStringLiteral("did not log %1 more malformed requests").arg(limit - 3)), 1);
    }

    // Malformed requests between good ones never close the connection.
    void goodRequestEndsTheMalformedRun()
    {
        Peer peer(port());
        const QByteArray run = frame("{").repeated(Tovalink::kMaxMalformedInARow - 1);
        peer.send(run + frame("{\"cmd\":3}") + run + frame("{\"cmd\":1}"));
        const QList<QByteArray> replies = peer.replies(2 * Tovalink::kMaxMalformedInARow, testwaits::kHangCapMs);
        QCOMPARE(replies.size(), 2 * Tovalink::kMaxMalformedInARow);
        QCOMPARE(replies.at(Tovalink::kMaxMalformedInARow - 1), kToolBoxReply);
        QCOMPARE(replies.last(), kLoginReply);
        QCOMPARE(peer.socket.state(), QAbstractSocket::ConnectedState);
    }

    void requestFloodLeavesRoomForOthers()
    {
        HostilePeer flood(hostileAt() + QStringList{"--payload", "{\"cmd\":7}", "flood", "0"});
        QVERIFY(flood.waitFor("connected"));
        answeredMeanwhile();
        answeredMeanwhile();
        QCOMPARE(flood.count("closed"), 0);
        QVERIFY(flood.running());
    }

    void peerThatNeverReadsIsClosed()
    {
        HostilePeer reader(hostileAt() + QStringList{"--payload", "{\"cmd\":1}", "slowreader"});
        QVERIFY(reader.waitFor("closed"));
        QVERIFY(m_log.contains(QStringLiteral("leaves its replies unread")));
        answeredMeanwhile();
    }

    // Frames that do not fit beside the held ones wait, unread, instead of growing the memory.
    void largeUnfinishedFramesAreBounded()
    {
        const qint64 size = 63 * 1024 * 1024;
        const int count = 16;
        const int kept = 2; // of 128 MiB
        HostilePeer holder(hostileAt() + QStringList{"partial", QString::number(count), QString::number(size),
                                                     QString::number(1024 * 1024)});
        QVERIFY(holder.waitFor("connected"));
        QTRY_COMPARE_WITH_TIMEOUT(server()->framesWaitingForRoom(), count - kept, kHangCapMs);
        QCOMPARE(server()->heldRoom(), kept * size);
        QVERIFY(m_log.contains(QStringLiteral("until the")));
        answeredMeanwhile();
        QCOMPARE(holder.count("closed"), 0);
        // Once the holder goes, what it held is free for a frame of the largest size.
        QVERIFY(holder.finish());
        largestFrameFromOneConnection();
    }

    void largestFrameFromOneConnection()
    {
        Peer peer(port());
        peer.send(frame(largeSubmission(TovalinkFrame::kMaxPayload)));
        QCOMPARE(peer.replies(1), QList<QByteArray>{"{\"ok\":true}"});
        QCOMPARE(m_tasks.size(), 1);
        QCOMPARE(m_tasks.first().at(0), QStringLiteral("scene.max"));
        QCOMPARE(m_tasks.first().at(2).toUtf8(), kLargeSettings);
    }

    // Two frames of the largest size fill the room; a genuine submission of that size waits for it.
    void largeFrameWaitsForRoom_data()
    {
        QTest::addColumn<bool>("holdersStall");
        QTest::newRow("holders leave") << false;
        QTest::newRow("holders stall") << true;
    }

    void largeFrameWaitsForRoom()
    {
        QFETCH(bool, holdersStall);

        const qint64 size = TovalinkFrame::kMaxPayload;
        const qint64 room = 2 * size;
        // Stalling holders send nothing after their header, so that nothing but silence ends them.
        HostilePeer holders(hostileAt() + QStringList{"partial", "2", QString::number(size), holdersStall ? "0" : "1000"});
        QTRY_COMPARE_WITH_TIMEOUT(server()->heldRoom(), room, kHangCapMs);

        Peer plugin(port());
        plugin.send(frame(largeSubmission(size)));
        QTRY_COMPARE_WITH_TIMEOUT(server()->framesWaitingForRoom(), 1, kHangCapMs);
        QCOMPARE(server()->heldRoom(), room);
        if (holdersStall) {
            // The holders have sent nothing since their header: a short limit ends them at once.
            FrameRoomLimits limits;
            limits.stallLimitMs = 1000;
            server()->setRoomLimits(limits);
            QVERIFY(HostilePeer::waitUntil([] { return Tovalink::instance()->connectionCount() == 1; }));
            // The submission now arriving has the usual time between its bytes.
            server()->setRoomLimits(FrameRoomLimits());
            QVERIFY(holders.waitFor("closed", 2));
            QCOMPARE(m_log.count(QStringLiteral("received nothing for 1000 ms")), 2);
        } else {
            QVERIFY(holders.finish());
        }
        QCOMPARE(plugin.replies(1), QList<QByteArray>{"{\"ok\":true}"});
        QCOMPARE(m_tasks.size(), 1);
        QCOMPARE(m_tasks.first().at(2).toUtf8(), kLargeSettings);
        QCOMPARE(plugin.socket.state(), QAbstractSocket::ConnectedState);
    }

    // Frames get room in the order their headers came. Two frames hold 40 MiB each and a genuine
    // submission of 64 MiB waits; a newcomer of 40 MiB would fit beside the holders, but queues
    // behind the submission, which gets the room the first holder to leave gives back.
    void waitingFrameIsServedBeforeNewcomers()
    {
        const qint64 mib = 1024 * 1024;
        const auto holder = [this, mib] {
            auto peer = std::make_unique<Peer>(port());
            peer->send(QByteArray::number(40 * mib).rightJustified(10, '0') + QByteArray(1000, ' '));
            return peer;
        };
        std::unique_ptr<Peer> first = holder();
        QTRY_COMPARE_WITH_TIMEOUT(server()->heldRoom(), 40 * mib, kHangCapMs);
        std::unique_ptr<Peer> second = holder();
        QTRY_COMPARE_WITH_TIMEOUT(server()->heldRoom(), 80 * mib, kHangCapMs);

        // The room held, and the frames waiting, while the submission is handled.
        const auto whenServed = std::make_shared<QPair<qint64, int>>(-1, -1);
        m_onTask = [this, whenServed] { *whenServed = {server()->heldRoom(), server()->framesWaitingForRoom()}; };
        Peer plugin(port());
        plugin.send(frame(largeSubmission(64 * mib)));
        QTRY_COMPARE_WITH_TIMEOUT(server()->framesWaitingForRoom(), 1, kHangCapMs);

        std::unique_ptr<Peer> newcomer = holder();
        QVERIFY(HostilePeer::waitUntil([] {
            return Tovalink::instance()->framesWaitingForRoom() == 2 || Tovalink::instance()->heldRoom() > 80 * 1024 * 1024;
        }));
        QCOMPARE(server()->heldRoom(), 80 * mib);

        first->socket.abort();
        QCOMPARE(plugin.replies(1), QList<QByteArray>{"{\"ok\":true}"});
        QCOMPARE(m_tasks.size(), 1);
        QCOMPARE(m_tasks.first().at(2).toUtf8(), kLargeSettings);
        // While it was handled, the second holder and it held the room, and the newcomer waited.
        QCOMPARE(whenServed->first, 104 * mib);
        QCOMPARE(whenServed->second, 1);
        // Then the newcomer has its turn.
        QTRY_COMPARE_WITH_TIMEOUT(server()->heldRoom(), 80 * mib, kHangCapMs);
        QCOMPARE(server()->framesWaitingForRoom(), 0);
        QCOMPARE(newcomer->socket.state(), QAbstractSocket::ConnectedState);
    }

    void frameWaitingTooLongIsGivenUp()
    {
        FrameRoomLimits limits;
        limits.waitLimitMs = 500;
        server()->setRoomLimits(limits);
        const qint64 size = TovalinkFrame::kMaxPayload;
        HostilePeer holders(hostileAt() + QStringList{"partial", "2", QString::number(size), "1000"});
        QTRY_COMPARE_WITH_TIMEOUT(server()->heldRoom(), 2 * size, kHangCapMs);

        Peer late(port());
        late.send(frame(largeSubmission(size)).left(100000));
        QVERIFY(late.waitClosedByServer());
        QVERIFY(m_log.contains(QStringLiteral("found no room in 500 ms")));
        QCOMPARE(server()->framesWaitingForRoom(), 0);
        QCOMPARE(server()->heldRoom(), 2 * size);
        QCOMPARE(holders.count("closed"), 0);
        answeredMeanwhile();
    }

    // Every place is taken by a connection that has sent nothing for 2000 ms, or nothing since its
    // one request: a plug-in on a new connection is answered, and the one idle longest makes way.
    void idleConnectionMakesWay()
    {
        std::vector<std::unique_ptr<Peer>> peers;
        // Not one at a time: the kernel queues only so many connections the server has not yet taken.
        for (int i = 0; i < Tovalink::kMaxConnections; ++i)
            peers.push_back(std::make_unique<Peer>(port(), false));
        QTRY_COMPARE_WITH_TIMEOUT(server()->connectionCount(), 64, kHangCapMs);
        QVERIFY(QTest::qWaitFor([&] {
            return std::all_of(peers.begin(), peers.end(), [](const std::unique_ptr<Peer> &peer) {
                return peer->socket.state() == QAbstractSocket::ConnectedState;
            });
        }, kHangCapMs));
        QElapsedTimer sinceAsked;
        sinceAsked.start();
        // The server reads whole milliseconds: the others are heard from later than the silent one
        // came only once its clock has moved on from the accepts.
        QVERIFY(QTest::qWaitFor([&] { return sinceAsked.elapsed() >= 2; }, kHangCapMs));
        const int silent = 10;
        for (int i = 0; i < 64; ++i) {
            if (i != silent)
                peers[i]->send(frame("{\"cmd\":3}"));
        }
        for (int i = 0; i < 64; ++i) {
            if (i != silent)
                QCOMPARE(peers[i]->replies(1), QList<QByteArray>{kToolBoxReply});
        }
        QTRY_COMPARE_WITH_TIMEOUT(server()->idleConnectionCount(), 64, kHangCapMs);
        // The server counts whole milliseconds.
        QVERIFY2(sinceAsked.elapsed() >= 2000 - 1, qPrintable(QString::number(sinceAsked.elapsed())));

        const quint16 silentPort = peers[silent]->socket.localPort();
        Peer plugin(port());
        plugin.send(frame("{\"cmd\":1}"));
        QCOMPARE(plugin.replies(1), QList<QByteArray>{kLoginReply});
        QVERIFY(peers[silent]->waitClosedByServer());
        QCOMPARE(server()->connectionCount(), 64);
        for (int i = 0; i < 64; ++i) {
            if (i != silent)
                QCOMPARE(peers[i]->socket.state(), QAbstractSocket::ConnectedState);
        }
        QCOMPARE(m_log.lines.size(), 1);
        const QString line = m_log.lines.first();
        QVERIFY2(line.startsWith(QStringLiteral("Tovalink closed the connection from 127.0.0.1:%1, idle for ")
                                     .arg(silentPort)),
                 qPrintable(line));
        QVERIFY2(line.endsWith(QStringLiteral(" ms, to make way for a new one: 64 connections are open")), qPrintable(line));
        // The plug-in's own connection is not idle for its next request either.
        plugin.send(frame("{\"cmd\":3}"));
        QCOMPARE(plugin.replies(1), QList<QByteArray>{kToolBoxReply});
    }

    // A connection in the middle of a frame keeps its place, however long it has been quiet: the
    // newcomer is refused, and every frame in flight is served once it is complete.
    void connectionsInFlightKeepTheirPlaces_data()
    {
        QTest::addColumn<QByteArray>("begun"); // what each connection sends of its frame
        QTest::addColumn<QByteArray>("rest");  // the rest; none for frames that take room
        QTest::addColumn<qint64>("held");      // the room that holds, for them
        QTest::newRow("header unfinished") << QByteArray("00000000") << QByteArray("09{\"cmd\":1}") << qint64(0);
        QTest::newRow("payload unfinished") << QByteArray("0000000009{\"cm") << QByteArray("d\":1}") << qint64(0);
        // 40 MiB each: three hold room, the rest wait for it.
        QTest::newRow("large frames holding or waiting for room")
            << QByteArray("0041943040") + QByteArray(1000, ' ') << QByteArray() << qint64(120 * 1024 * 1024);
    }

    void connectionsInFlightKeepTheirPlaces()
    {
        QFETCH(QByteArray, begun);
        QFETCH(QByteArray, rest);
        QFETCH(qint64, held);

        // Nothing but what is in flight keeps a connection from being idle.
        ConnectionTableLimits limits;
        limits.idleMs = 0;
        server()->setConnectionLimits(limits);
        std::vector<std::unique_ptr<Peer>> peers;
        for (int i = 0; i < Tovalink::kMaxConnections; ++i) {
            peers.push_back(std::make_unique<Peer>(port()));
            // In one write, so that the reply shows the server has read the frame's beginning too.
            peers.back()->send(frame("{\"cmd\":3}") + begun);
            QCOMPARE(peers.back()->replies(1), QList<QByteArray>{kToolBoxReply});
        }
        QCOMPARE(server()->connectionCount(), 64);
        QCOMPARE(server()->idleConnectionCount(), 0);
        QCOMPARE(server()->heldRoom(), held);

        Peer extra(port());
        const quint16 extraPort = extra.socket.localPort();
        extra.send(frame("{\"cmd\":1}"));
        QVERIFY(extra.waitClosedByServer());
        extra.pull(-1);
        QVERIFY(extra.parsed.isEmpty());
        QCOMPARE(m_log.count(QStringLiteral("Tovalink refused a connection from 127.0.0.1:%1: 64 connections are open "
                                            "and none has been idle for 0 ms")
                                 .arg(extraPort)),
                 1);
        QCOMPARE(m_log.count(QStringLiteral("connection")), 1);
        QCOMPARE(server()->connectionCount(), 64);
        QCOMPARE(server()->heldRoom(), held);
        for (const std::unique_ptr<Peer> &peer : peers) {
            QCOMPARE(peer->socket.state(), QAbstractSocket::ConnectedState);
            if (!rest.isEmpty())
                peer->send(rest);
        }
        if (!rest.isEmpty()) {
            for (const std::unique_ptr<Peer> &peer : peers)
                QCOMPARE(peer->replies(1), QList<QByteArray>{kLoginReply});
        }
    }

    // Something in flight keeps a connection's place, however long it has been quiet: a request
    // being handled while its receiver runs an event loop (a modal box), replies the peer has not
    // read yet, bytes the server has not read yet. The newcomer is refused, and the exchange ends
    // as it would have.
    void inFlightKeepsItsPlace_data()
    {
        QTest::addColumn<QString>("inFlight");
        QTest::newRow("a request being handled") << "handled";
        QTest::newRow("replies the peer has not read") << "replies";
        QTest::newRow("bytes the server has not read") << "bytes";
    }

    void inFlightKeepsItsPlace()
    {
        QFETCH(QString, inFlight);

        ConnectionTableLimits limits;
        limits.places = 1;
        limits.idleMs = 0;
        server()->setConnectionLimits(limits);
        bool refused = false;
        if (inFlight == QLatin1String("handled")) {
            // A submission larger than the read-ahead: the connection keeps none of its bytes while
            // it is handled.
            m_onTask = [&] { refused = Crowd::newcomerIsRefused(Crowd::tcp(port())); };
            Peer plugin(port());
            plugin.send(frame(largeSubmission(1024 * 1024)));
            QCOMPARE(plugin.replies(1), QList<QByteArray>{"{\"ok\":true}"});
            QCOMPARE(m_tasks.size(), 1);
        } else if (inFlight == QLatin1String("replies")) {
            // The peer takes a few KiB, the kernel holds a few for it: the rest of 100 replies of
            // 1 KiB waits in the server.
            int asked = 0;
            server()->setQueryUserLevelCallback([&asked](QString &reason) {
                reason = QString(1000, QLatin1Char('r'));
                ++asked;
                return true;
            });
            const std::set<int> before = ownsockets::open();
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const int small = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port());
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            QTRY_COMPARE_WITH_TIMEOUT(server()->connectionCount(), 1, kHangCapMs);
            const int serverEnd = ownsockets::serverEnd(before, fd);
            QVERIFY(serverEnd >= 0);
            QCOMPARE(::setsockopt(serverEnd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
            const QByteArray requests = frame("{\"cmd\":3}").repeated(100);
            QCOMPARE(::send(fd, requests.constData(), size_t(requests.size()), 0), ssize_t(requests.size()));
            QVERIFY(HostilePeer::waitUntil([&] { return asked == 100; }));
            refused = Crowd::newcomerIsRefused(Crowd::tcp(port()));
            const QByteArray reply = frame(QByteArray("{\"ok\":true,\"reason\":\"") + QByteArray(1000, 'r') +
                                           "\",\"show\":true}");
            const QByteArray received = Crowd::receiveServed(fd, 100 * reply.size());
            ::close(fd);
            QCOMPARE(received, reply.repeated(100));
        } else {
            // Sent, and with the server's kernel, before the newcomer comes.
            Peer plugin(port());
            QTRY_COMPARE_WITH_TIMEOUT(server()->connectionCount(), 1, kHangCapMs);
            plugin.send("0000000009{\"cm");
            QVERIFY(deliveredUnread(int(plugin.socket.socketDescriptor())));
            refused = Crowd::newcomerIsRefused(Crowd::tcp(port()));
            plugin.send("d\":1}");
            QCOMPARE(plugin.replies(1), QList<QByteArray>{kLoginReply});
        }
        QVERIFY(refused);
        QCOMPARE(m_log.count(QStringLiteral("1 connections are open and none has been idle for 0 ms")), 1);
        QCOMPARE(m_log.count(QStringLiteral("to make way")), 0);
    }

    // A table full of the owner's idle connections. Connections of another user, and connections
    // whose owner cannot be read (one that closes or resets at once leaves none to read), take no
    // place: none of the owner's connections is closed, and each is answered next time it asks.
    void othersTakeNoPlace_data()
    {
        QTest::addColumn<QString>("owner"); // as told by a stand-in, or a real process of user nobody
        QTest::addColumn<QString>("leaves");
        for (const char *owner : {"another user", "unknown", "nobody's process"}) {
            for (const char *leaves : {"stays", "closes", "resets"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(owner, leaves))) << owner << leaves;
        }
    }

    void othersTakeNoPlace()
    {
        QFETCH(QString, owner);
        QFETCH(QString, leaves);

        const bool realProcess = owner == QLatin1String("nobody's process");
        if (realProcess && geteuid() != 0)
            QSKIP("connecting as another user needs root");
        ConnectionTableLimits limits;
        limits.idleMs = 0;
        server()->setConnectionLimits(limits);
        std::vector<std::unique_ptr<Peer>> owners;
        for (int i = 0; i < Tovalink::kMaxConnections; ++i) {
            owners.push_back(std::make_unique<Peer>(port()));
            owners.back()->send(frame("{\"cmd\":3}"));
            QCOMPARE(owners.back()->replies(1), QList<QByteArray>{kToolBoxReply});
        }
        QTRY_COMPARE_WITH_TIMEOUT(server()->idleConnectionCount(), 64, kHangCapMs);

        const int strangers = 100;
        std::shared_ptr<PeerOwner> answers = PeerOwner::system();
        if (owner == QLatin1String("another user"))
            answers = std::make_shared<FixedPeerOwner>(PeerOwner::Result::OtherUser);
        else if (owner == QLatin1String("unknown"))
            answers = std::make_shared<FixedPeerOwner>(PeerOwner::Result::Unknown);
        const auto counted = std::make_shared<CountingPeerOwner>(answers);
        server()->setPeerOwner(counted);
        // In a process of its own, as user nobody, or here; each connects and then leaves as told.
        // Nothing in it allocates, so that a forked child can run it.
        const Crowd::Connect connect = Crowd::tcp(port());
        const bool stays = leaves == QLatin1String("stays");
        const bool resets = leaves == QLatin1String("resets");
        std::vector<int> held;
        held.reserve(strangers);
        const auto visit = [&connect, stays, resets](std::vector<int> &held) {
            const int fd = connect();
            if (fd < 0)
                return false;
            if (stays) {
                held.push_back(fd);
                return true;
            }
            if (resets) {
                const linger reset{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            }
            ::close(fd);
            return true;
        };
        if (realProcess) {
            const pid_t child = fork();
            if (child == 0) {
                alarm(60);
                if (setgid(65534) != 0 || setuid(65534) != 0)
                    _exit(10);
                for (int i = 0; i < strangers; ++i) {
                    if (!visit(held))
                        _exit(11);
                }
                // Those that stay are held until the server has closed them.
                for (int fd : held) {
                    char byte;
                    if (::recv(fd, &byte, 1, 0) > 0)
                        _exit(12);
                }
                _exit(0);
            }
            QVERIFY(child > 0);
            int status = 0;
            QVERIFY(HostilePeer::waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }));
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
        } else {
            for (int i = 0; i < strangers; ++i)
                QVERIFY(visit(held));
        }
        QVERIFY(HostilePeer::waitUntil([&] { return counted->checks == strangers; }));
        for (int fd : held) {
            QVERIFY(HostilePeer::waitUntil([fd] { return Crowd::closedByServer(fd); }));
            ::close(fd);
        }

        QCOMPARE(server()->connectionCount(), 64);
        QCOMPARE(m_log.count(QStringLiteral("to make way")), 0);
        QCOMPARE(m_loggedInCalls, 0);
        for (const std::unique_ptr<Peer> &peer : owners) {
            QCOMPARE(peer->socket.state(), QAbstractSocket::ConnectedState);
            peer->send(frame("{\"cmd\":1}"));
        }
        for (const std::unique_ptr<Peer> &peer : owners)
            QCOMPARE(peer->replies(1), QList<QByteArray>{kLoginReply});
        if (owner == QLatin1String("another user"))
            QCOMPARE(m_log.count(QStringLiteral("it belongs to another user")), 2);
        else if (owner == QLatin1String("unknown"))
            QCOMPARE(m_log.count(QStringLiteral("its owner could not be read, and no place is free")), 2);
    }

    // Every place is held by a connection whose owner is not named, with a request in flight: a
    // plug-in on a new connection of the owner's is answered all the same, and one of those
    // connections makes way for it.
    void unnamedMakeWayForTheOwner_data()
    {
        QTest::addColumn<int>("owner");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("owner unknown, a frame begun") << int(PeerOwner::Result::Unknown) << QByteArray("0000000009{\"cm");
        QTest::newRow("owner not asked, a request waiting unread")
            << int(PeerOwner::Result::NotAsked) << frame("{\"cmd\":1}");
    }

    void unnamedMakeWayForTheOwner()
    {
        QFETCH(int, owner);
        QFETCH(QByteArray, sent);

        constexpr int kPlaces = 4;
        server()->setConnectionLimits({kPlaces, kHangCapMs});
        const auto answers = std::make_shared<PeerByPort>(PeerOwner::Result(owner));
        server()->setPeerOwner(answers);
        const Crowd::Connect connect = Crowd::tcp(port());
        std::vector<int> held;
        for (int i = 0; i < kPlaces; ++i) {
            held.push_back(connect());
            QVERIFY(held.back() >= 0);
            QCOMPARE(::send(held.back(), sent.constData(), size_t(sent.size()), MSG_NOSIGNAL), ssize_t(sent.size()));
            QVERIFY(deliveredUnread(held.back()));
        }
        QTRY_COMPARE_WITH_TIMEOUT(server()->connectionCount(), kPlaces, kHangCapMs);
        QCOMPARE(server()->idleConnectionCount(), 0);

        // The plug-in's connection, from a port the stand-in names as the owner's.
        const int plugin = answers->connect(port(), PeerOwner::Result::SameUser);
        QVERIFY(plugin >= 0);
        const QByteArray request = frame("{\"cmd\":1}");
        QCOMPARE(::send(plugin, request.constData(), size_t(request.size()), MSG_NOSIGNAL), ssize_t(request.size()));
        const QByteArray reply = Crowd::receiveServed(plugin, frame(kLoginReply).size());
        const int madeWay = int(std::count_if(held.begin(), held.end(), [](int fd) { return Crowd::closedByServer(fd); }));
        const bool pluginOpen = !Crowd::closedByServer(plugin);
        for (const int fd : held)
            ::close(fd);
        ::close(plugin);
        QCOMPARE(reply, frame(kLoginReply));
        QCOMPARE(madeWay, 1);
        QVERIFY(pluginOpen);
        QCOMPARE(m_log.count(QStringLiteral("whose owner is not known, to make way for one of the owner's: 4 connections "
                                            "are open")),
                 1);
        QCOMPARE(m_log.count(QStringLiteral("refused")), 0);
    }

    // A connection whose owner could not be asked as it came, and is named the owner's once asked
    // again, keeps its place like any of the owner's.
    void namedOnAskingAgainKeepsItsPlace()
    {
        server()->setConnectionLimits({1, kHangCapMs});
        const auto answers = std::make_shared<PeerByPort>(PeerOwner::Result::NotAsked);
        server()->setPeerOwner(answers);
        const int holder = Crowd::tcp(port())();
        QVERIFY(holder >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(server()->connectionCount(), 1, kHangCapMs);
        answers->set(PeerByPort::portOf(holder), PeerOwner::Result::SameUser);
        const QByteArray request = frame("{\"cmd\":1}");
        QCOMPARE(::send(holder, request.constData(), size_t(request.size()), MSG_NOSIGNAL), ssize_t(request.size()));
        const QByteArray reply = Crowd::receiveServed(holder, frame(kLoginReply).size());

        const int newcomer = answers->connect(port(), PeerOwner::Result::SameUser);
        const bool refused = newcomer >= 0 && Crowd::turnUntil([newcomer] { return Crowd::closedByServer(newcomer); });
        const bool holderOpen = !Crowd::closedByServer(holder);
        for (const int fd : {holder, newcomer})
            if (fd >= 0)
                ::close(fd);
        QCOMPARE(reply, frame(kLoginReply));
        QVERIFY(refused);
        QVERIFY(holderOpen);
        QCOMPARE(m_log.count(QStringLiteral("to make way")), 0);
    }

    // Restore requests on connections whose owner is not named (a second copy's, which sends and
    // closes at once, or another user's that look the same) are served at once, then once a second
    // at most, all together; one within the second is served at its end, never dropped. Those on
    // the owner's connections are each served.
    void unnamedRestoresArePaced_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("restores");
        QTest::newRow("one, sent and closed at once") << "closed at once" << 1 << 1;
        QTest::newRow("fifty, sent and reset at once") << "reset at once" << 50 << 2;
        QTest::newRow("fifty of another user's, reset at once") << "another user" << 50 << 2;
        QTest::newRow("fifty on one connection of unknown owner") << "unknown owner" << 50 << 2;
        QTest::newRow("fifty on one of the owner's connections") << "owner" << 50 << 50;
    }

    void unnamedRestoresArePaced()
    {
        QFETCH(QString, from);
        QFETCH(int, requests);
        QFETCH(int, restores);
        if (from == QLatin1String("another user") && geteuid() != 0)
            QSKIP("connecting as another user needs root");

        QVERIFY(m_restoreRuns.waitSecondOver());
        const int first = m_restoreRuns.count();
        const QByteArray request = frame("{\"cmd\":100}");
        const Crowd::Connect connect = Crowd::tcp(port());
        std::unique_ptr<Peer> held;
        if (from == QLatin1String("another user")) {
            QVERIFY(Crowd::asUser(54321, [&] {
                for (int i = 0; i < requests; ++i) {
                    if (!Crowd::sendAndLeave(connect, request, true))
                        return false;
                }
                return true;
            }));
        } else if (from == QLatin1String("unknown owner") || from == QLatin1String("owner")) {
            if (from == QLatin1String("unknown owner"))
                server()->setPeerOwner(std::make_shared<FixedPeerOwner>(PeerOwner::Result::Unknown));
            held = std::make_unique<Peer>(port());
            held->send(request.repeated(requests));
        } else {
            for (int i = 0; i < requests; ++i)
                QVERIFY(Crowd::sendAndLeave(connect, request, from == QLatin1String("reset at once")));
        }
        const qint64 lastWrite = m_restoreRuns.now();
        QVERIFY2(Crowd::turnUntil([&] { return m_restoreRuns.count() - first >= restores; }),
                 qPrintable(m_restoreRuns.describe(first) + QLatin1Char('\n') + m_log.lines.join(QLatin1Char('\n'))));
        held.reset();
        QVERIFY(Crowd::turnUntil([this] { return server()->connectionCount() == 0 && !server()->unnamedRestoreDue(); }));
        QCOMPARE(m_restoreRuns.count() - first, restores);
        if (from != QLatin1String("owner"))
            QVERIFY2(m_restoreRuns.spacedAndLastAfter(first, lastWrite), qPrintable(m_restoreRuns.describe(first)));
    }

    // However many connections whose owner is not known ask for more than a restore, what they make
    // the server log is a burst of 100 lines, then four a second at most, and a line that says how
    // many more there were once a line may pass again; the owner is answered meanwhile.
    void unnamedFloodLogsLittle()
    {
        constexpr int kPeers = 1000;
        ConnectionTableLimits limits;
        limits.places = kPeers + 1;
        server()->setConnectionLimits(limits);
        const auto owners = std::make_shared<PeerByPort>(PeerOwner::Result::Unknown);
        server()->setPeerOwner(owners);
        QByteArray request = "{\"cmd\":1,\"pad\":\"\"}";
        request.insert(request.size() - 2, QByteArray(256 - TovalinkFrame::kHeaderSize - request.size(), 'x'));
        const QByteArray bytes = frame(request);
        QCOMPARE(bytes.size(), 256);

        const Crowd::Connect connect = Crowd::tcp(port());
        Crowd crowd(connect);
        std::atomic<int> sent{0};
        crowd.run([&sent, connect, bytes](Crowd &) {
            for (int i = 0; i < kPeers; ++i) {
                if (Crowd::sendAndLeave(connect, bytes, false))
                    ++sent;
            }
        });
        QVERIFY(crowd.finish());
        QCOMPARE(int(sent), kPeers);

        static const QRegularExpression refusal(
            QStringLiteral("^Tovalink could not tell who owns the connection from 127\\.0\\.0\\.1:\\d+; only a "
                           "restore-window request is served on it, not command 1$"));
        static const QRegularExpression held(
            QStringLiteral("^Tovalink held back (\\d+) log lines about misbehaving peers$"));
        QList<qint64> refusalsAt;
        int heldBack = 0;
        QStringList others;
        int sorted = 0;
        const auto sort = [&] {
            for (; sorted < m_log.lines.size(); ++sorted) {
                const QString &line = m_log.lines.at(sorted);
                const QRegularExpressionMatch heldMatch = held.match(line);
                if (refusal.match(line).hasMatch())
                    refusalsAt.append(m_log.times.at(sorted));
                else if (heldMatch.hasMatch())
                    heldBack += heldMatch.captured(1).toInt();
                else
                    others << line;
            }
            return refusalsAt.size() + heldBack == kPeers;
        };
        QVERIFY2(Crowd::turnUntil(sort),
                 qPrintable(QStringLiteral("%1 lines, %2 held back").arg(refusalsAt.size()).arg(heldBack)));
        const qint64 span = refusalsAt.last() - refusalsAt.first();
        QVERIFY2(refusalsAt.size() >= 100 && refusalsAt.size() <= 100 + span / 250 + 1,
                 qPrintable(QStringLiteral("%1 lines over %2 ms").arg(refusalsAt.size()).arg(span)));

        const int owner = owners->connect(port(), PeerOwner::Result::SameUser);
        QVERIFY(owner >= 0);
        const QByteArray reply = ::send(owner, frame("{\"cmd\":1}").constData(), 19, MSG_NOSIGNAL) == 19
                                     ? Crowd::receiveServed(owner, frame(kLoginReply).size())
                                     : QByteArray();
        ::close(owner);
        QCOMPARE(reply, frame(kLoginReply));
        QVERIFY(Crowd::turnUntil([this] { return server()->connectionCount() == 0; }));
        sort();
        QVERIFY2(others.isEmpty(), qPrintable(others.join(QLatin1Char('\n'))));
    }

    // A crowd of 500 silent connections, a plug-in among the first that asks only once the crowd
    // is in: the plug-in keeps its place and is answered, the crowd beyond the table is refused,
    // and the log has two lines about it and one that says how many more there were. A crowd that
    // comes while the server is busy waits in the kernel's queue, not dropped to be tried again
    // seconds later. (How soon a crowd is taken on the servers' own limits: bench/localcrowd.)
    void crowdOfNewcomers_data()
    {
        QTest::addColumn<bool>("serverBusy");
        QTest::newRow("while the server serves") << false;
        QTest::newRow("while the server is busy") << true;
    }

    void crowdOfNewcomers()
    {
        QFETCH(bool, serverBusy);

        // The crowd comes well within the time a silent newcomer has, on a loaded machine too.
        ConnectionTableLimits limits;
        limits.idleMs = 60000;
        server()->setConnectionLimits(limits);
        Crowd crowd(Crowd::tcp(port()));
        QByteArray reply;
        crowd.runThenAsk(500, 30, frame("{\"cmd\":1}"), frame(kLoginReply).size(), reply);
        QVERIFY2(crowd.allIn(!serverBusy), "the crowd could not connect");
        crowd.askNow();
        QVERIFY(crowd.finish());
        QCOMPARE(crowd.size(), 500);
        QCOMPARE(reply, frame(kLoginReply));
        QVERIFY(HostilePeer::waitUntil([&] { return crowd.closed() == 500 - 64; }));
        QCOMPARE(server()->connectionCount(), 64);
        QCOMPARE(m_log.count(QStringLiteral("64 connections are open and none has been idle for 60000 ms")), 2);
        QCOMPARE(m_log.lines.size(), 2);
        QVERIFY(QTest::qWaitFor([this] { return m_log.lines.size() == 3; }, kHangCapMs));
        QCOMPARE(m_log.lines.last(), QStringLiteral("Tovalink did not log 434 more refused connections"));
    }

    void peerGoneMidFrameEmitsNothing()
    {
        {
            Peer quitter(port());
            quitter.send(frame("{\"cmd\":100}").left(15));
            settle();
            quitter.socket.abort();
        }
        settle();
        Peer peer(port());
        peer.send(frame("{\"cmd\":1}"));
        QCOMPARE(peer.replies(1), QList<QByteArray>{kLoginReply});
        QCOMPARE(m_restores, 0);
    }

    // A second copy writes its request and closes before the server can read who it is.
    void senderThatClosesAtOnceStillRestores()
    {
        QTcpSocket copy;
        copy.connectToHost(QHostAddress::LocalHost, port());
        QVERIFY(copy.waitForConnected(kHangCapMs));
        copy.write("0000000012{\"cmd\": 100}");
        copy.waitForBytesWritten(kHangCapMs);
        copy.close();
        QVERIFY(QTest::qWaitFor([this] { return m_restores == 1; }, kHangCapMs));
        settle();
        QCOMPARE(m_restores, 1);
    }

    void otherUsersConnectionIsClosed()
    {
        server()->setPeerOwner(std::make_shared<FixedPeerOwner>(PeerOwner::Result::OtherUser));
        Peer stranger(port());
        stranger.send(frame("{\"cmd\":1}") + frame("{\"cmd\":2}") + frame("{\"cmd\":100}"));
        QVERIFY(stranger.waitClosedByServer());
        stranger.pull(-1);
        QVERIFY(stranger.parsed.isEmpty());
        QCOMPARE(m_loggedInCalls + m_restores + m_tasks.size(), 0);
        QVERIFY(m_log.contains(QStringLiteral("belongs to another user")));

        server()->setPeerOwner(nullptr);
        Peer owner(port());
        owner.send(frame("{\"cmd\":1}"));
        QCOMPARE(owner.replies(1), QList<QByteArray>{kLoginReply});
    }

    void unknownOwnerMayOnlyRestore()
    {
        server()->setPeerOwner(std::make_shared<FixedPeerOwner>(PeerOwner::Result::Unknown));
        // A second copy's hand-over: the window comes up, and the running copy's log says nothing.
        {
            Peer secondCopy(port());
            secondCopy.send(frame("{\"cmd\":100}"));
            QVERIFY(QTest::qWaitFor([this] { return m_restores == 1; }, kHangCapMs));
        }
        QCOMPARE(m_log.count(QStringLiteral("could not tell who owns")), 0);
        m_restores = 0;

        Peer peer(port());
        peer.send(frame("{\"cmd\":1}") + frame("{\"cmd\":2,\"max_name\":\"YQ==\"}") + frame("{\"cmd\":3}") +
                  frame("{") + frame("{\"cmd\":100}"));
        QVERIFY(QTest::qWaitFor([this] { return m_restores == 1; }, kHangCapMs));
        settle();
        peer.pull(-1);
        QVERIFY(peer.buffer.isEmpty());
        QCOMPARE(m_loggedInCalls, 0);
        QVERIFY(m_tasks.isEmpty());
        QCOMPARE(peer.socket.state(), QAbstractSocket::ConnectedState);
        // One line for the connection, at its first refused request.
        QCOMPARE(m_log.count(QStringLiteral("could not tell who owns the connection")), 1);
        QVERIFY(m_log.contains(QStringLiteral("not command 1")));
    }

    // A connection that may only ask for the window has no use for a large frame.
    void unknownOwnerTakesNoRoom()
    {
        server()->setPeerOwner(std::make_shared<FixedPeerOwner>(PeerOwner::Result::Unknown));
        Peer peer(port());
        peer.send(frame(largeSubmission(1024 * 1024)).left(200000));
        QVERIFY(peer.waitClosedByServer());
        QCOMPARE(server()->heldRoom(), qint64(0));
        QVERIFY(m_log.contains(QStringLiteral("owner is unknown")));
        QVERIFY(m_tasks.isEmpty());
    }

    // The real owner check, with a real process of another user (needs root to become one).
    void anotherUsersProcessIsRefused()
    {
        if (geteuid() != 0)
            QSKIP("connecting as another user needs root");
        const QByteArray request = frame("{\"cmd\":1}");
        const quint16 serverPort = port();
        const pid_t child = fork();
        if (child == 0) {
            alarm(10);
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(10);
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(serverPort);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
                _exit(11);
            if (write(fd, request.constData(), size_t(request.size())) != request.size())
                _exit(12);
            char reply[256];
            _exit(read(fd, reply, sizeof reply) > 0 ? 1 : 0);
        }
        QVERIFY(child > 0);
        int status = 0;
        QVERIFY(QTest::qWaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, kHangCapMs));
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(m_loggedInCalls, 0);
        QVERIFY(m_log.contains(QStringLiteral("belongs to another user")));
    }

    // A socket bound to a port before the program listens on it (the asset trigger's, say)
    // submits a task and goes before the server reads who owns it: the kernel's answer about
    // that port then names the program's own listener, which is no owner of the connection.
    void submissionFromAPortTheProgramListensOnIsRefused()
    {
        const QByteArray request = frame("{\"cmd\":2,\"max_name\":\"" + QByteArray("x.max").toBase64() +
                                         "\",\"temp_dir\":\"" + QByteArray("/tmp/x").toBase64() + "\"}");
        const quint16 serverPort = port();
        int toParent[2], toChild[2];
        QVERIFY(::pipe(toParent) == 0 && ::pipe(toChild) == 0);
        const pid_t child = fork();
        if (child == 0) {
            alarm(10);
            ::close(toParent[0]);
            ::close(toChild[1]);
            // Another user where the test may become one.
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(10);
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            const int on = 1, finWait = 1;
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
                ::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
                getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
                write(toParent[1], &address.sin_port, sizeof address.sin_port) != sizeof address.sin_port)
                _exit(11);
            char go;
            if (read(toChild[0], &go, 1) != 1)
                _exit(12);
            // Its close waited out within a second, then gone without a reset.
            address.sin_port = htons(serverPort);
            if (setsockopt(fd, IPPROTO_TCP, TCP_LINGER2, &finWait, sizeof finWait) != 0 ||
                ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
                write(fd, request.constData(), size_t(request.size())) != request.size())
                _exit(13);
            _exit(::close(fd) == 0 ? 0 : 14);
        }
        ::close(toParent[1]);
        ::close(toChild[0]);
        QVERIFY(child > 0);
        quint16 boundPort = 0;
        const bool portRead = read(toParent[0], &boundPort, sizeof boundPort) == sizeof boundPort;
        ::close(toParent[0]);
        QTcpServer trigger;
        const bool listening = portRead && trigger.listen(QHostAddress::LocalHost, ntohs(boundPort));
        const bool released = write(toChild[1], "g", 1) == 1;
        ::close(toChild[1]);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(portRead && listening && released);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);

        // The event loop has not turned: the server has yet to take the connection. It does once
        // the kernel no longer knows the far end, not even as waiting out its close.
        const QByteArray far = "0100007F:" + QByteArray::number(trigger.serverPort(), 16).toUpper().rightJustified(4, '0');
        const QByteArray near = "0100007F:" + QByteArray::number(serverPort, 16).toUpper().rightJustified(4, '0');
        const auto farEndKnown = [&] {
            QFile table(QStringLiteral("/proc/net/tcp"));
            if (!table.open(QIODevice::ReadOnly))
                return true;
            for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine())
                if (line.contains(' ' + far + ' ' + near + ' '))
                    return true;
            return false;
        };
        const QDeadlineTimer deadline(kHangCapMs);
        while (farEndKnown() && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        QVERIFY(!farEndKnown());
        QVERIFY(QTest::qWaitFor(
            [this] { return !m_tasks.isEmpty() || m_log.contains(QStringLiteral("could not tell who owns")); },
            kHangCapMs));
        QVERIFY(m_tasks.isEmpty());
    }

    // Runs last: it stops the server and starts it anew.
    void stopKeepsOpenConnectionsAndStartRepublishes()
    {
        Peer open(port());
        open.send(frame("{\"cmd\":1}"));
        QCOMPARE(open.replies(1), QList<QByteArray>{kLoginReply});
        const QByteArray published = RpcParam::read();
        const quint16 oldPort = port();
        int stopped = 0;
        connect(server(), &Tovalink::stopped, this, [&stopped] { ++stopped; });
        server()->stop();
        QCOMPARE(stopped, 1);
        QCOMPARE(RpcParam::read(), published);
        QCOMPARE(int(port()), 0);

        open.send(frame("{\"cmd\":1}"));
        QCOMPARE(open.replies(1), QList<QByteArray>{kLoginReply});

        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, oldPort);
        QVERIFY(!late.waitForConnected(kHangCapMs)); // refused at once
        QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);

        server()->start();
        QVERIFY(port() != 0);
        QCOMPARE(int(RpcParam::readPort()), int(port()));
        Peer fresh(port());
        fresh.send(frame("{\"cmd\":1}"));
        QCOMPARE(fresh.replies(1), QList<QByteArray>{kLoginReply});
        disconnect(server(), &Tovalink::stopped, this, nullptr);
    }
};

QTEST_GUILESS_MAIN(TestTovalink)
#include "tst_tovalink.moc"
