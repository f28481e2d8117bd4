/*
 * Keeps one socket and its chunk channel in a shared context: writes from other threads are
 * carried to the client's thread, framed and queued, and readyRead runs bounded read passes that
 * emit newChunk per chunk, queuing one more pass when a pass returns More. bytesWritten confirms
 * hand-overs, so frames queued meanwhile go out together. A new connection drops a stale partial
 * chunk and sends what waited.
 */
#include "PipewickClient.h"

#include "ChunkChannel.h"
#include "LocalSocketPath.h"

#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

struct PipewickClient::Context
{
    ChunkChannel channel;
    QLocalSocket socket;
    // Keeps at most one extra pass queued however often readyRead fires.
    bool passQueued = false;
};

PipewickClient::PipewickClient(QObject* parent)
    : QObject(parent), d(std::make_shared<Context>())
{
    // Wired once here, so reconnecting never doubles a signal.
    QLocalSocket* socket = &d->socket;
    // Caps what the socket buffers, so a fast peer waits in the kernel.
    socket->setReadBufferSize(ChunkChannel::kReadAhead);
    connect(socket, &QLocalSocket::errorOccurred, this,
            [this](QLocalSocket::LocalSocketError code) { emit error(static_cast<int>(code)); });
    connect(socket, &QLocalSocket::connected, this, &PipewickClient::onConnected);
    connect(socket, &QLocalSocket::readyRead, this, &PipewickClient::onReadyRead);
    connect(socket, &QLocalSocket::bytesWritten, this, &PipewickClient::onBytesWritten);
    connect(socket, &QLocalSocket::disconnected, this, &PipewickClient::onDisconnected);
}

PipewickClient::~PipewickClient()
{
    // The context may outlive the client inside a handler, so its socket must not reach this
    // object.
    QObject::disconnect(&d->socket, nullptr, this, nullptr);
}

void PipewickClient::connectToServer(const QString& name)
{
    d->socket.connectToServer(pipewick::localSocketPath(name), QIODevice::ReadWrite);
}

void PipewickClient::write(const char* bytes, int length)
{
    if (QThread::currentThread() != thread()) {
        // The copy carries the bytes across, since the caller's buffer may be gone by the time the
        // queued call runs.
        const QByteArray copy(bytes, length);
        QMetaObject::invokeMethod(this, [this, copy] { write(copy.constData(), copy.size()); },
                                  Qt::QueuedConnection);
        return;
    }
    const QByteArray framed = ChunkChannel::frame(bytes, length);
    if (framed.isEmpty()) {
        qWarning("PipewickClient::write: chunk of %d bytes refused", length);
        return;
    }
    // While unconnected, the hand-over writes nothing and the frame stays queued.
    d->channel.queue(d->socket, framed);
}

void PipewickClient::disconnectFromServer()
{
    // Moves every queued byte into the socket first, so closing writes them out.
    d->channel.handOverPending(d->socket);
    d->socket.disconnectFromServer();
}

void PipewickClient::onConnected()
{
    // A partial chunk of an earlier connection must not prefix this one.
    d->channel.clearReadBuffer();
    d->channel.handOverPending(d->socket);
    emit connected();
}

void PipewickClient::onReadyRead()
{
    // A receiver may delete the client; this reference keeps the socket and channel alive until
    // the pass ends.
    const std::shared_ptr<Context> context = d;
    QPointer<PipewickClient> self(this);
    const ChunkChannel::ReadResult result =
        context->channel.read(context->socket, [&](const QByteArray& chunk) {
            emit newChunk(chunk);
            return !self.isNull();
        });
    if (!self) {
        // A receiver deleted the client; its socket is still inside its own signal.
        QTimer::singleShot(0, [context] {});
        return;
    }
    if (result == ChunkChannel::ReadResult::Refused) {
        qWarning("PipewickClient: closing a connection that announced an invalid chunk length");
        d->socket.abort();
    } else if (result == ChunkChannel::ReadResult::More && !d->passQueued) {
        // The rest waits for its own pass, so the event loop serves the program between them.
        d->passQueued = true;
        QMetaObject::invokeMethod(this, [this] {
            d->passQueued = false;
            onReadyRead();
        }, Qt::QueuedConnection);
    }
}

void PipewickClient::onBytesWritten(qint64 written)
{
    d->channel.confirm(d->socket, written);
}

void PipewickClient::onDisconnected()
{
    d->channel.connectionEnded();
    emit disconnected();
}
