#pragma once

#include "FrameRoom.h"

#include <QByteArray>
#include <QMutex>
#include <QtGlobal>

#include <functional>
#include <memory>

class QLocalSocket;

// One end of a chunk connection: the read buffer that is cut into chunks and the send
// queue with its hand-over to the socket. The server keeps one per accepted connection,
// the client one for its socket; both ends frame and read the same way.
class ChunkChannel final
{
public:
    // Far above anything the programs exchange; a longer announced length means the
    // stream is not ours and is refused rather than buffered without end.
    static constexpr qint32 kMaxChunkSize = 64 * 1024 * 1024;
    // Small chunks are read this far ahead, and the socket is asked to keep no more than
    // this: a peer that sends faster than it is served waits in the kernel.
    static constexpr qint64 kReadAhead = FrameRoom::kReadAhead;

    enum class ReadResult {
        Ok,         // waiting for bytes
        More,       // this pass did its share; call read again from the event loop
        Stopped,    // deliver returned false
        Refused,    // an announced length is negative or above the cap; the caller closes
        Waiting,    // a large chunk waits for room, unread; the room resumes it
        NoRoom      // a large chunk is larger than the whole room; the caller closes
    };

    // Chunks larger than the read-ahead draw on the room from their header until they are
    // delivered, by its rules; none: no limit but the chunk size.
    explicit ChunkChannel(std::shared_ptr<FrameRoom> room = nullptr);
    ~ChunkChannel();
    Q_DISABLE_COPY(ChunkChannel)

    // The 4-byte big-endian length followed by the bytes; empty when the chunk cannot be sent.
    static QByteArray frame(const char* bytes, int length);

    // One pass: takes from the socket what the next chunks need and hands each complete chunk
    // to deliver, in order, up to a bounded amount. deliver returns false when the connection's
    // owner went away, which stops the pass.
    ReadResult read(QLocalSocket& socket, const std::function<bool(const QByteArray&)>& deliver);

    // Queues one frame and hands the queue over unless a hand-over is still unconfirmed.
    void queue(QLocalSocket& socket, const QByteArray& frame);
    // The socket wrote n bytes: once the outstanding hand-over is wholly confirmed, the
    // frames queued meanwhile go out together.
    void confirm(QLocalSocket& socket, qint64 written);
    // Hands over every queued byte not handed yet, outstanding confirmation or not.
    void handOverPending(QLocalSocket& socket);
    // Bytes queued behind the hand-over in progress: what the peer has not made room for.
    qint64 waitingBytes();
    // No chunk begun or being delivered, and no byte queued to send or unconfirmed.
    bool nothingInFlight();
    // The connection ended: bytes handed to it are gone with it, queued frames stay for the next.
    void connectionEnded();
    void clearReadBuffer();
    // This channel's part of the room; null without one.
    FrameRoomShare* roomShare() const { return m_share.get(); }

private:
    void handOverLocked(QLocalSocket& socket);
    qint64 held() const;
    void release();

    std::unique_ptr<FrameRoomShare> m_share;
    QByteArray m_readBuffer;
    bool m_reading = false;
    QByteArray m_sendBuffer;
    QMutex m_sendLock;
    // Front of m_sendBuffer handed to the socket, and how much of that it confirmed.
    // A hand-over is outstanding (the socket is "writing") while m_handed > 0.
    qint64 m_handed = 0;
    qint64 m_confirmed = 0;
};
