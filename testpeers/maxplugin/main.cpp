// maxplugin: sends plug-in commands to the running client's plug-in server and prints each reply.
//
//   maxplugin [--port N] [--timeout MS] COMMAND...
//   COMMAND: 1 | 3 | 100 | 2 SCENE_NAME TEMP_FOLDER RENDERER_SETTINGS_JSON
//
// A relative TEMP_FOLDER is sent in full, from the folder maxplugin runs in, as the plug-in sends it.
// The port comes from RPC_PARAM unless --port is given. Replies are printed one per line as
// the server sent them. Exit codes: 0 done, 2 bad arguments, 3 no port published,
// 4 cannot connect, 5 no reply (timed out or connection closed).

#include "rpcparam.h"
#include "tovalinkframe.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonObject>
#include <QStringList>
#include <QTcpSocket>

#include <cstdio>

namespace {

enum Exit { Done = 0, BadArguments = 2, NoPort = 3, NoConnection = 4, NoReply = 5 };

int usage(const char *why)
{
    std::fprintf(stderr, "maxplugin: %s\n"
                         "usage: maxplugin [--port N] [--timeout MS] COMMAND...\n"
                         "  COMMAND: 1 | 3 | 100 | 2 SCENE_NAME TEMP_FOLDER RENDERER_SETTINGS_JSON\n",
                 why);
    return BadArguments;
}

QString base64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

// Reads one reply frame; false when none arrives in time.
bool readReply(QTcpSocket &socket, QByteArray &buffer, int timeoutMs, QByteArray &payload)
{
    for (;;) {
        int offset = 0;
        const TovalinkFrame::Status status = TovalinkFrame::next(buffer, offset, payload);
        if (status == TovalinkFrame::Status::Refused)
            return false;
        if (status == TovalinkFrame::Status::Complete) {
            buffer.remove(0, offset);
            return true;
        }
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
        buffer += socket.readAll();
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);

    quint16 port = 0;
    int timeoutMs = 5000;
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        if (args.isEmpty())
            return usage("an option lacks its value");
        bool ok = false;
        const uint value = args.takeFirst().toUInt(&ok);
        if (option == QLatin1String("--port") && ok && value > 0 && value <= 0xffff)
            port = quint16(value);
        else if (option == QLatin1String("--timeout") && ok)
            timeoutMs = int(value);
        else
            return usage("unknown option or bad value");
    }

    QList<QJsonObject> requests;
    while (!args.isEmpty()) {
        const QString cmd = args.takeFirst();
        if (cmd == QLatin1String("1") || cmd == QLatin1String("3") || cmd == QLatin1String("100")) {
            requests.append({{"cmd", cmd.toInt()}});
        } else if (cmd == QLatin1String("2")) {
            if (args.size() < 3)
                return usage("command 2 takes a scene name, a folder and renderer settings");
            const QString name = args.takeFirst();
            // The plug-in names the folder in full; one named from here is meant from here, not
            // from wherever the client runs.
            QString folder = args.takeFirst();
            if (!folder.isEmpty())
                folder = QFileInfo(folder).absoluteFilePath();
            requests.append({{"cmd", 2},
                             {"max_name", base64(name)},
                             {"temp_dir", base64(folder)},
                             {"renderer_config", base64(args.takeFirst())}});
        } else {
            return usage("unknown command");
        }
    }
    if (requests.isEmpty())
        return usage("no command given");

    if (port == 0)
        port = RpcParam::readPort();
    if (port == 0) {
        std::fprintf(stderr, "maxplugin: no client is running (RPC_PARAM holds no port)\n");
        return NoPort;
    }

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(timeoutMs)) {
        std::fprintf(stderr, "maxplugin: cannot connect to port %u: %s\n", port,
                     qPrintable(socket.errorString()));
        return NoConnection;
    }

    QByteArray buffer;
    for (const QJsonObject &request : requests) {
        socket.write(TovalinkFrame::encode(request));
        socket.waitForBytesWritten(timeoutMs);
        if (request.value(QLatin1String("cmd")).toInt() == 100)
            continue; // no reply to a restore request
        QByteArray reply;
        if (!readReply(socket, buffer, timeoutMs, reply)) {
            std::fprintf(stderr, "maxplugin: no reply to command %d\n", request.value(QLatin1String("cmd")).toInt());
            return NoReply;
        }
        std::printf("%s\n", reply.constData());
        std::fflush(stdout);
    }
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return Done;
}
