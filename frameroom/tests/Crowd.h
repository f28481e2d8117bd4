#pragma once
// Peers of a local server that connect from a thread of their own, with plain blocking sockets:
// a crowd can wait on the server while the server's event loop runs in the test's thread.

#include "TestWaits.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class Crowd final
{
public:
    // Connects one socket: its descriptor, or -1.
    using Connect = std::function<int()>;

    static Connect tcp(quint16 port)
    {
        return [port] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return connected(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        };
    }

    static Connect local(const QString &path)
    {
        const QByteArray native = QFile::encodeName(path);
        return [native] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, native.constData(), sizeof address.sun_path - 1);
            return connected(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        };
    }

    explicit Crowd(Connect connect) : m_connect(std::move(connect)) {}
    ~Crowd()
    {
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : m_fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    Crowd(const Crowd &) = delete;
    Crowd &operator=(const Crowd &) = delete;

    // Runs `script` on the crowd's thread.
    void run(std::function<void(Crowd &)> script)
    {
        m_thread = std::thread([this, script = std::move(script)] {
            script(*this);
            m_done = true;
        });
    }

    // Turns the caller's event loop until the script has returned; false when the hang cap passed.
    bool finish()
    {
        QDeadlineTimer cap(testwaits::kHangCapMs);
        while (!m_done && !cap.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!m_done)
            return false;
        m_thread.join();
        return true;
    }

    // On the crowd's thread: a new connection, by its index.
    int open()
    {
        m_fds.push_back(m_connect());
        return int(m_fds.size()) - 1;
    }

    bool send(int i, const QByteArray &bytes)
    {
        return ::send(m_fds[i], bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }

    // What came on connection i, up to `size` bytes: fewer when the server closed it.
    QByteArray receive(int i, int size)
    {
        QByteArray bytes;
        char buffer[4096];
        while (bytes.size() < size) {
            const ssize_t n = ::recv(m_fds[i], buffer, size_t(qMin<int>(sizeof buffer, size - bytes.size())), 0);
            if (n <= 0)
                break;
            bytes.append(buffer, int(n));
        }
        return bytes;
    }

    // Once finished: connections that could not connect, or that the server has closed.
    int closed() const
    {
        int count = 0;
        for (int fd : m_fds) {
            pollfd one{fd, POLLIN | POLLRDHUP, 0};
            count += fd < 0 || (::poll(&one, 1, 0) == 1 && (one.revents & (POLLRDHUP | POLLHUP | POLLERR))) ? 1 : 0;
        }
        return count;
    }

    int size() const { return int(m_fds.size()); }

private:
    // A receive that waits longer than the hang cap gives up.
    static int connected(int fd, const sockaddr *address, socklen_t length)
    {
        if (fd < 0)
            return -1;
        const timeval cap{testwaits::kHangCapMs / 1000, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &cap, sizeof cap);
        if (::connect(fd, address, length) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    Connect m_connect;
    std::vector<int> m_fds;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
};
