// How soon both local servers, in this process and on their own limits, take a crowd: 500
// connections made one after another from a thread, a plug-in among the first (the 31st) that asks
// only once the whole crowd is in. A newcomer that has said nothing for 2000 ms may be closed to
// make way, so the crowd must be in, and the plug-in answered, well within that.
//   bench_localcrowd [ROUNDS]   (default 5; the servers' warnings go to standard error)
// Prints per server and round: ms until the crowd was in, ms until the plug-in had its answer.

#include "Crowd.h"
#include "PipewickServer.h"
#include "tovalink.h"
#include "tovalinkframe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>

namespace {

constexpr int kCrowd = 500;
constexpr int kAsker = 30;

QByteArray chunk(const QByteArray &bytes)
{
    QByteArray framed(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(bytes.size()), framed.data());
    return framed + bytes;
}

// One round: false when the crowd could not connect or the plug-in had no answer.
bool round(const char *server, const Crowd::Connect &connect, const QByteArray &request, const QByteArray &answer,
           const std::function<int()> &connections)
{
    QElapsedTimer clock;
    clock.start();
    QByteArray reply;
    bool ok = false;
    qint64 allIn = -1;
    {
        Crowd crowd(connect);
        crowd.runThenAsk(kCrowd, kAsker, request, answer.size(), reply);
        if (crowd.allIn(true)) {
            allIn = clock.elapsed();
            crowd.askNow();
            ok = crowd.finish() && reply == answer;
        } else {
            crowd.askNow();
            crowd.finish();
        }
    }
    const qint64 answered = clock.elapsed();
    std::printf("%-15s crowd of %d in after %5lld ms, the plug-in %s after %5lld ms\n", server, kCrowd,
                static_cast<long long>(allIn), ok ? "answered" : "NOT ANSWERED", static_cast<long long>(answered));
    std::fflush(stdout);
    // The next round starts with every place free.
    Crowd::turnUntil([&] { return connections() == 0; });
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    // The plug-in server publishes its port in the user's settings: these go to a folder of their own.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 5;

    Tovalink *tovalink = Tovalink::instance();
    tovalink->setQueryLoggedInCallback([](int &userId) {
        userId = 1;
        return true;
    });
    tovalink->setQueryUserLevelCallback([](QString &) { return true; });
    tovalink->start();
    QTemporaryDir runtime;
    PipewickServer pipewick;
    if (tovalink->serverPort() == 0 || !runtime.isValid() || !pipewick.listen(runtime.filePath(QStringLiteral("crowd")))) {
        std::fprintf(stderr, "bench_localcrowd: the servers could not listen\n");
        return 1;
    }
    QObject::connect(&pipewick, &PipewickServer::newChunk, &pipewick, [&pipewick](void *context, const QByteArray &) {
        pipewick.write(context, "OK", 2);
    });

    bool all = true;
    for (int r = 0; r < rounds; ++r) {
        all &= round("Tovalink", Crowd::tcp(tovalink->serverPort()), TovalinkFrame::encode(QJsonObject{{"cmd", 1}}),
                     TovalinkFrame::encode(QJsonObject{{"is_login", true}, {"ok", true}, {"user_id", 1}}),
                     [tovalink] { return tovalink->connectionCount(); });
        all &= round("PipewickServer", Crowd::local(pipewick.fullServerName()), chunk("RESTORE_WINDOW"), chunk("OK"),
                     [&pipewick] { return pipewick.connectionCount(); });
    }
    return all ? 0 : 1;
}
