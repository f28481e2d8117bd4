// What a misbehaving local peer costs the plug-in server and the chunk server, measured with the
// hostile test peer against both servers running in this process:
//   - the round trips another client sees while one connection floods the server;
//   - this process's peak memory while many connections hold large unfinished frames.
//
//   bench_transport_attack [FLOOD_BYTES]   (default 20000000)

#include "HostilePeer.h"
#include "PipewickServer.h"
#include "tovalink.h"
#include "tovalinkframe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Where a server under attack listens.
struct Target
{
    bool tcp = true;
    quint16 port = 0;
    QString path;

    QStringList peerArgs() const
    {
        return tcp ? QStringList{"--tcp", QString::number(port)} : QStringList{"--local", path};
    }
};

// Blocking calls only: the socket lives on the prober's thread, which runs no event loop.
std::unique_ptr<QIODevice> connectTo(const Target &target)
{
    if (target.tcp) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, target.port);
        return socket->waitForConnected(5000) ? std::move(socket) : nullptr;
    }
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(target.path);
    return socket->waitForConnected(5000) ? std::move(socket) : nullptr;
}

bool roundTrip(QIODevice &device, const QByteArray &request, qint64 replySize)
{
    device.write(request);
    while (device.bytesToWrite() > 0)
        if (!device.waitForBytesWritten(30000))
            return false;
    while (device.bytesAvailable() < replySize)
        if (!device.waitForReadyRead(30000))
            return false;
    device.read(replySize);
    return true;
}

// A well-behaved client on its own thread: one request at a time, each round trip timed.
class Prober
{
public:
    explicit Prober(const Target &target) : m_target(target) {}

    void start()
    {
        m_thread = std::thread([this] { run(); });
    }

    std::vector<double> stop()
    {
        m_stop = true;
        m_thread.join();
        return m_samples;
    }

    int failures() const { return m_failures; }

private:
    void run()
    {
        const QByteArray request = m_target.tcp ? TovalinkFrame::encode(QByteArray("{\"cmd\":1}"))
                                                : QByteArray("\0\0\0\x0eRESTORE_WINDOW", 18);
        const qint64 replySize = m_target.tcp ? TovalinkFrame::kHeaderSize + 40 : 6;
        const std::unique_ptr<QIODevice> device = connectTo(m_target);
        if (!device) {
            ++m_failures;
            return;
        }
        while (!m_stop) {
            QElapsedTimer timer;
            timer.start();
            if (!roundTrip(*device, request, replySize)) {
                ++m_failures;
                break;
            }
            m_samples.push_back(timer.nsecsElapsed() / 1e6);
            QThread::usleep(2000);
        }
    }

    Target m_target;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::vector<double> m_samples;
    int m_failures = 0;
};

void pause(int ms)
{
    QElapsedTimer timer;
    timer.start();
    HostilePeer::waitUntil([&] { return timer.elapsed() >= ms; });
}

qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void flood(const char *what, const Target &target, const QStringList &peerArgs)
{
    Prober prober(target);
    prober.start();
    QElapsedTimer timer;
    timer.start();
    QString outcome;
    {
        HostilePeer peer(target.peerArgs() + peerArgs);
        HostilePeer::waitUntil([&] { return peer.count("sent") + peer.count("closed") > 0 || !peer.running(); },
                               600000);
        outcome = peer.lines().filter(QRegularExpression("^(sent|closed)")).join(", ");
    }
    // Let the server work off what the flood left in its socket while the client still asks.
    const qint64 floodMs = timer.elapsed();
    pause(500);
    std::vector<double> samples = prober.stop();
    std::sort(samples.begin(), samples.end());
    if (samples.empty()) {
        std::printf("%-44s no round trip completed (%d failures)\n", what, prober.failures());
        return;
    }
    const auto at = [&](double q) { return samples[size_t(q * double(samples.size() - 1))]; };
    std::printf("%-44s %5zu round trips: median %.2f ms, 99%% %.2f ms, longest %.2f ms; flood %lld ms: %s\n",
                what, samples.size(), at(0.5), at(0.99), samples.back(), floodMs, qPrintable(outcome));
}

// `waiting` tells how many of the server's connections wait for room, unread.
void partial(const char *what, const Target &target, int count, qint64 size, const std::function<int()> &waiting)
{
    const qint64 before = statusKiB("VmRSS:");
    resetPeak();
    {
        HostilePeer peer(target.peerArgs() + QStringList{"partial", QString::number(count), QString::number(size),
                                                         QString::number(size - 1)});
        HostilePeer::waitUntil(
            [&] { return peer.count("sent") + peer.count("closed") + waiting() == count || !peer.running(); }, 600000);
        // What the peer sent may still sit in the sockets: wait until the server has it all.
        const qint64 kept = peer.count("sent");
        HostilePeer::waitUntil([&] { return statusKiB("VmRSS:") - before >= kept * (size / 1024) * 95 / 100; }, 20000);
        std::printf("%-44s %d connections, %d waiting for room, %d closed by the server; peak %lld MiB above the "
                    "%lld MiB before\n",
                    what, count, waiting(), peer.count("closed"), (statusKiB("VmHWM:") - before) / 1024, before / 1024);
    }
    // Let the server see the connections go before the next round.
    pause(1000);
}

} // namespace

int main(int argc, char *argv[])
{
    // The plug-in server publishes its port in the user's settings; keep a running client's value intact.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCoreApplication app(argc, argv);
    const qint64 floodBytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 20000000;

    Tovalink *plugin = Tovalink::instance();
    plugin->setQueryLoggedInCallback([](int &userId) {
        userId = 42;
        return true;
    });
    plugin->setQueryUserLevelCallback([](QString &) { return false; });
    plugin->start();

    PipewickServer chunks;
    QObject::connect(&chunks, &PipewickServer::newChunk, &chunks, [&](void *context, const QByteArray &bytes) {
        if (bytes == "RESTORE_WINDOW")
            chunks.write(context, "OK", 2);
    });
    QTemporaryDir runtime;
    if (plugin->serverPort() == 0 || !chunks.listen(runtime.filePath(QStringLiteral("chunks")))) {
        std::fprintf(stderr, "bench_transport_attack: a server did not start\n");
        return 1;
    }
    Target tcp{true, plugin->serverPort(), QString()};
    Target local{false, 0, chunks.fullServerName()};
    const QString bytes = QString::number(floodBytes);

    std::printf("Round trips of another client while one connection floods (%lld bytes of small frames):\n",
                (long long)floodBytes);
    flood("plug-in server, frames of no JSON", tcp, {"flood", bytes});
    flood("plug-in server, unknown commands", tcp, {"--payload", "{\"cmd\":7}", "flood", bytes});
    flood("plug-in server, command 1 (replies read)", tcp, {"--payload", "{\"cmd\":1}", "flood", bytes});
    flood("chunk server, RESTORE_WINDOW (replies read)", local, {"flood", bytes});

    std::printf("\nPeak memory while connections hold unfinished 63 MiB frames:\n");
    const auto pluginWaiting = [plugin] { return plugin->framesWaitingForRoom(); };
    const auto chunksWaiting = [&chunks] { return chunks.chunksWaitingForRoom(); };
    partial("plug-in server", tcp, 16, 63 * kMiB, pluginWaiting);
    partial("chunk server", local, 8, 63 * kMiB, chunksWaiting);
    partial("chunk server", local, 16, 63 * kMiB, chunksWaiting);
    plugin->stop();
    return 0;
}
