// The plug-in server in this process, fed by up to four loopback peers per input (FuzzPeer.h).
// Its room never holds more than there is, nor its table more connections than it has places;
// after each input the peers are gone, and the server must have seen them go and hold no room.

#include "FuzzPeer.h"
#include "peerowner.h"
#include "tovalink.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace fuzzpeer;

uint8_t g_flags = 0;
Script<QTcpSocket> *g_script = nullptr;

void callOut()
{
    modalLoop(g_flags, [] {
        if (g_script && g_script->current())
            g_script->current()->abort();
    });
}

Tovalink *server()
{
    static Tovalink *const started = [] {
        startApplication();
        Tovalink *s = Tovalink::instance();
        s->setQueryLoggedInCallback([](int &userId) {
            callOut();
            userId = 7;
            return true;
        });
        s->setQueryUserLevelCallback([](QString &reason) {
            callOut();
            reason = QStringLiteral("level");
            return true;
        });
        QObject::connect(s, &Tovalink::postMaxTask, s,
                         [](const std::string &, const std::string &, const std::string &, const std::string &) { callOut(); });
        QObject::connect(s, &Tovalink::sglRestoreWindow, s, [] { callOut(); });
        s->setRoomLimits(roomLimits());
        s->start();
        if (s->serverPort() == 0)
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
    Tovalink *s = server();
    g_flags = data[0];
    s->setPeerOwner(std::make_shared<FixedPeerOwner>((g_flags & OwnerUnknown) ? PeerOwner::Result::Unknown
                                                                              : PeerOwner::Result::SameUser));
    const ConnectionTableLimits limits = tableLimits(g_flags);
    s->setConnectionLimits(limits);
    {
        Script<QTcpSocket> script(
            [s] {
                auto peer = std::make_unique<QTcpSocket>();
                peer->connectToHost(QHostAddress::LocalHost, s->serverPort());
                if (!peer->waitForConnected(5000))
                    std::abort();
                return peer;
            },
            [](quint32 length) { return QByteArray::number(length).rightJustified(10, '0'); },
            [s] { return s->heldRoom(); }, [s] { return s->connectionCount(); }, limits.places);
        g_script = &script;
        script.play(data + 1, size - 1, g_flags);
        g_script = nullptr;
    }

    // The server sees the peers go, and lets the room go with them.
    if (!settle([s] { return s->connectionCount() == 0; }) || s->heldRoom() != 0 || s->framesWaitingForRoom() != 0) {
        std::fprintf(stderr, "fuzz_tovalink_server: %d connections, %lld bytes of room, %d waiting after the peers went\n",
                     s->connectionCount(), static_cast<long long>(s->heldRoom()), s->framesWaitingForRoom());
        std::abort();
    }
    return 0;
}
