#include "peerowner.h"

#include <QFile>
#include <QList>

#include <cstring>

#include <netinet/in.h>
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

bool TcpEndpoint::operator==(const TcpEndpoint &other) const
{
    return address == other.address && port == other.port;
}

PeerOwner::~PeerOwner() = default;

std::shared_ptr<PeerOwner> PeerOwner::system()
{
    return std::make_shared<ProcPeerOwner>();
}

namespace {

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
    TcpEndpoint peer, local;
    if (!TcpEndpoint::ofSocket(socketDescriptor, true, peer) || !TcpEndpoint::ofSocket(socketDescriptor, false, local))
        return Result::Unknown;
    return check(peer, local);
}

PeerOwner::Result ProcPeerOwner::check(const TcpEndpoint &peer, const TcpEndpoint &local) const
{
    for (const char *table : {"/tcp", "/tcp6"}) {
        QFile file(m_netDir + QLatin1String(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // column titles
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() < 10)
                continue;
            TcpEndpoint entryLocal, entryRemote;
            if (!parseEndpoint(fields[1], entryLocal) || !parseEndpoint(fields[2], entryRemote))
                continue;
            // The peer's own socket: its local end is what we see as the peer.
            if (!(entryLocal == peer) || !(entryRemote == local))
                continue;
            bool uidOk = false, inodeOk = false;
            const uint uid = fields[7].toUInt(&uidOk);
            const qulonglong inode = fields[9].toULongLong(&inodeOk);
            if (!uidOk || !inodeOk)
                return Result::Unknown;
            // A socket its process has already closed is printed with uid and inode 0.
            if (uid == 0 && inode == 0)
                return Result::Unknown;
            return uid == m_self ? Result::SameUser : Result::OtherUser;
        }
    }
    return Result::Unknown;
}
