#pragma once
// The desktop program's loopback server for the 3ds Max plug-in and for a second copy of the
// program: length-prefixed JSON commands (1 logged in?, 2 submit a scene, 3 tool box?, 100 restore).

#include "tovalink_global.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class PeerOwner;
class QTcpSocket;

class TOVALINK_EXPORT Tovalink final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Tovalink)

public:
    static Tovalink *instance();
    ~Tovalink() override;

    // Command 1: receives the user id preset to -1, sets it, returns whether a user is logged in.
    void setQueryLoggedInCallback(std::function<bool(int &)> callback);
    // Command 3: receives an empty reason, fills it in, returns whether the tool box may show.
    void setQueryUserLevelCallback(std::function<bool(QString &)> callback);

    // Listens on 127.0.0.1 on a port the system chooses and publishes it as RPC_PARAM.
    // After stop, start listens again on a new port.
    void start();
    // Stops accepting; connections already open go on being served.
    void stop();

    // The listening port, 0 while not listening.
    quint16 serverPort() const;
    // Decides whose connections are served; the kernel's socket tables unless replaced.
    void setPeerOwner(std::shared_ptr<PeerOwner> peerOwner);

signals:
    void started();
    void startError(QAbstractSocket::SocketError errorCode, const QString &errorString);
    void stopped();
    // UTF-8 texts; emitted before the command's reply is queued.
    void postMaxTask(const std::string &name, const std::string &tmpDir, const std::string &json,
                     const std::string &targetMaxVersion);
    void sglRestoreWindow();

private:
    struct Context;
    struct Connection;

    explicit Tovalink(QObject *parent);
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket, const std::shared_ptr<Connection> &connection);
    void onBytesWritten(QTcpSocket *socket, Connection &connection, qint64 count);
    void onDisconnected(QTcpSocket *socket, Connection &connection);
    void handleFrame(QTcpSocket *socket, Connection &connection, const QByteArray &payload);
    void sendReply(QTcpSocket *socket, Connection &connection, const QJsonObject &reply);
    void handOver(QTcpSocket *socket, Connection &connection);

    std::shared_ptr<Context> m_context;
};
