// The chunk server in this process, fed by up to four local-socket peers per input (FuzzPeer.h).
// Its room never holds more than there is, nor its table more connections than it has places;
// after each input the peers are gone, and the server must have reported them and hold no room.

#include "FuzzPeer.h"
#include "PipewickServer.h"

#include <QLocalSocket>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace fuzzpeer;

uint8_t g_flags = 0;
Script<QLocalSocket> *g_script = nullptr;

PipewickServer *server()
{
    static PipewickServer *const started = [] {
        startApplication();
        static QTemporaryDir dir;
        auto *s = new PipewickServer;
        QObject::connect(s, &PipewickServer::newChunk, s, [s](void *context, const QByteArray &bytes) {
            modalLoop(g_flags, [] {
                if (g_script && g_script->current())
                    g_script->current()->abort();
            });
            // The reply goes to the context the chunk came with, closed meanwhile or not.
            s->write(context, bytes.constData(), bytes.size());
        });
        s->setRoomLimits(roomLimits());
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
    const ConnectionTableLimits limits = tableLimits(g_flags);
    s->setConnectionLimits(limits);
    {
        Script<QLocalSocket> script(
            [s] {
                auto peer = std::make_unique<QLocalSocket>();
                peer->connectToServer(s->fullServerName());
                if (!peer->waitForConnected(5000))
                    std::abort();
                return peer;
            },
            [](quint32 length) {
                QByteArray header(4, Qt::Uninitialized);
                qToBigEndian<quint32>(length, header.data());
                return header;
            },
            [s] { return s->heldRoom(); }, [s] { return s->connectionCount(); }, limits.places);
        g_script = &script;
        script.play(data + 1, size - 1, g_flags);
        g_script = nullptr;
    }

    if (!settle([s] { return s->connectionCount() == 0; }) || s->heldRoom() != 0 || s->chunksWaitingForRoom() != 0) {
        std::fprintf(stderr, "fuzz_pipewick_server: %d connections, %lld bytes of room, %d waiting after the peers went\n",
                     s->connectionCount(), static_cast<long long>(s->heldRoom()), s->chunksWaitingForRoom());
        std::abort();
    }
    return 0;
}
