#pragma once
// What the server targets share: the meaning of an input's first byte, a peer that sends the
// rest in pieces, a receiver's modal event loop, and the application they all run in.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdint>
#include <functional>

namespace fuzzpeer {

enum Flags : uint8_t {
    OwnerUnknown = 1, // the server could not tell who the peer is (plug-in server only)
    NestedLoop = 2,   // receivers and callbacks spin an event loop, as a modal box does
    GoneInNested = 4, // the peer closes while they do
    CloseAtOnce = 8,  // the peer closes right after its last write, without waiting for replies
    WritesShift = 4   // bits 4 and 5: one to four writes
};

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

// Sends `bytes` in the writes the flags ask for, turning the loop between them.
template<typename Socket, typename State>
void play(Socket &peer, const QByteArray &bytes, uint8_t flags, State connected)
{
    const int writes = 1 + ((flags >> WritesShift) & 3);
    for (int i = 0; i < writes && peer.state() == connected; ++i) {
        const int from = bytes.size() * i / writes;
        const int to = bytes.size() * (i + 1) / writes;
        peer.write(bytes.mid(from, to - from));
        peer.flush();
        turn(1);
    }
    if (!(flags & CloseAtOnce))
        turn(5);
}

} // namespace fuzzpeer
