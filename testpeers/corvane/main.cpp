// Stand-in for the main client window program: records the arguments it was started with, opens
// its main window (class "Qt5QWindowIcon", title "Corvane") to window messages, records each one
// it receives and acknowledges it, and stays up until it is ended. With CORVANE_PEER_NO_WINDOW
// set it runs without a window.

#include "PeerRecord.h"
#include "WindowMessenger.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace {

void openWindow(QCoreApplication& app)
{
    const QString path = LocalSocketWindowMessenger::socketPath(QStringLiteral("Qt5QWindowIcon"),
                                                                QStringLiteral("Corvane"));
    auto* server = new QLocalServer(&app);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
        peer::record(QStringLiteral("windowFailed"), {{QStringLiteral("error"), server->errorString()}});
        return;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                while (socket->canReadLine()) {
                    WindowMessage message;
                    if (!WindowMessage::fromLine(socket->readLine(), message)) {
                        socket->write("bad\n");
                        continue;
                    }
                    peer::record(QStringLiteral("windowMessage"),
                                 {{QStringLiteral("message"), qint64(message.message)},
                                  {QStringLiteral("wParam"), qint64(message.wParam)},
                                  {QStringLiteral("lParam"), message.lParam}});
                    socket->write("ok\n");
                }
            });
        }
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, server, [server] { server->close(); });
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("CORVANE_PEER_NO_WINDOW"))
        openWindow(app);
    return peer::runUntilEnded(app);
}
