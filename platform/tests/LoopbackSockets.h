#pragma once
// Many connected loopback sockets, made with plain calls: both ends of count / 2 connections
// through a listener of their own. For tests and benchmarks that need the kernel's socket tables
// full.

#include <QtGlobal>

#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

class LoopbackSockets final
{
public:
    explicit LoopbackSockets(int count)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(m_listener, 128) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        for (int i = 0; i < count / 2; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
                return;
            m_connected.push_back(fd);
            const int accepted = ::accept(m_listener, nullptr, nullptr);
            if (accepted < 0)
                return;
            m_accepted.push_back(accepted);
        }
        m_ok = true;
    }
    ~LoopbackSockets()
    {
        for (const std::vector<int> *fds : {&m_connected, &m_accepted})
            for (int fd : *fds)
                if (fd >= 0)
                    ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    Q_DISABLE_COPY(LoopbackSockets)

    // Raises this process's limit of open files as far as it may go: the limit.
    static rlim_t allowOpenFiles()
    {
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
        return files.rlim_cur;
    }

    bool ok() const { return m_ok; }
    int connections() const { return int(m_accepted.size()); }
    // The end that connected, and the end the listener accepted, of connection i.
    int connected(int i) const { return m_connected.at(size_t(i)); }
    int accepted(int i) const { return m_accepted.at(size_t(i)); }
    // Closes connection i's connected end at once, with a reset.
    void resetConnected(int i)
    {
        const linger reset{1, 0};
        ::setsockopt(m_connected.at(size_t(i)), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(m_connected.at(size_t(i)));
        m_connected.at(size_t(i)) = -1;
    }

private:
    int m_listener = -1;
    std::vector<int> m_connected;
    std::vector<int> m_accepted;
    bool m_ok = false;
};
