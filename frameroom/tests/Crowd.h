#pragma once
// Peers of a local server that connect from a thread of their own, with plain blocking sockets:
// a crowd can wait on the server while the server's event loop runs in the test's thread.

#include "TestWaits.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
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

    // Connects, sends `bytes` and closes, or resets, at once: gone before a server that shares the
    // caller's event loop can take the connection. Nothing in it allocates, so that a forked child
    // can run it.
    static bool sendAndLeave(const Connect &connect, const QByteArray &bytes, bool reset)
    {
        const int fd = connect();
        const bool sent = fd >= 0 && ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
        const linger abortive{1, 0};
        if (fd >= 0 && reset)
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        if (fd >= 0)
            ::close(fd);
        return sent;
    }

    // Runs `script` in a child process as user and group `id` (the caller must be root), without
    // turning the caller's event loop meanwhile: true when the script returned true.
    static bool asUser(uid_t id, const std::function<bool()> &script)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            ::alarm(testwaits::kHangCapMs / 1000);
            if (::setgid(id) != 0 || ::setuid(id) != 0)
                ::_exit(10);
            ::_exit(script() ? 0 : 11);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Turns the caller's event loop until `done` holds; false when the hang cap passed first.
    template<typename Done>
    static bool turnUntil(Done done)
    {
        QDeadlineTimer cap(testwaits::kHangCapMs);
        while (!done() && !cap.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }

    // Whether the server has closed the far end of fd.
    static bool closedByServer(int fd)
    {
        pollfd one{fd, POLLIN | POLLRDHUP, 0};
        return ::poll(&one, 1, 0) == 1 && (one.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }

    // A newcomer on a connection of its own, while the caller's event loop turns: true when the
    // server closes it without a byte, as it does a connection it refuses.
    static bool newcomerIsRefused(const Connect &connect)
    {
        const int fd = connect();
        char byte;
        const bool refused = fd >= 0 && turnUntil([fd] { return closedByServer(fd); }) &&
                             ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
        if (fd >= 0)
            ::close(fd);
        return refused;
    }

    // What comes on fd while the caller's event loop turns, up to `size` bytes: fewer when the
    // server closed it.
    static QByteArray receiveServed(int fd, int size)
    {
        QByteArray bytes;
        turnUntil([&] {
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, size_t(qMin<int>(sizeof buffer, size - bytes.size())), MSG_DONTWAIT);
            if (n > 0)
                bytes.append(buffer, int(n));
            return bytes.size() >= size || n == 0;
        });
        return bytes;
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
        if (!turnUntil([this] { return bool(m_done); }))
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
    // Whether connection i was made.
    bool isOpen(int i) const { return m_fds[size_t(i)] >= 0; }

    // A crowd of `size` connections made one after another; the one at `asker` sends `request`
    // only once all are made and the test has called askNow(), and the first `replySize` bytes
    // that come back land in `reply`.
    void runThenAsk(int size, int asker, const QByteArray &request, int replySize, QByteArray &reply)
    {
        run([size, asker, request, replySize, &reply](Crowd &c) {
            for (int i = 0; i < size; ++i) {
                if (!c.isOpen(c.open()))
                    return;
            }
            c.reach(kAllIn);
            if (c.reached(kAsk) && c.send(asker, request))
                reply = c.receive(asker, replySize);
        });
    }
    // Waits until every connection of runThenAsk is made: while turning the caller's event loop,
    // or, for a server that is busy, without. False when the hang cap passed first.
    bool allIn(bool turnEventLoop)
    {
        return turnEventLoop ? turnUntil([this] { return at(kAllIn); }) : reached(kAllIn);
    }
    void askNow() { reach(kAsk); }

    // Steps the script and the test take in turn: each side says where it is, and waits for the
    // other to get somewhere, without turning any event loop.
    void reach(int step)
    {
        {
            std::lock_guard<std::mutex> lock(m_stepLock);
            m_step = std::max(m_step, step);
        }
        m_stepReached.notify_all();
    }
    bool reached(int step)
    {
        std::unique_lock<std::mutex> lock(m_stepLock);
        return m_stepReached.wait_for(lock, testwaits::kHangCap, [&] { return m_step >= step; });
    }
    bool at(int step)
    {
        std::lock_guard<std::mutex> lock(m_stepLock);
        return m_step >= step;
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
    static constexpr int kAllIn = 1;
    static constexpr int kAsk = 2;

    // A connect or a receive that waits longer than the hang cap gives up.
    static int connected(int fd, const sockaddr *address, socklen_t length)
    {
        if (fd < 0)
            return -1;
        const timeval cap{testwaits::kHangCapMs / 1000, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &cap, sizeof cap);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &cap, sizeof cap);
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
    std::mutex m_stepLock;
    std::condition_variable m_stepReached;
    int m_step = 0;
};
