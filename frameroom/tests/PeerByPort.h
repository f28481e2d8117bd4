#pragma once
// Who owns a connection, as a test says it for each of its peers by the port it connects from;
// every other connection gets one answer for all.

#include "peerowner.h"

#include <map>

class PeerByPort final : public PeerOwner
{
public:
    explicit PeerByPort(Result others) : m_others(others) {}

    void set(quint16 port, Result result) { m_byPort[port] = result; }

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
