#include "updateassetserver.h"

#include "Listener.h"
#include "PacedAction.h"
#include "RetryPause.h"
#include "listenfailure.h"
#include "peerowner.h"

#include <QDebug>
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>

#include <glog/logging.h>

#include <cerrno>

#include <sys/socket.h>

namespace {

// Enough of each arrival to see in the debug output what the peer sent.
constexpr int kDebugBytes = 256;
// What a connection whose owner is still to be asked may have read for it meanwhile, and what is
// taken of one whose owner cannot be named; the rest waits in the kernel, or goes with it.
constexpr qint64 kUnaskedReadAhead = 4096;

void warn(const QString &line)
{
    LOG(WARNING) << line.toStdString();
}

// What the peer had sent, up to `limit` bytes: what the socket holds, then what waits in the kernel.
QByteArray takeWhatCame(QTcpSocket *socket, qint64 limit)
{
    QByteArray data = socket->read(limit);
    const qintptr descriptor = socket->socketDescriptor();
    char buffer[kUnaskedReadAhead];
    while (descriptor >= 0 && data.size() < limit) {
        const ssize_t n = ::recv(int(descriptor), buffer, size_t(qMin<qint64>(sizeof buffer, limit - data.size())),
                                 MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, int(n));
    }
    return data;
}

} // namespace

struct UpdateAssetServer::Context
{
    Listener listener{QStringLiteral("UpdateAssetServer"), warn};
    QObject sockets; // the parent of the connections accepted
    std::function<bool(int &)> queryLoggedIn;
    std::shared_ptr<PeerOwner> peerOwner = PeerOwner::system();
    const std::shared_ptr<ConnectionTable> table = ConnectionTable::create(QStringLiteral("UpdateAssetServer"), warn);
    // Every line a connection not known to be the owner's can provoke passes here, bar the table's
    // and the listener's; the owner's arrivals are each said.
    ThrottledLog peerLines{PeerLogRule().burst, PeerLogRule().intervalMs, warn, [](qint64 heldBack) {
                               return QStringLiteral("UpdateAssetServer held back %1 log lines about connections not "
                                                     "known to be the owner's")
                                   .arg(heldBack);
                           }};
    // What connections whose owner cannot be named set off, all of them together.
    std::unique_ptr<PacedAction> unnamedUpdates;
};

struct UpdateAssetServer::Connection
{
    QString peer;
    qint64 received = 0; // only the count matters to the trigger, so the bytes are not kept
    ConnectionPlace place;
    bool ownerUnasked = false; // the kernel could not be asked for want of a descriptor
    Retry ownerRetry;
    bool closed = false;
};

UpdateAssetServer *UpdateAssetServer::instance()
{
    static UpdateAssetServer server(nullptr);
    return &server;
}

UpdateAssetServer::UpdateAssetServer(QObject *parent) : QObject(parent), m_context(std::make_shared<Context>())
{
    m_context->listener.setReady([this] { onNewConnection(); });
    m_context->unnamedUpdates = std::make_unique<PacedAction>([this] { trigger(); });
}

UpdateAssetServer::~UpdateAssetServer()
{
    for (QTcpSocket *socket : m_context->sockets.findChildren<QTcpSocket *>())
        socket->disconnect();
    m_context.reset();
}

void UpdateAssetServer::setQueryLoggedInCallback(std::function<bool(int &)> callback)
{
    m_context->queryLoggedIn = std::move(callback);
}

quint16 UpdateAssetServer::serverPort() const
{
    return m_context->listener.port();
}

int UpdateAssetServer::connectionCount() const
{
    return m_context->table->size();
}

void UpdateAssetServer::setPeerOwner(std::shared_ptr<PeerOwner> peerOwner)
{
    m_context->peerOwner = peerOwner ? std::move(peerOwner) : PeerOwner::system();
}

void UpdateAssetServer::setConnectionLimits(const ConnectionTableLimits &limits)
{
    m_context->table->setLimits(limits);
}

void UpdateAssetServer::setPeerLogRule(const PeerLogRule &rule)
{
    m_context->peerLines.restart(rule.burst, rule.intervalMs);
}

bool UpdateAssetServer::unnamedUpdateDue() const
{
    return m_context->unnamedUpdates->due();
}

int UpdateAssetServer::acceptPauseMs() const
{
    return m_context->listener.pauseMs();
}

void UpdateAssetServer::start(quint16 port)
{
    Listener &listener = m_context->listener;
    if (listener.isListening())
        return;
    if (!listener.listenLoopback(port)) {
        const ListenFailure failure = ListenFailure::of(listener.errorNumber());
        emit startError(failure.code, failure.text);
        return;
    }
    LOG(INFO) << "corvane UpdateAssetServer listen at:" << listener.port();
}

void UpdateAssetServer::stop()
{
    m_context->listener.close();
    emit stopped();
}

void UpdateAssetServer::onNewConnection()
{
    ConnectionTable &table = *m_context->table;
    while (QTcpSocket *socket = m_context->listener.nextPendingConnection<QTcpSocket>(&m_context->sockets)) {
        auto connection = std::make_shared<Connection>();
        connection->peer = QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
        // Only the user this program runs as may refresh the task list at will, or take the place
        // of another connection. One whose owner could not be asked for now takes a free place or
        // none, and makes way for the owner's.
        const PeerOwner::Result owner = m_context->peerOwner->check(socket->socketDescriptor());
        bool admitted = false;
        switch (owner) {
        case PeerOwner::Result::SameUser:
            admitted = table.makeRoom(connection->peer);
            break;
        case PeerOwner::Result::NotAsked:
            if (table.full())
                table.refuse(connection->peer, QStringLiteral("its owner could not be asked, and no place is free"));
            else
                admitted = true;
            break;
        case PeerOwner::Result::OtherUser:
            table.refuse(connection->peer, QStringLiteral("it belongs to another user"));
            break;
        case PeerOwner::Result::Unknown:
            takeUnnamed(socket);
            continue;
        }
        if (!admitted) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connection->ownerUnasked = owner == PeerOwner::Result::NotAsked;
        if (connection->ownerUnasked)
            socket->setReadBufferSize(kUnaskedReadAhead);
        const std::weak_ptr<Connection> weak = connection;
        const QPointer<QTcpSocket> guarded(socket);
        connection->place.take(
            m_context->table, connection->peer,
            [guarded] { return !guarded || ConnectionTable::nothingUnread(*guarded); },
            [this, weak, guarded] {
                const std::shared_ptr<Connection> c = weak.lock();
                if (c && guarded)
                    close(guarded, *c);
            },
            connection->ownerUnasked ? ConnectionPlace::Owner::NotNamed : ConnectionPlace::Owner::Named);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, connection] {
            connection->place.heard();
            onReadyRead(socket, connection);
        });
        connect(socket, &QTcpSocket::disconnected, socket, [this, socket, connection] {
            // Its owner can no longer be named: what it sent meanwhile is taken as an unnamed peer's.
            if (connection->ownerUnasked)
                forget(socket, *connection);
            else
                close(socket, *connection);
        });
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket, connection);
    }
}

void UpdateAssetServer::onReadyRead(QTcpSocket *socket, const std::shared_ptr<Connection> &connection)
{
    Connection &c = *connection;
    if (c.closed || (c.ownerUnasked && !askOwnerAgain(socket, connection)))
        return;
    const QByteArray data = socket->readAll();
    if (data.isEmpty())
        return;
    c.received += data.size();
    qDebug() << data.left(kDebugBytes);
    if (c.received < kTriggerBytes)
        return;
    trigger();
}

void UpdateAssetServer::trigger()
{
    qDebug() << "更新资产";
    emit sglUpdateAsset();
}

// A peer that went before it could be named (a client that sends and closes at once) is taken as
// far as what it had sent, counted as one arrival, and closed; what all such peers set off, their
// lines in the log included, is paced, since another user's look the same.
void UpdateAssetServer::takeUnnamed(QTcpSocket *socket)
{
    const QByteArray data = takeWhatCame(socket, kUnaskedReadAhead);
    socket->abort();
    socket->deleteLater();
    if (data.isEmpty())
        return;
    if (m_context->peerLines.allow())
        qDebug() << data.left(kDebugBytes);
    if (data.size() >= kTriggerBytes)
        m_context->unnamedUpdates->request();
}

// Asks the kernel once more who owns a connection it could not be asked about when it came: true
// once the owner is known to be the user. While it still cannot be asked, what came waits unread
// and it is asked again after a pause. Another user's connection is closed unread; one whose peer
// has gone is taken as far as what it sent, as any peer that cannot be named.
bool UpdateAssetServer::askOwnerAgain(QTcpSocket *socket, const std::shared_ptr<Connection> &connection)
{
    Connection &c = *connection;
    if (c.ownerRetry.armed())
        return false;
    switch (m_context->peerOwner->check(socket->socketDescriptor())) {
    case PeerOwner::Result::SameUser:
        c.ownerUnasked = false;
        c.place.ownerNamed();
        socket->setReadBufferSize(0);
        return true;
    case PeerOwner::Result::NotAsked:
        if (c.ownerRetry.arm(socket,
                             [this, socket, connection] {
                                 connection->ownerRetry.fired();
                                 onReadyRead(socket, connection);
                             }) &&
            m_context->peerLines.allow())
            LOG(WARNING) << "UpdateAssetServer cannot ask who owns the connection from " << c.peer.toStdString()
                         << " for now, for want of a descriptor; what it sends waits until it can";
        return false;
    case PeerOwner::Result::OtherUser:
        m_context->table->refuse(c.peer, QStringLiteral("it belongs to another user"));
        break;
    case PeerOwner::Result::Unknown:
        // Its peer went meanwhile: what it had sent waited unread until now.
        forget(socket, c);
        return false;
    }
    close(socket, c);
    return false;
}

// Ends a connection whose owner could not be asked and can no longer be named.
void UpdateAssetServer::forget(QTcpSocket *socket, Connection &c)
{
    if (c.closed)
        return;
    c.closed = true;
    c.place.leave();
    takeUnnamed(socket);
}

void UpdateAssetServer::close(QTcpSocket *socket, Connection &c)
{
    if (c.closed)
        return;
    c.closed = true;
    c.place.leave();
    // Aborting a connected socket reports the disconnection, which lands here again.
    socket->abort();
    socket->deleteLater();
}
