#include "updateassetserver.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <glog/logging.h>

struct UpdateAssetServer::Context
{
    QTcpServer server;
    std::function<bool(int &)> queryLoggedIn;
};

namespace {
// Enough of each arrival to see in the debug output what the peer sent.
constexpr int kDebugBytes = 256;
}

UpdateAssetServer *UpdateAssetServer::instance()
{
    static UpdateAssetServer server(nullptr);
    return &server;
}

UpdateAssetServer::UpdateAssetServer(QObject *parent) : QObject(parent), m_context(std::make_shared<Context>())
{
    connect(&m_context->server, &QTcpServer::newConnection, this, &UpdateAssetServer::onNewConnection);
}

UpdateAssetServer::~UpdateAssetServer()
{
    for (QTcpSocket *socket : m_context->server.findChildren<QTcpSocket *>())
        socket->disconnect();
    m_context.reset();
}

void UpdateAssetServer::setQueryLoggedInCallback(std::function<bool(int &)> callback)
{
    m_context->queryLoggedIn = std::move(callback);
}

quint16 UpdateAssetServer::serverPort() const
{
    return m_context->server.isListening() ? m_context->server.serverPort() : 0;
}

void UpdateAssetServer::start(quint16 port)
{
    QTcpServer &server = m_context->server;
    if (server.isListening())
        return;
    if (!server.listen(QHostAddress::LocalHost, port)) {
        emit startError(server.serverError(), server.errorString());
        return;
    }
    LOG(INFO) << "corvane UpdateAssetServer listen at:" << server.serverPort();
}

void UpdateAssetServer::stop()
{
    m_context->server.close();
    emit stopped();
}

void UpdateAssetServer::onNewConnection()
{
    while (QTcpSocket *socket = m_context->server.nextPendingConnection()) {
        // Only the count matters to the trigger, so the bytes themselves are not kept.
        auto received = std::make_shared<qint64>(0);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] { onReadyRead(socket, *received); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket, *received);
    }
}

void UpdateAssetServer::onReadyRead(QTcpSocket *socket, qint64 &received)
{
    const QByteArray data = socket->readAll();
    if (data.isEmpty())
        return;
    received += data.size();
    qDebug() << data.left(kDebugBytes);
    if (received < kTriggerBytes)
        return;
    qDebug() << "更新资产";
    emit sglUpdateAsset();
}
