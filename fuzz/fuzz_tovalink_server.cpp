// The plug-in server in this process, fed by one loopback peer per input. The first byte says how
// the peer and the receivers behave (FuzzPeer.h); the rest is what the peer sends. After each
// input the peer is gone: the server must have seen it go and hold no room.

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
QTcpSocket *g_peer = nullptr;

void callOut()
{
    modalLoop(g_flags, [] {
        if (g_peer)
            g_peer->abort();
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
        // Short limits, so that stalled and waiting frames are reached too.
        s->setRoomLimits(20, 40);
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
    auto peer = std::make_unique<QTcpSocket>();
    g_peer = peer.get();
    peer->connectToHost(QHostAddress::LocalHost, s->serverPort());
    if (!peer->waitForConnected(5000))
        std::abort();
    play(*peer, QByteArray(reinterpret_cast<const char *>(data) + 1, int(size - 1)), g_flags,
         QAbstractSocket::ConnectedState);
    g_peer = nullptr;
    peer->abort();
    peer.reset();

    // The server sees the peer go, and lets the room go with it.
    if (!settle([s] { return s->connectionCount() == 0; }) || s->heldRoom() != 0 || s->framesWaitingForRoom() != 0) {
        std::fprintf(stderr, "fuzz_tovalink_server: %d connections, %lld bytes of room, %d waiting after the peer went\n",
                     s->connectionCount(), static_cast<long long>(s->heldRoom()), s->framesWaitingForRoom());
        std::abort();
    }
    return 0;
}
