#include "peerowner.h"

#include "RetryPause.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

TcpEndpoint TcpEndpoint::fromIPv4(quint32 address, quint16 port)
{
    TcpEndpoint e;
    e.address[10] = 0xff;
    e.address[11] = 0xff;
    e.address[12] = quint8(address >> 24);
    e.address[13] = quint8(address >> 16);
    e.address[14] = quint8(address >> 8);
    e.address[15] = quint8(address);
    e.port = port;
    return e;
}

bool TcpEndpoint::ofSocket(qintptr descriptor, bool peer, TcpEndpoint &out)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto *raw = reinterpret_cast<sockaddr *>(&address);
    if ((peer ? getpeername(int(descriptor), raw, &length) : getsockname(int(descriptor), raw, &length)) != 0)
        return false;
    if (address.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&address);
        out = fromIPv4(ntohl(v4->sin_addr.s_addr), ntohs(v4->sin_port));
        return true;
    }
    if (address.ss_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        std::memcpy(out.address.data(), v6->sin6_addr.s6_addr, 16);
        out.port = ntohs(v6->sin6_port);
        return true;
    }
    return false;
}

bool TcpEndpoint::isIPv4() const
{
    static const std::array<quint8, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::equal(mapped.begin(), mapped.end(), address.begin());
}

bool TcpEndpoint::operator==(const TcpEndpoint &other) const
{
    return address == other.address && port == other.port;
}

PeerOwner::~PeerOwner() = default;

std::shared_ptr<PeerOwner> PeerOwner::system()
{
    return std::make_shared<SocketDiagPeerOwner>();
}

namespace {

// A socket its process has already closed, or one waiting out its close, is shown with uid and
// inode 0: nobody can be named as its owner.
PeerOwner::Result ownerOf(uid_t uid, quint64 inode, uid_t self)
{
    if (uid == 0 && inode == 0)
        return PeerOwner::Result::Unknown;
    return uid == self ? PeerOwner::Result::SameUser : PeerOwner::Result::OtherUser;
}

// Asks `owner` about the two ends of a connected socket.
template<typename Owner>
PeerOwner::Result checkEnds(const Owner &owner, qintptr socketDescriptor)
{
    TcpEndpoint peer, local;
    if (!TcpEndpoint::ofSocket(socketDescriptor, true, peer) || !TcpEndpoint::ofSocket(socketDescriptor, false, local))
        return PeerOwner::Result::Unknown;
    return owner.check(peer, local);
}

// The kernel prints each 32-bit word of an address as the hexadecimal value of its bytes in
// memory, so copying the parsed value back in host order restores the network byte order.
bool parseEndpoint(const QByteArray &text, TcpEndpoint &out)
{
    const int colon = text.indexOf(':');
    if (colon != 8 && colon != 32)
        return false;
    bool ok = false;
    out = TcpEndpoint{};
    out.port = quint16(text.mid(colon + 1).toUInt(&ok, 16));
    if (!ok)
        return false;
    const int words = colon / 8;
    std::array<quint8, 16> bytes{};
    for (int i = 0; i < words; ++i) {
        const quint32 v = text.mid(i * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        std::memcpy(bytes.data() + 4 * i, &v, 4);
    }
    if (words == 1) {
        out.address[10] = 0xff;
        out.address[11] = 0xff;
        std::memcpy(out.address.data() + 12, bytes.data(), 4);
    } else {
        out.address = bytes;
    }
    return true;
}

} // namespace

ProcPeerOwner::ProcPeerOwner(QString netDir) : m_netDir(std::move(netDir)), m_self(geteuid()) {}

PeerOwner::Result ProcPeerOwner::check(qintptr socketDescriptor) const
{
    return checkEnds(*this, socketDescriptor);
}

PeerOwner::Result ProcPeerOwner::check(const TcpEndpoint &peer, const TcpEndpoint &local) const
{
    for (const char *table : {"/tcp", "/tcp6"}) {
        const int fd = ::open(QFile::encodeName(m_netDir + QLatin1String(table)).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (RetryPause::shortOfResources(errno))
                return Result::NotAsked;
            continue;
        }
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            continue;
        }
        file.readLine(); // column titles
        // The kernel's files have no size, and Qt may take them for ended long before they are:
        // only an empty read says the table has ended.
        for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 10)
                continue;
            SocketDiagPeerOwner::Socket entry;
            bool stateOk = false;
            entry.state = int(fields[3].toUInt(&stateOk, 16));
            if (!stateOk || !parseEndpoint(fields[1], entry.local) || !parseEndpoint(fields[2], entry.remote))
                continue;
            // The peer's own socket: its local end is what we see as the peer.
            if (!SocketDiagPeerOwner::isAsked(entry, peer, local))
                continue;
            bool uidOk = false, inodeOk = false;
            const uint uid = fields[7].toUInt(&uidOk);
            const qulonglong inode = fields[9].toULongLong(&inodeOk);
            if (!uidOk || !inodeOk)
                return Result::Unknown;
            return ownerOf(uid, inode, m_self);
        }
    }
    return Result::Unknown;
}

SocketDiagPeerOwner::SocketDiagPeerOwner(std::shared_ptr<const ProcPeerOwner> fallback)
    : m_fallback(std::move(fallback)), m_self(geteuid())
{
}

PeerOwner::Result SocketDiagPeerOwner::check(qintptr socketDescriptor) const
{
    return checkEnds(*this, socketDescriptor);
}

PeerOwner::Result SocketDiagPeerOwner::check(const TcpEndpoint &peer, const TcpEndpoint &local) const
{
    Entry entry;
    // The peer's socket: its own end is what we see as the far one.
    const Answer answer = ask(peer, local, entry);
    if (answer == Answer::Found)
        return ownerOf(entry.uid, entry.inode, m_self);
    if (answer == Answer::NotNow)
        return Result::NotAsked;
    // A kernel that cannot look sockets up by address says "no such socket" too.
    if (answer == Answer::NoSuchSocket && canAsk())
        return Result::Unknown;
    return m_fallback ? m_fallback->check(peer, local) : Result::Unknown;
}

namespace {

// Sends one request about TCP sockets and reads the kernel's answer: the first socket it names,
// the end of a listing, or an error.
enum class Reply { Socket, Done, NotFound, Failed, NoResources };

Reply request(const inet_diag_req_v2 &body, quint16 flags, inet_diag_msg *socket)
{
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | flags;
    message.header.nlmsg_seq = 1;
    message.body = body;
    message.body.sdiag_protocol = IPPROTO_TCP;

    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return RetryPause::shortOfResources(errno) ? Reply::NoResources : Reply::Failed;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    Reply reply = Reply::Failed;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) !=
        ssize_t(sizeof message)) {
        if (RetryPause::shortOfResources(errno))
            reply = Reply::NoResources;
    } else {
        // The kernel answers while it takes the request: the answer is there, or none comes.
        alignas(nlmsghdr) char answer[8192];
        ssize_t length = ::recv(fd, answer, sizeof answer, MSG_DONTWAIT);
        for (auto *h = reinterpret_cast<nlmsghdr *>(answer); length > 0 && NLMSG_OK(h, length);
             h = NLMSG_NEXT(h, length)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                reply = Reply::Done;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(h));
                if (h->nlmsg_len >= NLMSG_LENGTH(sizeof *error) && error->error == -ENOENT)
                    reply = Reply::NotFound;
                break;
            }
            if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                if (socket)
                    std::memcpy(socket, NLMSG_DATA(h), sizeof *socket);
                reply = Reply::Socket;
                break;
            }
        }
    }
    ::close(fd);
    return reply;
}

// One end of a socket the kernel named, in the form its family gives it.
TcpEndpoint endpointOf(quint8 family, const __be32 *address, __be16 port)
{
    if (family == AF_INET)
        return TcpEndpoint::fromIPv4(ntohl(address[0]), ntohs(port));
    TcpEndpoint e;
    std::memcpy(e.address.data(), address, 16);
    e.port = ntohs(port);
    return e;
}

} // namespace

SocketDiagPeerOwner::Answer SocketDiagPeerOwner::ask(const TcpEndpoint &local, const TcpEndpoint &remote, Entry &entry)
{
    const bool v4 = local.isIPv4() && remote.isIPv4();
    inet_diag_req_v2 body{};
    body.sdiag_family = v4 ? AF_INET : AF_INET6;
    body.idiag_states = ~0u;
    body.id.idiag_sport = htons(local.port);
    body.id.idiag_dport = htons(remote.port);
    if (v4) {
        std::memcpy(body.id.idiag_src, local.address.data() + 12, 4);
        std::memcpy(body.id.idiag_dst, remote.address.data() + 12, 4);
    } else {
        std::memcpy(body.id.idiag_src, local.address.data(), 16);
        std::memcpy(body.id.idiag_dst, remote.address.data(), 16);
    }
    body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // Not a listing: the kernel looks the one socket up in its hash.
    inet_diag_msg found{};
    switch (request(body, 0, &found)) {
    case Reply::Socket:
        if (!isAsked({found.idiag_state, endpointOf(found.idiag_family, found.id.idiag_src, found.id.idiag_sport),
                      endpointOf(found.idiag_family, found.id.idiag_dst, found.id.idiag_dport)},
                     local, remote))
            return Answer::NoSuchSocket;
        entry.uid = found.idiag_uid;
        entry.inode = found.idiag_inode;
        return Answer::Found;
    case Reply::NotFound:
        return Answer::NoSuchSocket;
    case Reply::NoResources:
        return Answer::NotNow;
    case Reply::Done:
    case Reply::Failed:
        break;
    }
    return Answer::CannotAsk;
}

bool SocketDiagPeerOwner::isAsked(const Socket &answer, const TcpEndpoint &local, const TcpEndpoint &remote)
{
    switch (answer.state) {
    case TCP_ESTABLISHED:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
    case TCP_CLOSING:
    case TCP_TIME_WAIT:
        return answer.local == local && answer.remote == remote;
    default: // connecting, listening, or closed: no end of an accepted connection
        return false;
    }
}

bool SocketDiagPeerOwner::canAsk()
{
    // A listing of sockets in no state: the kernel ends it at once where it can list TCP sockets
    // at all, and says "no such thing" where it cannot.
    inet_diag_req_v2 body{};
    body.sdiag_family = AF_INET;
    body.idiag_states = 0;
    return request(body, NLM_F_DUMP, nullptr) == Reply::Done;
}
