// The three local servers while this process has run out of descriptors for a spell: a request
// made during it is served after it, the servers go on accepting, the local socket keeps its
// name, and each spell leaves one line in the log.
#include "Crowd.h"
#include "DescriptorSpell.h"
#include "LogCapture.h"
#include "PipewickServer.h"
#include "TestWaits.h"
#include "tovalink.h"
#include "tovalinkframe.h"
#include "updateassetserver.h"

#include <QMutex>
#include <QScopeGuard>
#include <QtTest>

#include <glog/logging.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kLoginReply = "{\"is_login\":true,\"ok\":true,\"user_id\":42}";

// What the local socket's server writes to Qt's log.
QMutex g_qtLinesLock;
QStringList g_qtLines;
QtMessageHandler g_previous = nullptr;

void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg) {
        QMutexLocker lock(&g_qtLinesLock);
        g_qtLines << message;
    }
    if (g_previous)
        g_previous(type, context, message);
}

enum Server { PluginServer, AssetTrigger, LocalSocket };
// Where the spell bites: at the accept, or, with one descriptor left, when the kernel is to be
// asked who owns the connection the accept took.
enum Bite { Accept, OwnerLookup };

bool isSocketFile(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

} // namespace

class TestAcceptSpell final : public QObject
{
    Q_OBJECT

    // One server as a peer meets it: how to reach it, what to ask, and whether it was served.
    struct Subject
    {
        QString logName;
        std::function<Crowd::Connect()> connect;
        QByteArray request;
        std::function<bool(int fd)> served;
        std::function<int()> pauseMs;
    };

    Subject subject(Server server)
    {
        switch (server) {
        case PluginServer:
            return {QStringLiteral("Tovalink"), [] { return Crowd::tcp(Tovalink::instance()->serverPort()); },
                    TovalinkFrame::encode(QByteArray("{\"cmd\":1}")),
                    [](int fd) {
                        const QByteArray reply = TovalinkFrame::encode(kLoginReply);
                        return Crowd::receiveServed(fd, reply.size()) == reply;
                    },
                    [] { return Tovalink::instance()->acceptPauseMs(); }};
        case AssetTrigger:
            return {QStringLiteral("UpdateAssetServer"),
                    [] { return Crowd::tcp(UpdateAssetServer::instance()->serverPort()); }, "0123456789",
                    [this](int) {
                        const int before = m_triggers;
                        return Crowd::turnUntil([&] { return m_triggers > before; }) && m_triggers == before + 1;
                    },
                    [] { return UpdateAssetServer::instance()->acceptPauseMs(); }};
        case LocalSocket:
            break;
        }
        return {QStringLiteral("PipewickServer"), [this] { return Crowd::local(m_pipe.fullServerName()); },
                QByteArray("\0\0\0\x0eRESTORE_WINDOW", 18),
                [](int fd) { return Crowd::receiveServed(fd, 6) == QByteArray("\0\0\0\x02OK", 6); },
                [this] { return m_pipe.acceptPauseMs(); }};
    }

    int connections() const
    {
        return Tovalink::instance()->connectionCount() + UpdateAssetServer::instance()->connectionCount() +
               m_pipe.connectionCount();
    }

    int linesOf(const QString &logName, const QString &text) const
    {
        QStringList lines = m_log.lines();
        {
            QMutexLocker lock(&g_qtLinesLock);
            lines += g_qtLines;
        }
        int count = 0;
        for (const QString &line : lines)
            count += line.contains(logName) && line.contains(text) ? 1 : 0;
        return count;
    }

    LogCapture m_log;
    PipewickServer m_pipe;
    int m_triggers = 0;

private slots:
    void initTestCase()
    {
        g_previous = qInstallMessageHandler(collectWarnings);
        Tovalink::instance()->setQueryLoggedInCallback([](int &userId) {
            userId = 42;
            return true;
        });
        Tovalink::instance()->start();
        QVERIFY(Tovalink::instance()->serverPort() != 0);
        connect(UpdateAssetServer::instance(), &UpdateAssetServer::sglUpdateAsset, this, [this] { ++m_triggers; });
        UpdateAssetServer::instance()->start(0);
        QVERIFY(UpdateAssetServer::instance()->serverPort() != 0);
        QVERIFY(m_pipe.listen(QStringLiteral("accept-spell")));
        connect(&m_pipe, &PipewickServer::newChunk, this, [this](void *context, const QByteArray &chunk) {
            if (chunk == "RESTORE_WINDOW")
                m_pipe.write(context, "OK", 2);
        });
        // The log's first line opens what it needs before any spell.
        LOG(INFO) << "accept spell test starts";
    }

    // Each case starts with no connection open: one that ends during a spell frees a descriptor.
    void init()
    {
        QVERIFY(Crowd::turnUntil([this] { return connections() == 0; }));
        m_log.clear();
        QMutexLocker lock(&g_qtLinesLock);
        g_qtLines.clear();
    }

    // The servers have seen the last peers go and freed what they held for them.
    void cleanupTestCase()
    {
        QVERIFY(Crowd::turnUntil([this] { return connections() == 0; }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void requestDuringASpellIsServedAfterIt_data()
    {
        QTest::addColumn<int>("server");
        QTest::addColumn<int>("bite");
        QTest::newRow("plug-in server, no descriptor to accept with") << int(PluginServer) << int(Accept);
        QTest::newRow("plug-in server, none to ask the owner with") << int(PluginServer) << int(OwnerLookup);
        QTest::newRow("asset trigger, no descriptor to accept with") << int(AssetTrigger) << int(Accept);
        QTest::newRow("asset trigger, none to ask the owner with") << int(AssetTrigger) << int(OwnerLookup);
        QTest::newRow("local socket, no descriptor to accept with") << int(LocalSocket) << int(Accept);
    }

    void requestDuringASpellIsServedAfterIt()
    {
        QFETCH(int, server);
        QFETCH(int, bite);
        const Subject s = subject(Server(server));
        const Crowd::Connect connect = s.connect();
        const QString socketFile = m_pipe.fullServerName();

        // The request waits in the kernel until the server turns to it, which it does only in the
        // spell: the peer's socket is made before, so the server is the one left short.
        const int fd = connect();
        const auto closeFd = qScopeGuard([fd] { ::close(fd); });
        QVERIFY(fd >= 0);
        QCOMPARE(::send(fd, s.request.constData(), size_t(s.request.size()), MSG_NOSIGNAL), ssize_t(s.request.size()));
        {
            DescriptorSpell spell(bite == Accept ? 0 : 1);
            QVERIFY(spell.on());
            if (bite == Accept) {
                // Tried again at least once, after a longer pause, without another line.
                QVERIFY(Crowd::turnUntil([&] { return s.pauseMs() >= 200; }));
                QCOMPARE(linesOf(s.logName, QStringLiteral("cannot accept connections for now")), 1);
            } else {
                QVERIFY(Crowd::turnUntil(
                    [&] { return linesOf(s.logName, QStringLiteral("cannot ask who owns the connection")) > 0; }));
            }
            QVERIFY(isSocketFile(socketFile));
        }
        QVERIFY(s.served(fd));

        // Accepting goes on, and the one spell was said once.
        const int next = connect();
        const auto closeNext = qScopeGuard([next] { ::close(next); });
        QVERIFY(next >= 0);
        QCOMPARE(::send(next, s.request.constData(), size_t(s.request.size()), MSG_NOSIGNAL),
                 ssize_t(s.request.size()));
        QVERIFY(s.served(next));
        QCOMPARE(s.pauseMs(), 0);
        QCOMPARE(linesOf(s.logName, QStringLiteral("cannot accept connections for now")), bite == Accept ? 1 : 0);
        QCOMPARE(linesOf(s.logName, QStringLiteral("cannot ask who owns the connection")), bite == Accept ? 0 : 1);
        QVERIFY(isSocketFile(socketFile));
    }
};

QTEST_GUILESS_MAIN(TestAcceptSpell)
#include "tst_acceptspell.moc"
