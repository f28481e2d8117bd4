#pragma once

#include "pipewick_global.h"
#include "ChunkChannel.h"
#include "ConnectionTable.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

// Listens under a name and serves any number of local peers with length-framed chunks.
// Each connection is known to receivers by an opaque context: the one newChunk carries is
// the one write takes, until closed has been emitted for it.
class PIPEWICK_EXPORT PipewickServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PipewickServer)

public:
    // What one peer may hold of the program. A connection beyond the count takes the place of the
    // connection idle longest, by the rules of ConnectionTable.h, or is closed at once when none is idle.
    static constexpr int kMaxConnections = ConnectionTableLimits().places;
    // Replies that wait behind the one the socket is writing, because the peer does not read:
    // a connection with more than this waiting is closed at its next reply.
    static constexpr qint64 kMaxQueuedBytes = 256 * 1024;

    explicit PipewickServer(QObject* parent = nullptr);
    ~PipewickServer() override;

    // A bare name becomes a socket file in the user's runtime folder, open to that user only.
    // A socket file left by a dead server is replaced; a live server is never displaced.
    bool listen(const QString& name);
    const QString& fullServerName() const;
    // Stops listening; accepted connections stay open.
    void stop();
    // Queues one chunk for the peer of context. A null or already closed context drops it.
    void write(void* context, const char* bytes, int length);
    // Chunks larger than the read-ahead draw on the room of FrameRoom.h, by its rules: a chunk that
    // does not fit, or comes while others wait, waits with its connection unread; one that stalls,
    // falls behind the pace or waits too long costs its connection. Bytes of the room that large
    // chunks hold now, and how many large chunks wait.
    qint64 heldRoom() const;
    int chunksWaitingForRoom() const;
    // The room's rules, for a caller that cannot wait as long as they do.
    void setRoomLimits(const FrameRoomLimits& limits);
    // Connections accepted and not yet reported closed.
    int connectionCount() const;
    // Connections idle long enough to make way for a newcomer once every place is taken.
    int idleConnectionCount() const;
    // The table's rules, for a caller that cannot fill or wait as long as they do. The log of
    // refused and displaced connections starts anew.
    void setConnectionLimits(const ConnectionTableLimits& limits);
    // A failed accept pauses accepting, by the rules of Listener.h: a lack of descriptors or
    // memory is waited out, the socket file stays, and what came meanwhile is served after it.
    // The pause now running before accepting is tried again; 0 while the server accepts.
    int acceptPauseMs() const;

signals:
    void newChunk(void* context, QByteArray bytes);
    // The peer is gone; the context is freed as soon as the receivers return.
    void closed(void* context);

private:
    struct Context;
    struct SocketContext;

    void onNewConnection();
    void onReadyRead(SocketContext* key);
    void onBytesWritten(SocketContext* key, qint64 written);
    void onDisconnected(SocketContext* key);
    void close(SocketContext* key);

    std::shared_ptr<Context> d;
};
