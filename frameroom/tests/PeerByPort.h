#pragma once
// Who owns a connection, as a test says it for each of its peers by the port it connects from;
// every other connection gets one answer for all.

#include "peerowner.h"
#include "TestWaits.h"

#include <map>

#include <poll.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class PeerByPort final : public PeerOwner
{
public:
    explicit PeerByPort(Result others) : m_others(others) {}

    void set(quint16 port, Result result) { m_byPort[port] = result; }

    // A connection to the loopback server at `serverPort` from a port first named as `result`'s:
    // its descriptor, or -1.
    int connect(quint16 serverPort, Result result)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        set(ntohs(address.sin_port), result);
        address.sin_port = htons(serverPort);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), length) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // The port `fd` connects from.
    static quint16 portOf(int fd)
    {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        return ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 ? ntohs(address.sin_port) : 0;
    }

    Result check(qintptr socketDescriptor) const override
    {
        TcpEndpoint far;
        if (!TcpEndpoint::ofSocket(socketDescriptor, true, far))
            return m_others;
        const auto found = m_byPort.find(far.port);
        return found == m_byPort.end() ? m_others : found->second;
    }

private:
    Result m_others;
    std::map<quint16, Result> m_byPort;
};

// The owner's connections, named by the port they come from; any other is named by nobody, and
// answered only once its peer has gone, as the kernel answers for a client that sends and closes
// at once: all that peer sent has arrived by then.
class GoneUnlessNamed final : public PeerOwner
{
public:
    // A connection of the owner's to the loopback server at `serverPort`: its descriptor, or -1.
    int connectOwners(quint16 serverPort) { return m_named.connect(serverPort, Result::SameUser); }

    Result check(qintptr socketDescriptor) const override
    {
        const Result result = m_named.check(socketDescriptor);
        if (result == Result::Unknown) {
            pollfd one{int(socketDescriptor), POLLRDHUP, 0};
            ::poll(&one, 1, testwaits::kHangCapMs);
        }
        return result;
    }

private:
    PeerByPort m_named{Result::Unknown};
};
