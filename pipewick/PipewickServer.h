#pragma once

#include "pipewick_global.h"
#include "ChunkChannel.h"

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
    // What one peer may hold of the program. A connection beyond the count is closed at once.
    static constexpr int kMaxConnections = 64;
    // Chunks larger than the read-ahead draw on this room, over all connections, from the moment
    // their header arrives until they are delivered: room for two of the largest. A chunk that
    // does not fit waits, and its connection is not read meanwhile.
    static constexpr qint64 kMaxBufferedBytes = 2 * (4 + qint64(ChunkChannel::kMaxChunkSize));
    // A large chunk that receives no byte for this long lets its room go and its connection is closed.
    static constexpr int kChunkStallLimitMs = 30000;
    // A large chunk that finds no room in this long is given up, and its connection closed.
    static constexpr int kRoomWaitLimitMs = 60000;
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
    // Bytes of the room that large chunks hold now, and how many large chunks wait for room.
    qint64 heldRoom() const;
    int chunksWaitingForRoom() const;
    // The two limits above, for a caller that cannot wait that long.
    void setRoomLimits(int chunkStallLimitMs, int roomWaitLimitMs);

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

    std::shared_ptr<Context> d;
};
