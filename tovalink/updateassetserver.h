#pragma once
// A loopback trigger for an outside program of the product: once a connection has brought ten
// bytes, every arrival of data on it asks for the task list to be refreshed. Nothing is answered.

#include "tovalink_global.h"

#include "ConnectionTable.h"
#include "ThrottledLog.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class PeerOwner;
class QTcpSocket;

class TOVALINK_EXPORT UpdateAssetServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateAssetServer)

public:
    static constexpr quint16 kPort = 9988;
    static constexpr qint64 kTriggerBytes = 10;
    // Connections of the user this program runs as, by the rules of ConnectionTable.h: a
    // newcomer beyond the count takes the place of the connection idle longest, or is closed.
    static constexpr int kMaxConnections = ConnectionTableLimits().places;

    static UpdateAssetServer *instance();
    ~UpdateAssetServer() override;

    // Kept for callers that set it; the trigger asks nobody.
    void setQueryLoggedInCallback(std::function<bool(int &)> callback);

    // Listens on 127.0.0.1; the port is fixed for the outside peer and only tests choose another.
    void start(quint16 port = kPort);
    // Stops accepting; connections already open go on triggering.
    void stop();

    quint16 serverPort() const;
    // Connections accepted and not yet ended.
    int connectionCount() const;
    // Only connections of the user this program runs as are kept. Another user's is closed before
    // a byte of it is read. One whose owner cannot be named, as when its peer sent and closed at
    // once, is closed once what it had sent is taken: those ask for an update once a second at
    // most, all together, and one that asks within the second is carried out at its end. The
    // owner the kernel names for the connection, unless replaced.
    void setPeerOwner(std::shared_ptr<PeerOwner> peerOwner);
    // The table's rules, for a caller that cannot fill or wait as long as they do.
    void setConnectionLimits(const ConnectionTableLimits &limits);
    // How often the lines a connection not known to be the owner's can provoke are written (a
    // burst, then one per interval; one line says how many were held back). The log starts anew:
    // what it held back is said at once.
    void setPeerLogRule(const PeerLogRule &rule);
    // Whether an update asked for by a connection whose owner is not named waits for the end of
    // the second.
    bool unnamedUpdateDue() const;
    // A failed accept pauses accepting, by the rules of Listener.h. The pause now running
    // before accepting is tried again; 0 while the server accepts.
    int acceptPauseMs() const;

signals:
    void started(); // never emitted; kept for receivers that connect to it
    void startError(QAbstractSocket::SocketError errorCode, const QString &errorString);
    void stopped();
    void sglUpdateAsset();

private:
    struct Context;
    struct Connection;

    explicit UpdateAssetServer(QObject *parent);
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket, const std::shared_ptr<Connection> &connection);
    bool askOwnerAgain(QTcpSocket *socket, const std::shared_ptr<Connection> &connection);
    void takeUnnamed(QTcpSocket *socket);
    void trigger();
    void forget(QTcpSocket *socket, Connection &connection);
    void close(QTcpSocket *socket, Connection &connection);

    std::shared_ptr<Context> m_context;
};
