// The cost of reading who owns the far end of one loopback connection while other sockets are
// open, for each way of reading it:
//   bench_peerowner [SOCKETS...]        default: 100 10000
// Prints one line per count and way: the time of one lookup, mean and slowest, in microseconds,
// after the number of sockets the kernel's tables held then.

#include "LoopbackSockets.h"
#include "peerowner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Every TCP socket of the machine, as the kernel's tables print them: other programs' sockets
// and closed ones waiting out their time count too.
int socketsOfTheMachine()
{
    int lines = 0;
    for (const char *name : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile table(QString::fromLatin1(name));
        if (table.open(QIODevice::ReadOnly))
            lines += qMax(0, table.readAll().count('\n') - 1);
    }
    return lines;
}

void measure(int sockets, const char *way, int rounds, const std::function<PeerOwner::Result()> &lookup)
{
    std::vector<qint64> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        const PeerOwner::Result result = lookup();
        times.push_back(clock.nsecsElapsed());
        if (result != PeerOwner::Result::SameUser) {
            std::fprintf(stderr, "bench_peerowner: %s did not find the connection's owner\n", way);
            return;
        }
    }
    qint64 sum = 0;
    for (qint64 t : times)
        sum += t;
    std::printf("%6d sockets  %-18s %9.1f us mean  %9.1f us slowest  (%d lookups)\n", sockets, way,
                double(sum) / times.size() / 1000.0, double(*std::max_element(times.begin(), times.end())) / 1000.0,
                rounds);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QList<int> counts;
    for (const QString &arg : app.arguments().mid(1))
        counts << arg.toInt();
    if (counts.isEmpty())
        counts = {100, 10000};

    const rlim_t openFiles = LoopbackSockets::allowOpenFiles();

    const ProcPeerOwner tables;
    const SocketDiagPeerOwner byAddress(nullptr);
    for (int count : counts) {
        // The connection looked up is one of them.
        const LoopbackSockets sockets(count);
        if (!sockets.ok()) {
            std::fprintf(stderr, "bench_peerowner: could not open %d sockets (open files: %llu)\n", count,
                         static_cast<unsigned long long>(openFiles));
            return 1;
        }
        const int fd = sockets.accepted(sockets.connections() - 1);
        std::printf("%6d sockets  (%d in the kernel's tables)\n", count, socketsOfTheMachine());
        measure(count, "kernel's tables", count > 1000 ? 20 : 200, [&] { return tables.check(fd); });
        measure(count, "asked by address", 2000, [&] { return byAddress.check(fd); });
    }
    return 0;
}
