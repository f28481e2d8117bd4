// Stands in for asking Windows which process owns the far end of a loopback TCP connection.
// On Linux the kernel names the owner of that one socket, asked by its addresses over netlink
// (socket diagnostics); where it cannot, its tables /proc/net/tcp and /proc/net/tcp6 are read.
#pragma once

#include <QString>

#include <array>
#include <memory>

#include <sys/types.h>

// One end of a TCP connection; IPv4 addresses are held in their IPv4-mapped IPv6 form.
struct TcpEndpoint
{
    std::array<quint8, 16> address{};
    quint16 port = 0;

    static TcpEndpoint fromIPv4(quint32 address, quint16 port);
    // The local (or, with `peer`, the far) end of a connected socket; false when there is none.
    static bool ofSocket(qintptr descriptor, bool peer, TcpEndpoint &out);
    bool isIPv4() const;
    bool operator==(const TcpEndpoint &other) const;
};

class PeerOwner
{
public:
    enum class Result {
        SameUser,  // the peer's socket belongs to the user this process runs as
        OtherUser, // it belongs to someone else
        Unknown,   // no live socket found: the peer already closed its end, or nobody could say
        NotAsked   // the kernel could not be asked for want of a descriptor or memory: ask again later
    };

    virtual ~PeerOwner();
    // Who runs the program at the far end of this process's connected TCP socket.
    virtual Result check(qintptr socketDescriptor) const = 0;

    static std::shared_ptr<PeerOwner> system();
};

// Reads the kernel's tables: every socket of the machine is printed for each question, so it
// costs more the more sockets are open. `netDir` lets tests hand in tables of their own.
class ProcPeerOwner final : public PeerOwner
{
public:
    explicit ProcPeerOwner(QString netDir = QStringLiteral("/proc/net"));
    Result check(qintptr socketDescriptor) const override;
    // `peer` is the far end as this process sees it, `local` this process's end.
    Result check(const TcpEndpoint &peer, const TcpEndpoint &local) const;

private:
    QString m_netDir;
    uid_t m_self;
};

// Asks the kernel about the one socket by its addresses, at the same cost however many sockets
// are open; where the kernel cannot answer such questions, `fallback` is asked instead.
class SocketDiagPeerOwner final : public PeerOwner
{
public:
    // What the kernel said of the socket whose own end is `local` and whose far end is `remote`;
    // NotNow when it could not be asked for want of a descriptor or memory.
    enum class Answer { Found, NoSuchSocket, CannotAsk, NotNow };
    struct Entry
    {
        uid_t uid = 0;
        quint64 inode = 0; // 0 once no process holds the socket
    };

    explicit SocketDiagPeerOwner(std::shared_ptr<const ProcPeerOwner> fallback = std::make_shared<ProcPeerOwner>());
    Result check(qintptr socketDescriptor) const override;
    Result check(const TcpEndpoint &peer, const TcpEndpoint &local) const;

    // A socket as the kernel describes it.
    struct Socket
    {
        int state = 0; // TCP_ESTABLISHED, TCP_LISTEN, …
        TcpEndpoint local;
        TcpEndpoint remote;
    };

    static Answer ask(const TcpEndpoint &local, const TcpEndpoint &remote, Entry &entry);
    // Whether the kernel's answer is the socket asked about: its ends are the asked ones, and it is
    // in a state the far end of an accepted connection can be in. Where no connection has the asked
    // ends, the kernel answers with a socket listening on the asked port, whoever's it is; and a
    // socket that is still connecting from the asked port to the server is no end of the connection.
    static bool isAsked(const Socket &answer, const TcpEndpoint &local, const TcpEndpoint &remote);
    // Whether the kernel answers questions about TCP sockets at all.
    static bool canAsk();

private:
    std::shared_ptr<const ProcPeerOwner> m_fallback;
    uid_t m_self;
};

// Test double: answers what it was told to.
class FixedPeerOwner final : public PeerOwner
{
public:
    explicit FixedPeerOwner(Result result) : m_result(result) {}
    void setResult(Result result) { m_result = result; }
    Result check(qintptr) const override { return m_result; }

private:
    Result m_result;
};
