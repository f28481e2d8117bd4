#include "tovalink.h"

#include "peerowner.h"
#include "rpcparam.h"
#include "tovalinkframe.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <glog/logging.h>

#include <cmath>

struct Tovalink::Context
{
    QTcpServer server;
    std::function<bool(int &)> queryLoggedIn;
    std::function<bool(QString &)> queryUserLevel;
    std::shared_ptr<PeerOwner> peerOwner = PeerOwner::system();
};

struct Tovalink::Connection
{
    QByteArray received;    // bytes not yet consumed as frames
    QByteArray pending;     // reply bytes not yet handed to the socket
    qint64 unconfirmed = 0; // bytes handed to the socket and not yet reported written
    bool restricted = false; // owner unknown: only the restore-window request is honoured
    bool reading = false;
    bool closed = false;
};

namespace {

const char *const kWritingProperty = "isWritting";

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
    connect(&m_context->server, &QTcpServer::newConnection, this, &Tovalink::onNewConnection);
}

Tovalink::~Tovalink()
{
    RpcParam::clear();
    // Sockets still open go with the server; their handlers must not run while they do.
    for (QTcpSocket *socket : m_context->server.findChildren<QTcpSocket *>())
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
    return m_context->server.isListening() ? m_context->server.serverPort() : 0;
}

void Tovalink::start()
{
    QTcpServer &server = m_context->server;
    if (server.isListening())
        return;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        emit startError(server.serverError(), server.errorString());
        return;
    }
    LOG(INFO) << "corvane Tovalink listen at:" << server.serverPort();
    if (!RpcParam::publish(server.serverPort()))
        LOG(ERROR) << "Tovalink could not write RPC_PARAM into the user's settings";
    emit started();
}

void Tovalink::stop()
{
    m_context->server.close();
    emit stopped();
}

void Tovalink::onNewConnection()
{
    while (QTcpSocket *socket = m_context->server.nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        // Only the user this program runs as may submit scenes or learn who is logged in.
        const PeerOwner::Result owner = m_context->peerOwner->check(socket->socketDescriptor());
        if (owner == PeerOwner::Result::OtherUser) {
            LOG(WARNING) << "Tovalink refused a connection from " << describe(socket)
                         << ": it belongs to another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (owner == PeerOwner::Result::Unknown) {
            // A peer that sends and closes at once (as a second copy does) leaves no owner to read.
            LOG(WARNING) << "Tovalink could not tell who owns the connection from " << describe(socket)
                         << "; only a restore-window request is served on it";
            connection->restricted = true;
        }
        socket->setProperty(kWritingProperty, false);
        connect(socket, &QTcpSocket::readyRead, socket,
                [this, socket, connection] { onReadyRead(socket, connection); });
        connect(socket, &QTcpSocket::bytesWritten, socket,
                [this, socket, connection](qint64 count) { onBytesWritten(socket, *connection, count); });
        connect(socket, &QTcpSocket::disconnected, socket,
                [this, socket, connection] { onDisconnected(socket, *connection); });
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket, connection);
    }
}

void Tovalink::onReadyRead(QTcpSocket *socket, const std::shared_ptr<Connection> &connection)
{
    Connection &c = *connection;
    if (c.closed)
        return;
    c.received += socket->readAll();
    // A receiver that runs an event loop may bring us back here; the outer pass takes the new bytes.
    if (c.reading)
        return;
    c.reading = true;
    QPointer<QTcpSocket> alive(socket);
    int offset = 0;
    for (;;) {
        QByteArray payload;
        qint64 length = 0;
        const TovalinkFrame::Status status = TovalinkFrame::next(c.received, offset, payload, &length);
        if (status == TovalinkFrame::Status::Incomplete)
            break;
        if (status == TovalinkFrame::Status::Refused) {
            LOG(ERROR) << "Tovalink closed the connection from " << describe(socket)
                       << ": a frame of " << length << " bytes is refused";
            c.reading = false;
            socket->abort();
            if (alive && !c.closed)
                onDisconnected(socket, c);
            return;
        }
        handleFrame(socket, c, payload);
        if (!alive || c.closed)
            return;
    }
    c.received.remove(0, offset);
    c.reading = false;
}

void Tovalink::handleFrame(QTcpSocket *socket, Connection &c, const QByteArray &payload)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError) {
        LOG(ERROR) << "RPC JSON请求错误:" << error.errorString().toStdString();
        if (!c.restricted)
            sendReply(socket, c, {{"error", error.errorString()}, {"ok", false}});
        return;
    }
    // An array at the top counts as an object without `cmd`.
    const int cmd = commandOf(document.object().value(QLatin1String("cmd")));
    if (c.restricted && cmd != RestoreWindow)
        return;
    switch (cmd) {
    case LoggedIn: {
        int userId = -1;
        const bool loggedIn = m_context->queryLoggedIn && m_context->queryLoggedIn(userId);
        sendReply(socket, c, {{"is_login", loggedIn}, {"ok", true}, {"user_id", userId}});
        break;
    }
    case PostTask: {
        const QJsonObject request = document.object();
        emit postMaxTask(decodeField(request, "max_name"), decodeField(request, "temp_dir"),
                         decodeField(request, "renderer_config"), std::string());
        sendReply(socket, c, {{"ok", true}});
        break;
    }
    case UserLevel: {
        QString reason;
        const bool show = m_context->queryUserLevel && m_context->queryUserLevel(reason);
        sendReply(socket, c, {{"ok", true}, {"reason", reason}, {"show", show}});
        break;
    }
    case RestoreWindow:
        emit sglRestoreWindow();
        break;
    default:
        break;
    }
}

void Tovalink::sendReply(QTcpSocket *socket, Connection &c, const QJsonObject &reply)
{
    c.pending += TovalinkFrame::encode(reply);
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
    c.closed = true;
    c.received.clear();
    c.pending.clear();
    socket->deleteLater();
}
