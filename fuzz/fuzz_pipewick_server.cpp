// The chunk server in this process, fed by one local-socket peer per input. The first byte says
// how the peer and the receiver behave (FuzzPeer.h); the rest is what the peer sends. After each
// input the peer is gone: the server must have reported it and hold no room.

#include "FuzzPeer.h"
#include "PipewickServer.h"

#include <QLocalSocket>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace fuzzpeer;

uint8_t g_flags = 0;
QLocalSocket *g_peer = nullptr;
int g_open = 0; // connections the server has not reported closed

PipewickServer *server()
{
    static PipewickServer *const started = [] {
        startApplication();
        static QTemporaryDir dir;
        auto *s = new PipewickServer;
        QObject::connect(s, &PipewickServer::newChunk, s, [s](void *context, const QByteArray &bytes) {
            modalLoop(g_flags, [] {
                if (g_peer)
                    g_peer->abort();
            });
            // The reply goes to the context the chunk came with, closed meanwhile or not.
            s->write(context, bytes.constData(), bytes.size());
        });
        QObject::connect(s, &PipewickServer::closed, s, [](void *) { --g_open; });
        s->setRoomLimits(20, 40);
        if (!s->listen(dir.filePath(QStringLiteral("fuzz"))))
            std::abort();
        return s;
    }();
    return started;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    PipewickServer *s = server();
    g_flags = data[0];
    auto peer = std::make_unique<QLocalSocket>();
    g_peer = peer.get();
    peer->connectToServer(s->fullServerName());
    if (!peer->waitForConnected(5000))
        std::abort();
    ++g_open;
    play(*peer, QByteArray(reinterpret_cast<const char *>(data) + 1, int(size - 1)), g_flags,
         QLocalSocket::ConnectedState);
    g_peer = nullptr;
    peer->abort();
    peer.reset();

    if (!settle([] { return g_open == 0; }) || s->heldRoom() != 0 || s->chunksWaitingForRoom() != 0) {
        std::fprintf(stderr, "fuzz_pipewick_server: %d connections, %lld bytes of room, %d waiting after the peer went\n",
                     g_open, static_cast<long long>(s->heldRoom()), s->chunksWaitingForRoom());
        std::abort();
    }
    return 0;
}
