// Sends N pipelined command-1 frames over one connection to the plug-in server and prints
// requests per second, beside a bare loopback echo server that answers the same bytes.
//
//   bench_tovalink [N]   (default 10000)

#include "tovalink.h"
#include "tovalinkframe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A blocking client on its own thread, so the servers keep the main thread's event loop.
// Returns the elapsed nanoseconds, or -1 when the exchange failed.
qint64 exchange(quint16 port, const QByteArray &requests, qint64 replyBytes)
{
    // Plain POSIX calls are used here, so this thread needs no event loop and touches no QObject
    // that the main thread owns.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return -1;
    // The clock starts after connect returns, so connection setup is not counted in the result.
    QElapsedTimer timer;
    timer.start();
    // Writing runs beside the reading below. With thousands of pipelined frames, a single thread
    // that wrote everything first could block once unread replies filled the socket buffers and
    // the server stopped reading.
    std::thread writer([&] {
        for (qint64 sent = 0; sent < requests.size();) {
            const ssize_t n = write(fd, requests.constData() + sent, size_t(requests.size() - sent));
            if (n <= 0)
                return;
            sent += n;
        }
    });
    // Reading stops at the expected byte count, at end of stream or on an error. Only an exact
    // match with replyBytes counts as success.
    qint64 received = 0;
    char buffer[65536];
    while (received < replyBytes) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        received += n;
    }
    const qint64 elapsed = timer.nsecsElapsed();
    // The writer is joined before close, so it never writes to a closed or reused descriptor.
    writer.join();
    close(fd);
    return received == replyBytes ? elapsed : -1;
}

void report(const char *what, int count, qint64 nanoseconds)
{
    if (nanoseconds < 0) {
        std::printf("%-16s failed\n", what);
        return;
    }
    // The rate is count over seconds: 10000 requests in 250 ms print 40000 requests/s.
    std::printf("%-16s %d requests in %.1f ms: %.0f requests/s\n", what, count, nanoseconds / 1e6,
                count / (nanoseconds / 1e9));
}

qint64 runAgainst(QCoreApplication &app, quint16 port, const QByteArray &requests, qint64 replyBytes)
{
    qint64 result = -1;
    // The client ends the run by queuing quit on the main thread's loop. exec returns only then,
    // and result is read after the join.
    std::thread client([&] {
        result = exchange(port, requests, replyBytes);
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    client.join();
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    // The server publishes its port in the user's settings; keep a running client's value intact.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCoreApplication app(argc, argv);
    // A non-numeric or non-positive argument makes atoi return 0 or less, which is raised to 1.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;

    Tovalink *server = Tovalink::instance();
    server->setQueryLoggedInCallback([](int &userId) {
        userId = 42;
        return true;
    });
    server->setQueryUserLevelCallback([](QString &) { return false; });
    server->start();
    if (server->serverPort() == 0) {
        std::fprintf(stderr, "bench_tovalink: the plug-in server did not start\n");
        return 1;
    }

    const QByteArray request = TovalinkFrame::encode(QByteArray("{\"cmd\":1}"));
    // Only this reply's length is used, because the client counts bytes. The server's reply to
    // each command 1 must therefore encode to exactly this size.
    const QByteArray reply = TovalinkFrame::encode(QByteArray("{\"is_login\":true,\"ok\":true,\"user_id\":42}"));
    const QByteArray requests = request.repeated(count);

    report("tovalink", count, runAgainst(app, server->serverPort(), requests, qint64(reply.size()) * count));

    QTcpServer echo;
    // Port 0 lets the system pick a free loopback port, which is read back with serverPort.
    echo.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&echo, &QTcpServer::newConnection, [&echo] {
        while (QTcpSocket *socket = echo.nextPendingConnection()) {
            // Each chunk read is written straight back, so the echo returns exactly the request
            // bytes. That is why its expected reply size is requests.size().
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->write(socket->readAll()); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    report("loopback echo", count, runAgainst(app, echo.serverPort(), requests, requests.size()));
    server->stop();
    return 0;
}
