#pragma once
// What the server targets share: the meaning of an input, the peers that play it, a receiver's
// modal event loop, and the application they all run in.
//
// An input's first byte holds the flags below. The rest is a script for up to four peers, each
// a connection of its own, opened when first used:
//   0x00-0x7F n        the next n+1 bytes go to the current peer as they are (fewer at the end)
//   0x80-0x9F n        (n+1) KiB of blanks to the current peer: the body of a large frame, which
//                      keeps a request before it valid JSON
//   0xA0-0xBF n hi lo  the server's header for a payload of n*65536 + hi*256 + lo bytes
//   0xC0-0xC3 n        the current peer is peer n
//   0xC4-0xC7 n        peer n closes
//   0xC8-0xCF n        the event loop turns for (n+1)*5 ms: limits of the room can run out
//   0xD0-0xFF          the event loop turns once
// Once the script is played every peer closes. The room never holds more than there is, nor the
// table more connections than it has places.

#include "ConnectionTable.h"
#include "FrameRoom.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace fuzzpeer {

enum Flags : uint8_t {
    OwnerUnknown = 1, // the server could not tell who the peers are (plug-in server only)
    NestedLoop = 2,   // receivers and callbacks spin an event loop, as a modal box does
    GoneInNested = 4, // the current peer closes while they do
    CloseAtOnce = 8,  // the peers close right after the script, without waiting for replies
    FewPlaces = 16    // the table has two places: later peers take an idle one's, or are refused
};

// The room the servers get here: small, so that a few frames above the read-ahead fill it and
// the next ones wait; and short limits, so that stalled, slow and waiting frames are reached too.
constexpr qint64 kRoomCapacity = 256 * 1024;

inline FrameRoomLimits roomLimits()
{
    FrameRoomLimits limits;
    limits.capacity = kRoomCapacity;
    limits.stallLimitMs = 20;
    limits.waitLimitMs = 40;
    return limits;
}

// The table the servers get for an input: theirs, or two places that a connection quiet for a
// little while gives up, so that newcomers displace and are refused.
inline ConnectionTableLimits tableLimits(uint8_t flags)
{
    ConnectionTableLimits limits;
    if (flags & FewPlaces) {
        limits.places = 2;
        limits.idleMs = 10;
    }
    return limits;
}

// Blanks sent by one input at the most, so that an input stays quick.
constexpr qint64 kMaxFillerBytes = 4 * 1024 * 1024;

// An application whose settings and sockets stay in a folder of its own, so that a server
// started here never touches a running client's.
inline void startApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    new QCoreApplication(argc, argv);
}

inline void turn(int ms)
{
    QDeadlineTimer until(ms);
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    while (!until.hasExpired());
}

// Turns the event loop until `done` holds or ten seconds passed; false on the latter.
inline bool settle(const std::function<bool()> &done)
{
    QDeadlineTimer cap(10000);
    while (!done() && !cap.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return done();
}

// What a receiver that opens a modal box does to the server's pass.
inline void modalLoop(uint8_t flags, const std::function<void()> &closePeer)
{
    if (!(flags & NestedLoop))
        return;
    if (flags & GoneInNested)
        closePeer();
    QEventLoop loop;
    QTimer::singleShot(2, &loop, &QEventLoop::quit);
    loop.exec();
}

// Plays an input's script with peers of one socket type. `open` connects a new peer (null when
// it cannot), `header` frames a payload length as the server reads it, `held` tells the room the
// server holds, which must never be more than there is, and `connections` the connections it
// keeps, never more than its places.
template<typename Socket>
class Script
{
public:
    using Open = std::function<std::unique_ptr<Socket>()>;
    using Header = std::function<QByteArray(quint32 length)>;
    using Count = std::function<qint64()>;

    Script(Open open, Header header, Count held, Count connections, int places)
        : m_open(std::move(open)), m_header(std::move(header)), m_held(std::move(held)),
          m_connections(std::move(connections)), m_places(places)
    {
    }
    ~Script() { closeAll(); }

    // The peer a receiver closes in its modal loop; null when there is none.
    Socket *current() const { return m_peers[m_current].get(); }

    // The input after its flags; the peers are closed afterwards, at once or once replies came.
    void play(const uint8_t *data, size_t size, uint8_t flags)
    {
        steps(data, size);
        if (!(flags & CloseAtOnce))
            turn(5);
        closeAll();
    }

private:
    void steps(const uint8_t *data, size_t size)
    {
        size_t at = 0;
        while (at < size) {
            const uint8_t op = data[at++];
            if (op < 0x80) {
                const size_t n = std::min<size_t>(op + 1u, size - at);
                send(QByteArray(reinterpret_cast<const char *>(data) + at, int(n)));
                at += n;
            } else if (op < 0xA0) {
                const qint64 n = qint64(op - 0x80 + 1) * 1024;
                if (m_filler + n <= kMaxFillerBytes) {
                    m_filler += n;
                    send(QByteArray(int(n), ' '));
                }
            } else if (op < 0xC0) {
                quint32 length = quint32(op - 0xA0) << 16;
                for (int i = 0; i < 2 && at < size; ++i)
                    length |= quint32(data[at++]) << (8 - 8 * i);
                send(m_header(length));
            } else if (op < 0xC4) {
                m_current = op - 0xC0;
            } else if (op < 0xC8) {
                close(op - 0xC4);
            } else if (op < 0xD0) {
                turn((op - 0xC8 + 1) * 5);
            } else {
                QCoreApplication::processEvents();
            }
            if (m_held() > kRoomCapacity) {
                std::fprintf(stderr, "fuzz: %lld bytes of room held, of %lld\n", static_cast<long long>(m_held()),
                             static_cast<long long>(kRoomCapacity));
                std::abort();
            }
            if (m_connections() > m_places) {
                std::fprintf(stderr, "fuzz: %lld connections kept, in %d places\n",
                             static_cast<long long>(m_connections()), m_places);
                std::abort();
            }
        }
    }

    void closeAll()
    {
        for (size_t i = 0; i < m_peers.size(); ++i)
            close(i);
    }

    void send(const QByteArray &bytes)
    {
        std::unique_ptr<Socket> &peer = m_peers[m_current];
        if (!peer && !m_opened[m_current]) {
            m_opened[m_current] = true;
            peer = m_open();
        }
        // A peer closed by a receiver, or by the server, stays closed.
        if (!peer || peer->state() != Socket::ConnectedState)
            return;
        peer->write(bytes);
        peer->flush();
        QCoreApplication::processEvents();
    }

    void close(size_t i)
    {
        if (m_peers[i])
            m_peers[i]->abort();
        m_peers[i].reset();
    }

    Open m_open;
    Header m_header;
    Count m_held;
    Count m_connections;
    int m_places;
    std::array<std::unique_ptr<Socket>, 4> m_peers;
    std::array<bool, 4> m_opened{};
    size_t m_current = 0;
    qint64 m_filler = 0;
};

} // namespace fuzzpeer
