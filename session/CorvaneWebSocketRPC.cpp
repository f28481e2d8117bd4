/*
 * Serves a small JSON request and reply protocol over a WebSocket server on the loopback address,
 * on a port the system picks. A single instance is created on first use and never deleted. accept
 * wires each new connection so that every text message goes to answer, which replies to ping,
 * emits mxzh for that method, and reports any other method as unknown. isAllowedOrigin checks
 * browser origins during the handshake.
 */
#include "CorvaneWebSocketRPC.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <glog/logging.h>

CorvaneWebSocketRPC* CorvaneWebSocketRPC::instance()
{
    // Never deleted, so it lives until the process exits.
    static CorvaneWebSocketRPC* rpc = new CorvaneWebSocketRPC;
    return rpc;
}

CorvaneWebSocketRPC::CorvaneWebSocketRPC()
{
    m_server = new QWebSocketServer(QStringLiteral("Corvane"), QWebSocketServer::NonSecureMode, this);
    connect(m_server, &QWebSocketServer::originAuthenticationRequired, this,
            [](QWebSocketCorsAuthenticator* auth) { auth->setAllowed(isAllowedOrigin(auth->origin())); });
    connect(m_server, &QWebSocketServer::newConnection, this, &CorvaneWebSocketRPC::accept);
    // Port 0 lets the system choose; serverPort tells clients which port was picked, and ok
    // reports whether listening succeeded.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        LOG(ERROR) << "web rpc listen error: " << m_server->errorString().toStdString();
}

CorvaneWebSocketRPC::~CorvaneWebSocketRPC() = default;

quint16 CorvaneWebSocketRPC::serverPort() const
{
    return m_server->serverPort();
}

bool CorvaneWebSocketRPC::ok() const
{
    return m_server->isListening();
}

bool CorvaneWebSocketRPC::isAllowedOrigin(const QString& origin)
{
    if (origin.isEmpty() || origin == QLatin1String("null"))
        return true;
    const QUrl url(origin);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("file") || scheme == QLatin1String("qrc"))
        return true;
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    const QString host = url.host().toLower();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

void CorvaneWebSocketRPC::accept()
{
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        // The socket deletes itself once disconnected; it is tied to this object only through the
        // message connection.
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& message) { answer(socket, message); });
    }
}

void CorvaneWebSocketRPC::answer(QWebSocket* socket, const QString& message)
{
    const QJsonObject request = QJsonDocument::fromJson(message.toUtf8()).object();
    const QString method = request.value(QStringLiteral("method")).toString();
    // The reply echoes the method, which is empty when the text is not a JSON object; ok starts
    // true and is cleared for any method other than ping and mxzh.
    QJsonObject reply{{QStringLiteral("method"), method}, {QStringLiteral("ok"), true}};
    if (method == QLatin1String("mxzh")) {
        emit mxzh();
    } else if (method != QLatin1String("ping")) {
        reply.insert(QStringLiteral("ok"), false);
        reply.insert(QStringLiteral("error"), QStringLiteral("unknown method"));
    }
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
}
