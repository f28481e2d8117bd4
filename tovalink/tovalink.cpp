#include "tovalink.h"

#include "Listener.h"
#include "PacedAction.h"
#include "RetryPause.h"
#include "listenfailure.h"
#include "peerowner.h"
#include "rpcparam.h"
#include "tovalinkframe.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QTcpSocket>

#include <glog/logging.h>

#include <cmath>

struct Tovalink::Context
{
    Listener listener{QStringLiteral("Tovalink"), [](const QString &line) { LOG(WARNING) << line.toStdString(); }};
    QObject sockets; // the parent of the connections accepted
    std::function<bool(int &)> queryLoggedIn;
    std::function<bool(QString &)> queryUserLevel;
    std::shared_ptr<PeerOwner> peerOwner = PeerOwner::system();
    // Connections accepted and not yet ended.
    const std::shared_ptr<ConnectionTable> table = ConnectionTable::create(
        QStringLiteral("Tovalink"), [](const QString &line) { LOG(WARNING) << line.toStdString(); });
    const std::shared_ptr<FrameRoom> room = FrameRoom::create();
    // Every line a peer can provoke passes here, bar the table's and the listener's.
    ThrottledLog peerFaults{PeerLogRule().burst, PeerLogRule().intervalMs,
                            [](const QString &line) { LOG(WARNING) << line.toStdString(); }, [](qint64 heldBack) {
                                return QStringLiteral("Tovalink held back %1 log lines about misbehaving peers")
                                    .arg(heldBack);
                            }};
    // Restore requests of connections whose owner is not named, all of them together.
    std::unique_ptr<PacedAction> unnamedRestores;
};

struct Tovalink::Connection
{
    explicit Connection(std::shared_ptr<FrameRoom> room) : share(std::move(room)) {}

    std::string peer;        // address and port, for the log after the socket is gone
    QByteArray received;     // bytes read and not yet consumed as frames
    QByteArray pending;      // reply bytes not yet handed to the socket
    qint64 unconfirmed = 0;  // bytes handed to the socket and not yet reported written
    FrameRoomShare share;    // the room held, or waited for, by a large frame
    ConnectionPlace place;
    qint64 malformed = 0;    // requests that were no JSON, over the connection's life
    int malformedInARow = 0;
    bool restricted = false; // owner unknown: only the restore-window request is honoured
    bool ownerUnasked = false; // the kernel could not be asked for want of a descriptor: ask again
    Retry ownerRetry;
    bool refusalLogged = false;
    bool serving = false;    // a pass is running; a receiver may spin the event loop
    bool passQueued = false;
    bool closed = false;
};

namespace {

const char *const kWritingProperty = "isWritting";

// Small frames are read this far ahead; the socket keeps no more than this either, so a peer
// that sends faster than it is served waits in the kernel.
constexpr qint64 kReadAhead = FrameRoom::kReadAhead;
static_assert(FrameRoomLimits().capacity >= 2 * TovalinkFrame::kMaxPayload, "room for two of the largest frames");
// One pass over a connection's frames stops after this much and lets the event loop serve the
// others before the next pass.
constexpr int kFramesPerPass = 64;
constexpr qint64 kBytesPerPass = 1024 * 1024;
// A connection's malformed requests are logged this often; the rest are counted.
constexpr int kLoggedMalformed = 3;

enum Command { LoggedIn = 1, PostTask = 2, UserLevel = 3, RestoreWindow = 100 };

// A number is rounded, a string of decimal digits converts; anything else matches no command.
int commandOf(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double d = std::round(value.toDouble());
        return std::isfinite(d) && std::fabs(d) <= 1e9 ? int(d) : 0;
    }
    if (value.isString()) {
        bool ok = false;
        const int cmd = value.toString().toInt(&ok, 10);
        return ok ? cmd : 0;
    }
    return 0;
}

std::string decodeField(const QJsonObject &request, const char *key)
{
    // Lenient base64: characters outside the alphabet are skipped.
    const QByteArray bytes = QByteArray::fromBase64(request.value(QLatin1String(key)).toString().toLatin1());
    return QString::fromUtf8(bytes).toStdString();
}

std::string describe(const QTcpSocket *socket)
{
    return QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort()).toStdString();
}

} // namespace

Tovalink *Tovalink::instance()
{
    static Tovalink server(nullptr);
    return &server;
}

Tovalink::Tovalink(QObject *parent) : QObject(parent), m_context(std::make_shared<Context>())
{
    // Qt's settings cache is created on first use; using it here makes it outlive this
    // singleton, whose destructor still needs it at process exit.
    RpcParam::read();
    m_context->listener.setReady([this] { onNewConnection(); });
    m_context->unnamedRestores = std::make_unique<PacedAction>([this] { emit sglRestoreWindow(); });
}

Tovalink::~Tovalink()
{
    RpcParam::clear();
    // Sockets still open go with the server; their handlers must not run while they do.
    for (QTcpSocket *socket : m_context->sockets.findChildren<QTcpSocket *>())
        socket->disconnect();
    m_context.reset();
}

void Tovalink::setQueryLoggedInCallback(std::function<bool(int &)> callback)
{
    m_context->queryLoggedIn = std::move(callback);
}

void Tovalink::setQueryUserLevelCallback(std::function<bool(QString &)> callback)
{
    m_context->queryUserLevel = std::move(callback);
}

void Tovalink::setPeerOwner(std::shared_ptr<PeerOwner> peerOwner)
{
    m_context->peerOwner = peerOwner ? std::move(peerOwner) : PeerOwner::system();
}

quint16 Tovalink::serverPort() const
{
    return m_context->listener.port();
}

int Tovalink::connectionCount() const
{
    return m_context->table->size();
}

int Tovalink::idleConnectionCount() const
{
    return m_context->table->idle();
}

bool Tovalink::unnamedRestoreDue() const
{
    return m_context->unnamedRestores->due();
}

void Tovalink::setConnectionLimits(const ConnectionTableLimits &limits)
{
    m_context->table->setLimits(limits);
}

void Tovalink::setPeerLogRule(const PeerLogRule &rule)
{
    m_context->peerFaults.restart(rule.burst, rule.intervalMs);
}

qint64 Tovalink::heldRoom() const
{
    return m_context->room->held();
}

int Tovalink::framesWaitingForRoom() const
{
    return m_context->room->waiting();
}

void Tovalink::setRoomLimits(const FrameRoomLimits &limits)
{
    m_context->room->setLimits(limits);
}

void Tovalink::start()
{
    Listener &listener = m_context->listener;
    if (listener.isListening())
        return;
    if (!listener.listenLoopback(0)) {
        const ListenFailure failure = ListenFailure::of(listener.errorNumber());
        emit startError(failure.code, failure.text);
        return;
    }
    LOG(INFO) << "corvane Tovalink listen at:" << listener.port();
    if (!RpcParam::publish(listener.port()))
        LOG(ERROR) << "Tovalink could not write RPC_PARAM into the user's settings";
    emit started();
}

int Tovalink::acceptPauseMs() const
{
    return m_context->listener.pauseMs();
}

void Tovalink::stop()
{
    m_context->listener.close();
    emit stopped();
}

void Tovalink::onNewConnection()
{
    ConnectionTable &table = *m_context->table;
    while (QTcpSocket *socket = m_context->listener.nextPendingConnection<QTcpSocket>(&m_context->sockets)) {
        auto connection = std::make_shared<Connection>(m_context->room);
        connection->peer = describe(socket);
        const QString peer = QString::fromStdString(connection->peer);
        // Only the user this program runs as may submit scenes, learn who is logged in, or take the
        // place of an idle connection; a connection of an owner not known takes a free place or none.
        const PeerOwner::Result owner = m_context->peerOwner->check(socket->socketDescriptor());
        const bool ownerKnown = owner == PeerOwner::Result::SameUser;
        bool admitted = false;
        if (owner == PeerOwner::Result::OtherUser)
            table.refuse(peer, QStringLiteral("it belongs to another user"));
        else if (!ownerKnown && table.full())
            table.refuse(peer, QStringLiteral("its owner could not be read, and no place is free"));
        else
            admitted = table.makeRoom(peer);
        if (!admitted) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A peer that sends and closes at once (as a second copy does) leaves no owner to read.
        connection->restricted = !ownerKnown;
        connection->ownerUnasked = owner == PeerOwner::Result::NotAsked;
        // The connection makes way for a newcomer only with nothing in flight on it. The rest follows:
        // a frame holding or waiting for room has its header in `received` until it is handled,
        // replies wait in `pending` only behind unconfirmed ones, and a queued pass finds work only
        // in bytes not yet read.
        const std::weak_ptr<Connection> weak = connection;
        const QPointer<QTcpSocket> guarded(socket);
        connection->place.take(
            m_context->table, peer,
            [weak, guarded] {
                const std::shared_ptr<Connection> c = weak.lock();
                return !c || !guarded || c->closed ||
                       (!c->serving && c->received.isEmpty() && c->unconfirmed == 0 &&
                        ConnectionTable::nothingUnread(*guarded));
            },
            [this, weak, guarded] {
                const std::shared_ptr<Connection> c = weak.lock();
                if (c && guarded && !c->closed)
                    drop(guarded, *c);
            },
            ownerKnown ? ConnectionPlace::Owner::Named : ConnectionPlace::Owner::NotNamed);
        // A frame waiting for room is taken up again once room is given back; a frame that stops
        // arriving, or waits too long, costs its connection.
        connection->share.setCallbacks(
            [this, weak, guarded] {
                if (const std::shared_ptr<Connection> c = weak.lock())
                    if (guarded)
                        serve(guarded, c);
            },
            [this, weak, guarded](FrameRoomShare::Expiry expiry) {
                const std::shared_ptr<Connection> c = weak.lock();
                if (!c || !guarded || c->closed)
                    return;
                if (mayLogPeerFault()) {
                    const FrameRoomLimits &limits = m_context->room->limits();
                    switch (expiry) {
                    case FrameRoomShare::Expiry::Stalled:
                        LOG(ERROR) << "Tovalink closed the connection from " << c->peer
                                   << ": its unfinished frame received nothing for " << limits.stallLimitMs << " ms";
                        break;
                    case FrameRoomShare::Expiry::TooSlow:
                        LOG(ERROR) << "Tovalink closed the connection from " << c->peer
                                   << ": its unfinished frame received less than " << limits.minBytesPerSecond
                                   << " bytes a second after its first " << limits.stallLimitMs << " ms";
                        break;
                    case FrameRoomShare::Expiry::WaitedTooLong:
                        LOG(ERROR) << "Tovalink closed the connection from " << c->peer << ": its frame found no room in "
                                   << limits.waitLimitMs << " ms";
                        break;
                    }
                }
                drop(guarded, *c);
            });
        socket->setReadBufferSize(kReadAhead);
        socket->setProperty(kWritingProperty, false);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, connection] {
            connection->place.heard();
            serve(socket, connection);
        });
        connect(socket, &QTcpSocket::bytesWritten, socket,
                [this, socket, connection](qint64 count) { onBytesWritten(socket, *connection, count); });
        connect(socket, &QTcpSocket::disconnected, socket,
                [this, socket, connection] { onDisconnected(socket, *connection); });
        if (socket->bytesAvailable() > 0)
            serve(socket, connection);
    }
}

// One pass over the frames a connection has sent: bounded, so that a peer sending without
// pause cannot keep the others waiting; what is left gets a pass of its own from the event loop.
void Tovalink::serve(QTcpSocket *socket, const std::shared_ptr<Connection> &connection)
{
    // The handlers that own `connection` go with the socket, which a receiver may delete.
    const std::shared_ptr<Connection> keep = connection;
    Connection &c = *keep;
    if (c.closed || c.serving)
        return;
    c.serving = true;
    QPointer<QTcpSocket> alive(socket);
    // A pass may run inside the socket's own signal: a socket that closed meanwhile goes only
    // once the pass is over, and its deletion is left to the event loop that called.
    struct PassEnd
    {
        Connection &c;
        QPointer<QTcpSocket> &socket;
        ~PassEnd()
        {
            c.serving = false;
            if (c.closed && socket)
                socket->deleteLater();
        }
    } passEnd{c, alive};
    if (c.ownerUnasked && !askOwnerAgain(socket, keep))
        return;
    int offset = 0;
    int frames = 0;
    qint64 bytes = 0;
    bool yielded = false;
    for (;;) {
        QByteArray payload;
        qint64 length = -1;
        const TovalinkFrame::Status status = TovalinkFrame::next(c.received, offset, payload, &length);
        if (status == TovalinkFrame::Status::Refused) {
            if (mayLogPeerFault())
                LOG(ERROR) << "Tovalink closed the connection from " << c.peer << ": a frame of " << length
                           << " bytes is refused";
            drop(socket, c);
            return;
        }
        if (status == TovalinkFrame::Status::Incomplete) {
            if (length >= 0 && !takeRoom(socket, c, length)) {
                if (c.closed)
                    return;
                break; // waits, unread, until room is given back
            }
            if (readMore(socket, c, offset, length))
                continue;
            break;
        }
        if (c.share.held() > 0) {
            // The payload is a copy: let the large buffer go before the frame is parsed.
            c.received.remove(0, offset);
            c.received.squeeze();
            offset = 0;
            c.share.arrived();
        }
        const QJsonObject reply = handleFrame(socket, c, payload);
        c.share.giveBack();
        // The receivers may have run an event loop in which the peer went and its socket with it.
        if (!alive || c.closed)
            return;
        if (!reply.isEmpty())
            sendReply(socket, c, reply);
        if (c.closed)
            return;
        bytes += TovalinkFrame::kHeaderSize + payload.size();
        if (++frames >= kFramesPerPass || bytes >= kBytesPerPass) {
            yielded = true;
            break;
        }
    }
    c.received.remove(0, offset);
    if (yielded && !c.passQueued) {
        c.passQueued = true;
        QMetaObject::invokeMethod(socket, [this, socket, keep] {
            keep->passQueued = false;
            serve(socket, keep);
        }, Qt::QueuedConnection);
    }
}

// Asks the kernel once more who owns a connection it could not be asked about when it came: true
// once the answer is in, so that its requests may be served by it. While it still cannot be asked,
// the requests wait unread and it is asked again after a pause.
bool Tovalink::askOwnerAgain(QTcpSocket *socket, const std::shared_ptr<Connection> &connection)
{
    Connection &c = *connection;
    if (c.ownerRetry.armed())
        return false;
    switch (m_context->peerOwner->check(socket->socketDescriptor())) {
    case PeerOwner::Result::SameUser:
        c.restricted = false;
        c.place.ownerNamed();
        break;
    case PeerOwner::Result::Unknown:
        break;
    case PeerOwner::Result::OtherUser:
        m_context->table->refuse(QString::fromStdString(c.peer), QStringLiteral("it belongs to another user"));
        drop(socket, c);
        return false;
    case PeerOwner::Result::NotAsked:
        if (c.ownerRetry.arm(socket,
                             [this, socket, connection] {
                                 connection->ownerRetry.fired();
                                 serve(socket, connection);
                             }) &&
            mayLogPeerFault())
            LOG(WARNING) << "Tovalink cannot ask who owns the connection from " << c.peer
                         << " for now, for want of a descriptor; its requests wait until it can";
        return false;
    }
    c.ownerUnasked = false;
    return true;
}

// Takes from the socket what the frame at `offset` still lacks (`length` is its announced
// payload, -1 while its header is incomplete), and small frames up to the read-ahead.
bool Tovalink::readMore(QTcpSocket *socket, Connection &c, int &offset, qint64 length)
{
    const qint64 frameSize = length < 0 ? 0 : TovalinkFrame::kHeaderSize + length;
    const qint64 room = qMax(kReadAhead, frameSize) - (c.received.size() - offset);
    const qint64 available = socket->bytesAvailable();
    if (room <= 0 || available <= 0)
        return false;
    c.received.remove(0, offset);
    offset = 0;
    if (frameSize > kReadAhead && c.received.capacity() < frameSize)
        c.received.reserve(int(frameSize));
    const QByteArray bytes = socket->read(qMin(room, available));
    c.received += bytes;
    c.share.progress(bytes.size());
    return true;
}

// A frame whose payload outgrows the read-ahead holds that much of the server's room until it is
// handled; false when it must wait for room, or when its connection was closed for it.
bool Tovalink::takeRoom(QTcpSocket *socket, Connection &c, qint64 length)
{
    if (length <= kReadAhead)
        return true;
    if (c.restricted) {
        // Such a peer may only ask for the window, which is a few bytes.
        if (mayLogPeerFault())
            LOG(ERROR) << "Tovalink closed the connection from " << c.peer << ": a frame of " << length
                       << " bytes is refused on a connection whose owner is unknown";
        drop(socket, c);
        return false;
    }
    const bool waitedBefore = c.share.waiting();
    switch (c.share.take(length)) {
    case FrameRoomShare::Take::Held:
        return true;
    case FrameRoomShare::Take::Refused:
        if (mayLogPeerFault())
            LOG(ERROR) << "Tovalink closed the connection from " << c.peer << ": a frame of " << length
                       << " bytes is larger than the room for large frames";
        drop(socket, c);
        return false;
    case FrameRoomShare::Take::Waits:
        break;
    }
    if (!waitedBefore && mayLogPeerFault())
        LOG(WARNING) << "Tovalink holds back a frame of " << length << " bytes from " << c.peer << " until the "
                     << m_context->room->held() << " bytes held by other frames, and the frames waiting before it, "
                     << "leave it room";
    return false;
}

QJsonObject Tovalink::handleFrame(QTcpSocket *socket, Connection &c, const QByteArray &payload)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError) {
        ++c.malformed;
        if (c.malformed <= kLoggedMalformed && mayLogPeerFault())
            LOG(ERROR) << "RPC JSON请求错误:" << error.errorString().toStdString();
        if (++c.malformedInARow >= kMaxMalformedInARow) {
            if (mayLogPeerFault())
                LOG(ERROR) << "Tovalink closed the connection from " << c.peer << " after " << c.malformedInARow
                           << " malformed requests in a row";
            drop(socket, c);
            return {};
        }
        if (c.restricted)
            return {};
        return {{"error", error.errorString()}, {"ok", false}};
    }
    c.malformedInARow = 0;
    // An array at the top counts as an object without `cmd`.
    const int cmd = commandOf(document.object().value(QLatin1String("cmd")));
    if (c.restricted && cmd != RestoreWindow) {
        // Said only here: a second copy asking for the window is no fault, and should leave no line.
        if (!c.refusalLogged && mayLogPeerFault())
            LOG(WARNING) << "Tovalink could not tell who owns the connection from " << c.peer
                         << "; only a restore-window request is served on it, not command " << cmd;
        c.refusalLogged = true;
        return {};
    }
    // Callbacks and receivers run here, and may spin an event loop: nothing touches the socket
    // until the caller has seen that it is still there.
    switch (cmd) {
    case LoggedIn: {
        int userId = -1;
        const bool loggedIn = m_context->queryLoggedIn && m_context->queryLoggedIn(userId);
        return {{"is_login", loggedIn}, {"ok", true}, {"user_id", userId}};
    }
    case PostTask: {
        const QJsonObject request = document.object();
        emit postMaxTask(decodeField(request, "max_name"), decodeField(request, "temp_dir"),
                         decodeField(request, "renderer_config"), std::string());
        return {{"ok", true}};
    }
    case UserLevel: {
        QString reason;
        const bool show = m_context->queryUserLevel && m_context->queryUserLevel(reason);
        return {{"ok", true}, {"reason", reason}, {"show", show}};
    }
    case RestoreWindow:
        // Another user's send-and-close looks like a second copy's: those are paced, not dropped.
        if (c.restricted)
            m_context->unnamedRestores->request();
        else
            emit sglRestoreWindow();
        return {};
    default:
        return {};
    }
}

void Tovalink::sendReply(QTcpSocket *socket, Connection &c, const QJsonObject &reply)
{
    c.pending += TovalinkFrame::encode(reply);
    const qint64 queued = c.pending.size() + c.unconfirmed;
    if (queued > kMaxQueuedReplyBytes) {
        if (mayLogPeerFault())
            LOG(ERROR) << "Tovalink closed the connection from " << c.peer << ": it leaves its replies unread ("
                       << queued << " bytes queued)";
        drop(socket, c);
        return;
    }
    if (c.unconfirmed == 0)
        handOver(socket, c);
}

void Tovalink::handOver(QTcpSocket *socket, Connection &c)
{
    // A closed connection refuses the bytes; they are freed with it.
    if (c.pending.isEmpty() || socket->state() != QAbstractSocket::ConnectedState)
        return;
    const qint64 taken = socket->write(c.pending);
    if (taken <= 0)
        return;
    c.unconfirmed += taken;
    c.pending.remove(0, int(taken));
    socket->setProperty(kWritingProperty, true);
}

void Tovalink::onBytesWritten(QTcpSocket *socket, Connection &c, qint64 count)
{
    // Confirmations may come in parts; only bytes never handed over go out next.
    c.unconfirmed = qMax<qint64>(0, c.unconfirmed - count);
    if (c.unconfirmed > 0)
        return;
    socket->setProperty(kWritingProperty, false);
    handOver(socket, c);
}

void Tovalink::onDisconnected(QTcpSocket *socket, Connection &c)
{
    if (c.closed)
        return;
    c.closed = true;
    c.place.leave();
    c.share.giveBack();
    c.received.clear();
    c.pending.clear();
    const qint64 unlogged = c.malformed - qMin<qint64>(c.malformed, kLoggedMalformed);
    if (unlogged > 0 && mayLogPeerFault())
        LOG(WARNING) << "Tovalink did not log " << unlogged << " more malformed requests from " << c.peer;
    if (!c.serving)
        socket->deleteLater();
}

void Tovalink::drop(QTcpSocket *socket, Connection &c)
{
    // Aborting a connected socket reports the disconnection at once; any other state does not.
    socket->abort();
    onDisconnected(socket, c);
}

// Whether a line a peer provoked may be written now.
bool Tovalink::mayLogPeerFault()
{
    return m_context->peerFaults.allow();
}
