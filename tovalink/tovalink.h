#pragma once
// The desktop program's loopback server for the 3ds Max plug-in and for a second copy of the
// program: length-prefixed JSON commands (1 logged in?, 2 submit a scene, 3 tool box?, 100 restore).

#include "tovalink_global.h"
#include "tovalinkframe.h"

#include "ConnectionTable.h"
#include "FrameRoom.h"
#include "ThrottledLog.h"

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
    // What one peer may hold of the program, so that it can starve neither memory nor the others.
    // A connection beyond the count takes the place of the connection idle longest, by the rules
    // of ConnectionTable.h, or is closed at once when none is idle. Only a connection of the user
    // this program runs as takes another's place, and a connection whose owner is not named makes
    // way for it first. Such a connection is served only its restore-window requests, once a
    // second at most for all of them together; one within the second is served at its end.
    static constexpr int kMaxConnections = ConnectionTableLimits().places;
    // Replies a peer leaves unread; past this its connection is closed.
    static constexpr qint64 kMaxQueuedReplyBytes = 256 * 1024;
    // Requests that are no JSON, one after another, before the connection is closed.
    static constexpr int kMaxMalformedInARow = 16;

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
    // Connections accepted and not yet ended.
    int connectionCount() const;
    // Decides whose connections are served, and which may take an idle connection's place: the
    // owner the kernel names for the connection, unless replaced.
    void setPeerOwner(std::shared_ptr<PeerOwner> peerOwner);
    // Frames larger than the read-ahead each connection has anyway draw on the room of
    // FrameRoom.h, by its rules: a frame that does not fit, or comes while others wait, waits with
    // its connection unread; one that stalls, falls behind the pace or waits too long costs its
    // connection. Bytes of the room that large frames hold now, and how many large frames wait.
    qint64 heldRoom() const;
    int framesWaitingForRoom() const;
    // The room's rules, for a caller that cannot wait as long as they do.
    void setRoomLimits(const FrameRoomLimits &limits);
    // Connections idle long enough to make way for a newcomer once every place is taken.
    int idleConnectionCount() const;
    // Whether a restore asked for on a connection whose owner is not named waits for the end of
    // the second.
    bool unnamedRestoreDue() const;
    // The table's rules, for a caller that cannot fill or wait as long as they do. The log of
    // refused and displaced connections starts anew.
    void setConnectionLimits(const ConnectionTableLimits &limits);
    // How often the lines a peer can provoke are written (a burst, then one per interval; one line
    // says how many were held back). The log starts anew: what it held back is said at once.
    void setPeerLogRule(const PeerLogRule &rule);
    // A failed accept pauses accepting, by the rules of Listener.h: a lack of descriptors or
    // memory is waited out, and what came meanwhile is served after it. The pause now running
    // before accepting is tried again; 0 while the server accepts.
    int acceptPauseMs() const;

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
    void serve(QTcpSocket *socket, const std::shared_ptr<Connection> &connection);
    bool askOwnerAgain(QTcpSocket *socket, const std::shared_ptr<Connection> &connection);
    bool readMore(QTcpSocket *socket, Connection &connection, int &offset, qint64 length);
    bool takeRoom(QTcpSocket *socket, Connection &connection, qint64 length);
    void onBytesWritten(QTcpSocket *socket, Connection &connection, qint64 count);
    void onDisconnected(QTcpSocket *socket, Connection &connection);
    void drop(QTcpSocket *socket, Connection &connection);
    // The reply, if the command has one; empty when none is due or the frame closed the connection.
    QJsonObject handleFrame(QTcpSocket *socket, Connection &connection, const QByteArray &payload);
    void sendReply(QTcpSocket *socket, Connection &connection, const QJsonObject &reply);
    void handOver(QTcpSocket *socket, Connection &connection);
    bool mayLogPeerFault();

    std::shared_ptr<Context> m_context;
};
