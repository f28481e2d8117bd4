// Hosts the plug-in server as the desktop program does: prints the port once listening and
// ends normally when its standard input closes.

#include "tovalink.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>

#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Tovalink *server = Tovalink::instance();
    server->setQueryLoggedInCallback([](int &userId) { userId = 7; return true; });
    server->setQueryUserLevelCallback([](QString &) { return false; });
    server->start();
    if (server->serverPort() == 0)
        return 1;
    std::printf("%u\n", server->serverPort());
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}
