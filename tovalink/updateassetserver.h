#pragma once
// A loopback trigger for an outside program of the product: once a connection has brought ten
// bytes, every arrival of data on it asks for the task list to be refreshed. Nothing is answered.

#include "tovalink_global.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QTcpSocket;

class TOVALINK_EXPORT UpdateAssetServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateAssetServer)

public:
    static constexpr quint16 kPort = 9988;
    static constexpr qint64 kTriggerBytes = 10;

    static UpdateAssetServer *instance();
    ~UpdateAssetServer() override;

    // Kept for callers that set it; the trigger asks nobody.
    void setQueryLoggedInCallback(std::function<bool(int &)> callback);

    // Listens on 127.0.0.1; the port is fixed for the outside peer and only tests choose another.
    void start(quint16 port = kPort);
    // Stops accepting; connections already open go on triggering.
    void stop();

    quint16 serverPort() const;

signals:
    void started(); // never emitted; kept for receivers that connect to it
    void startError(QAbstractSocket::SocketError errorCode, const QString &errorString);
    void stopped();
    void sglUpdateAsset();

private:
    struct Context;

    explicit UpdateAssetServer(QObject *parent);
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket, qint64 &received);

    std::shared_ptr<Context> m_context;
};
