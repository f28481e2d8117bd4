#pragma once
// The account session's local web-socket server for the client's own web pages: it listens on
// 127.0.0.1 at a port the system chooses. A page sends one JSON object per text message,
// {"method":"mxzh"} asks for the model conversion; each message gets one JSON reply.

#include "session_global.h"

#include <QObject>
#include <QString>
#include <QtGlobal>

class QWebSocket;
class QWebSocketServer;

class SESSION_EXPORT CorvaneWebSocketRPC final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(CorvaneWebSocketRPC)

public:
    static CorvaneWebSocketRPC* instance();

    quint16 serverPort() const;
    bool ok() const;

    // Pages of the program are local files or served from loopback; anything else is refused.
    static bool isAllowedOrigin(const QString& origin);

signals:
    void mxzh();

private:
    CorvaneWebSocketRPC();
    ~CorvaneWebSocketRPC() override;

    void accept();
    void answer(QWebSocket* socket, const QString& message);

    QWebSocketServer* m_server = nullptr;
};
