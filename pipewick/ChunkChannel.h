#pragma once

#include <QByteArray>
#include <QMutex>
#include <QtGlobal>

#include <functional>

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

    enum class ReadResult { Ok, Stopped, Refused };

    ChunkChannel() = default;
    Q_DISABLE_COPY(ChunkChannel)

    // The 4-byte big-endian length followed by the bytes; empty when the chunk cannot be sent.
    static QByteArray frame(const char* bytes, int length);

    // Takes everything the socket has and hands each complete chunk to deliver, in order.
    // deliver returns false when the connection's owner went away, which stops the round.
    // Refused: an announced length is negative or above the cap; the caller closes.
    ReadResult read(QLocalSocket& socket, const std::function<bool(const QByteArray&)>& deliver);

    // Queues one frame and hands the queue over unless a hand-over is still unconfirmed.
    void queue(QLocalSocket& socket, const QByteArray& frame);
    // The socket wrote n bytes: once the outstanding hand-over is wholly confirmed, the
    // frames queued meanwhile go out together.
    void confirm(QLocalSocket& socket, qint64 written);
    // Hands over every queued byte not handed yet, outstanding confirmation or not.
    void handOverPending(QLocalSocket& socket);
    // The connection ended: bytes handed to it are gone with it, queued frames stay for the next.
    void connectionEnded();
    void clearReadBuffer();

private:
    void handOverLocked(QLocalSocket& socket);

    QByteArray m_readBuffer;
    bool m_reading = false;
    QByteArray m_sendBuffer;
    QMutex m_sendLock;
    // Front of m_sendBuffer handed to the socket, and how much of that it confirmed.
    // A hand-over is outstanding (the socket is "writing") while m_handed > 0.
    qint64 m_handed = 0;
    qint64 m_confirmed = 0;
};
