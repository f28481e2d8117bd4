#include "PipewickServer.h"

#include "ChunkChannel.h"
#include "Listener.h"
#include "LocalSocketPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>

#include <unordered_map>

#include <cerrno>

#include <sys/stat.h>

namespace {

static_assert(FrameRoomLimits().capacity >= 2 * qint64(ChunkChannel::kMaxChunkSize), "room for two of the largest chunks");

// Only a refused connection proves the file is a leftover; a server that is slow to
// accept still counts as alive, and a file that is no socket is not ours to remove.
bool socketFileIsDead(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(1000)) {
        probe.abort();
        return false;
    }
    return probe.error() == QLocalSocket::ConnectionRefusedError;
}

} // namespace

struct PipewickServer::SocketContext
{
    SocketContext(QLocalSocket* s, std::shared_ptr<FrameRoom> room)
        : channel(std::move(room)), socket(s) {}
    virtual ~SocketContext()
    {
        if (socket)
            socket->deleteLater();
    }
    Q_DISABLE_COPY(SocketContext)

    ChunkChannel channel;
    QPointer<QLocalSocket> socket;
    bool passQueued = false;
    ConnectionPlace place;
};

struct PipewickServer::Context
{
    QString fullServerName;
    Listener server{QStringLiteral("PipewickServer"), [](const QString& line) { qWarning("%s", qPrintable(line)); }};
    QObject sockets; // the parent of the connections accepted
    // Keyed by the address handed out as the context; a handler holds its own reference
    // while it runs, so a connection that ends under a receiver stays valid to the handler.
    std::unordered_map<SocketContext*, std::shared_ptr<SocketContext>> connections;
    const std::shared_ptr<ConnectionTable> table = ConnectionTable::create(
        QStringLiteral("PipewickServer"), [](const QString& line) { qWarning("%s", qPrintable(line)); });
    const std::shared_ptr<FrameRoom> room = FrameRoom::create();
};

PipewickServer::PipewickServer(QObject* parent)
    : QObject(parent), d(std::make_shared<Context>())
{
}

PipewickServer::~PipewickServer()
{
    for (auto& entry : d->connections) {
        QLocalSocket* socket = entry.second->socket;
        if (!socket)
            continue;
        QObject::disconnect(socket, nullptr, this, nullptr);
        // The socket may be the one whose signal is running right now: let the event loop free it.
        socket->setParent(nullptr);
    }
    d->connections.clear();
}

bool PipewickServer::listen(const QString& name)
{
    const QString path = pipewick::localSocketPath(name);
    if (path.isEmpty() || d->server.isListening())
        return false;
    // A relative name lives in the temporary folder.
    const QString full = QDir::isAbsolutePath(path) ? path : QDir::tempPath() + QLatin1Char('/') + path;
    bool listening = d->server.listenLocal(QFile::encodeName(full));
    if (!listening && d->server.errorNumber() == EADDRINUSE && socketFileIsDead(full)) {
        QFile::remove(full);
        listening = d->server.listenLocal(QFile::encodeName(full));
    }
    if (!listening)
        return false;
    // Connecting needs write access to the socket file, which is the owner's only.
    d->fullServerName = full;
    // The listener may outlive this server while its signal runs.
    d->server.setReady([self = QPointer<PipewickServer>(this)] {
        if (self)
            self->onNewConnection();
    });
    return true;
}

const QString& PipewickServer::fullServerName() const
{
    return d->fullServerName;
}

void PipewickServer::stop()
{
    d->server.close();
}

void PipewickServer::write(void* context, const char* bytes, int length)
{
    if (!context)
        return;
    if (QThread::currentThread() != thread()) {
        // Sockets belong to their thread: carry a copy of the bytes over to it.
        const QByteArray copy(bytes, length);
        QMetaObject::invokeMethod(this, [this, context, copy] {
            write(context, copy.constData(), copy.size());
        }, Qt::QueuedConnection);
        return;
    }
    const auto it = d->connections.find(static_cast<SocketContext*>(context));
    if (it == d->connections.end() || !it->second->socket)
        return;
    const QByteArray framed = ChunkChannel::frame(bytes, length);
    if (framed.isEmpty()) {
        qWarning("PipewickServer::write: chunk of %d bytes refused", length);
        return;
    }
    const std::shared_ptr<SocketContext> target = it->second;
    const qint64 waiting = target->channel.waitingBytes();
    if (waiting > kMaxQueuedBytes) {
        qWarning("PipewickServer: closing a connection that leaves its replies unread (%lld bytes waiting)",
                 static_cast<long long>(waiting));
        target->socket->abort();
        return;
    }
    target->channel.queue(*target->socket, framed);
}

qint64 PipewickServer::heldRoom() const
{
    return d->room->held();
}

int PipewickServer::chunksWaitingForRoom() const
{
    return d->room->waiting();
}

void PipewickServer::setRoomLimits(const FrameRoomLimits& limits)
{
    d->room->setLimits(limits);
}

int PipewickServer::connectionCount() const
{
    return d->table->size();
}

int PipewickServer::idleConnectionCount() const
{
    return d->table->idle();
}

int PipewickServer::acceptPauseMs() const
{
    return d->server.pauseMs();
}

void PipewickServer::setConnectionLimits(const ConnectionTableLimits& limits)
{
    d->table->setLimits(limits);
}

void PipewickServer::onNewConnection()
{
    // A receiver of closed may end the server while a newcomer takes an idle connection's place:
    // the listening socket whose signal runs now then goes from the event loop.
    std::shared_ptr<Context> server = d;
    const QPointer<PipewickServer> self(this);
    while (QLocalSocket* socket = server->server.nextPendingConnection<QLocalSocket>(&server->sockets)) {
        if (!server->table->makeRoom(QString()) || !self) {
            socket->abort();
            socket->deleteLater();
            if (!self)
                break;
            continue;
        }
        socket->setReadBufferSize(ChunkChannel::kReadAhead);
        auto context = std::make_shared<SocketContext>(socket, d->room);
        SocketContext* key = context.get();
        // The connection makes way for a newcomer only with nothing in flight on it.
        context->place.take(
            d->table, QString(),
            [self, key] {
                if (!self)
                    return true;
                const auto it = self->d->connections.find(key);
                if (it == self->d->connections.end() || !it->second->socket)
                    return true;
                // A queued pass finds work only in bytes not yet read.
                SocketContext& c = *it->second;
                return c.channel.nothingInFlight() && ConnectionTable::nothingUnread(*c.socket);
            },
            [self, key] {
                if (self)
                    self->close(key);
            });
        // A chunk waiting for room is taken up again once room is given back; a chunk that stops
        // arriving, or waits too long, costs its connection.
        context->channel.roomShare()->setCallbacks(
            [self, key] {
                if (self)
                    self->onReadyRead(key);
            },
            [self, key](FrameRoomShare::Expiry expiry) {
                if (!self)
                    return;
                const auto it = self->d->connections.find(key);
                if (it == self->d->connections.end() || !it->second->socket)
                    return;
                const FrameRoomLimits& limits = self->d->room->limits();
                switch (expiry) {
                case FrameRoomShare::Expiry::Stalled:
                    qWarning("PipewickServer: closing a connection whose unfinished chunk received nothing for %d ms",
                             limits.stallLimitMs);
                    break;
                case FrameRoomShare::Expiry::TooSlow:
                    qWarning("PipewickServer: closing a connection whose unfinished chunk received less than %lld "
                             "bytes a second after its first %d ms",
                             static_cast<long long>(limits.minBytesPerSecond), limits.stallLimitMs);
                    break;
                case FrameRoomShare::Expiry::WaitedTooLong:
                    qWarning("PipewickServer: closing a connection whose chunk found no room in %d ms",
                             limits.waitLimitMs);
                    break;
                }
                const std::shared_ptr<SocketContext> target = it->second;
                target->socket->abort();
            });
        d->connections.emplace(key, std::move(context));
        connect(socket, &QLocalSocket::readyRead, this, [this, key] {
            if (d->connections.count(key) > 0)
                key->place.heard();
            onReadyRead(key);
        });
        connect(socket, &QLocalSocket::bytesWritten, this,
                [this, key](qint64 written) { onBytesWritten(key, written); });
        connect(socket, &QLocalSocket::disconnected, this, [this, key] { onDisconnected(key); });
        // Bytes that came with the connection were announced before we listened for them.
        if (socket->bytesAvailable() > 0)
            onReadyRead(key);
        if (!self)
            break;
    }
    if (!self && QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), [server = std::move(server)] {}, Qt::QueuedConnection);
}

void PipewickServer::onReadyRead(SocketContext* key)
{
    const auto it = d->connections.find(key);
    if (it == d->connections.end() || !it->second->socket)
        return;
    const std::shared_ptr<SocketContext> context = it->second;
    const std::shared_ptr<Context> server = d;
    QPointer<PipewickServer> self(this);
    const ChunkChannel::ReadResult result =
        context->channel.read(*context->socket, [&](const QByteArray& chunk) {
            emit newChunk(key, chunk);
            // A receiver may spin an event loop in which the peer, or the server, goes.
            return !self.isNull() && server->connections.count(key) > 0 && context->socket;
        });
    if (!context->socket)
        return;
    switch (result) {
    case ChunkChannel::ReadResult::Refused:
        qWarning("PipewickServer: closing a connection that announced an invalid chunk length");
        context->socket->abort();
        break;
    case ChunkChannel::ReadResult::NoRoom:
        qWarning("PipewickServer: closing a connection whose chunk is larger than the room for large chunks");
        context->socket->abort();
        break;
    case ChunkChannel::ReadResult::More:
        // The rest waits for its own pass, after the event loop has served the others.
        if (!context->passQueued && !self.isNull()) {
            context->passQueued = true;
            QMetaObject::invokeMethod(this, [this, context, key] {
                context->passQueued = false;
                onReadyRead(key);
            }, Qt::QueuedConnection);
        }
        break;
    case ChunkChannel::ReadResult::Ok:
    case ChunkChannel::ReadResult::Stopped:
    case ChunkChannel::ReadResult::Waiting:
        break;
    }
}

void PipewickServer::onBytesWritten(SocketContext* key, qint64 written)
{
    const auto it = d->connections.find(key);
    if (it != d->connections.end() && it->second->socket)
        it->second->channel.confirm(*it->second->socket, written);
}

void PipewickServer::onDisconnected(SocketContext* key)
{
    const auto it = d->connections.find(key);
    if (it == d->connections.end())
        return;
    const std::shared_ptr<SocketContext> context = it->second;
    d->connections.erase(it);
    // A handler still running on it holds the context; the place is free at once.
    context->place.leave();
    if (context->socket)
        QObject::disconnect(context->socket, nullptr, this, nullptr);
    emit closed(key);
}

void PipewickServer::close(SocketContext* key)
{
    const auto it = d->connections.find(key);
    if (it == d->connections.end())
        return;
    const std::shared_ptr<SocketContext> context = it->second;
    const QPointer<PipewickServer> self(this);
    // Aborting a connected socket reports the disconnection at once; any other state does not.
    if (context->socket)
        context->socket->abort();
    if (self)
        onDisconnected(key);
}
