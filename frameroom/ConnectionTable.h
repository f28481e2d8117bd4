#pragma once
// The places a local server keeps for its connections. Once every place is taken, a newcomer gets
// the place of the connection idle longest, so that connections a peer opened and forgot cannot
// shut out the ones that come to ask. Idle means: nothing received for a while (since it was
// accepted, if it never sent a byte), no byte waiting to be read, no frame begun, no reply owed,
// no room held or waited for. A connection that just came is given that while to send its
// request, however many come after it; when no connection is idle, the newcomer is refused.
// A connection whose owner could not be named (its peer went before it could be asked, or the
// kernel could not be asked yet) holds its place only until one of the owner's needs it: it makes
// way first, whatever it has in flight.
// What a crowd of newcomers makes the table log passes by one rule: a burst of lines, then one
// per interval, and a line that says how many were not logged. Header-only, so that both local
// servers keep it without linking each other.

#include "ThrottledLog.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <sys/ioctl.h>
#include <sys/socket.h>

// The rules of the table. The defaults are the servers' own; tests and fuzzing change them.
struct ConnectionTableLimits
{
    int places = 64;
    // Ample for a peer to send its request once connected, even from a busy program; short enough
    // that forgotten connections make way at once when the table fills, and that a crowd holding
    // every place gives up a place every 30 ms or so.
    int idleMs = 2000;
};

// How often lines about refused and displaced connections are written: a few at once, then one
// per interval, and the count of those held back at the latest one interval later.
struct ConnectionLogRule
{
    int burst = 2;
    qint64 intervalMs = 10000;
};

class ConnectionPlace;

class ConnectionTable final : public std::enable_shared_from_this<ConnectionTable>
{
public:
    // Writes a line, as a warning.
    using Sink = std::function<void(const QString &line)>;
    // Milliseconds from any fixed point; a steady clock unless a test hands in its own.
    using Clock = std::function<qint64()>;

    // `server` names the server at the head of each line.
    static std::shared_ptr<ConnectionTable> create(QString server, Sink sink, Clock clock = Clock(),
                                                   const ConnectionLogRule &rule = ConnectionLogRule())
    {
        if (!clock) {
            auto timer = std::make_shared<QElapsedTimer>();
            timer->start();
            clock = [timer] { return timer->elapsed(); };
        }
        return std::shared_ptr<ConnectionTable>(
            new ConnectionTable(std::move(server), std::move(sink), std::move(clock), rule));
    }
    Q_DISABLE_COPY(ConnectionTable)

    const ConnectionTableLimits &limits() const { return m_limits; }
    // Applies to the connections already in the table. The log starts anew: what it held back is
    // written at once.
    void setLimits(const ConnectionTableLimits &limits)
    {
        m_limits.places = qMax(1, limits.places);
        m_limits.idleMs = qMax(0, limits.idleMs);
        m_log.restart(m_rule.burst, m_rule.intervalMs);
    }

    int size() const { return int(m_places.size()); }
    // Connections a newcomer could displace now.
    inline int idle() const;
    // Every place is taken: a newcomer gets one only by displacing an idle connection.
    bool full() const { return size() >= m_limits.places; }
    // Frees a place for a newcomer of the owner's from `peer` (empty when unknown), if none is
    // free, by closing a connection whose owner is not named (the one heard from least lately),
    // else the connection idle longest: true once a place is free. False when neither is there:
    // the caller refuses the newcomer, and the line is logged.
    inline bool makeRoom(const QString &peer);
    // A newcomer refused for another reason: the line goes by the same rule.
    void refuse(const QString &peer, const QString &why)
    {
        log(m_heldRefused, QStringLiteral("%1 refused a connection%2: %3").arg(m_server, from(peer), why));
    }

    // Whether the peer has sent nothing the server has yet to read, in the socket's buffer or the
    // kernel's. A socket the kernel can say nothing about any more has nothing unread.
    template<typename Socket>
    static bool nothingUnread(const Socket &socket)
    {
        if (socket.bytesAvailable() > 0)
            return false;
        const qintptr descriptor = socket.socketDescriptor();
        int unread = 0;
        return descriptor < 0 || ::ioctl(int(descriptor), FIONREAD, &unread) != 0 || unread == 0;
    }

private:
    friend class ConnectionPlace;

    ConnectionTable(QString server, Sink sink, Clock clock, const ConnectionLogRule &rule)
        : m_server(std::move(server)), m_sink(std::move(sink)), m_clock(std::move(clock)), m_rule(rule),
          m_log(rule.burst, rule.intervalMs, m_sink, [this](qint64) { return heldBackLine(); }, m_clock)
    {
    }

    static QString from(const QString &peer) { return peer.isEmpty() ? QString() : QStringLiteral(" from ") + peer; }
    qint64 now() const { return m_clock(); }
    inline bool isIdle(const ConnectionPlace &place, qint64 at) const;
    inline ConnectionPlace *idlest() const;
    inline ConnectionPlace *unnamed() const;
    inline ConnectionPlace *find(quint64 id) const;

    // A line passes, or is counted in `heldBack` and said later.
    void log(qint64 &heldBack, const QString &line)
    {
        if (!m_log.allow()) {
            ++heldBack;
            return;
        }
        if (m_sink)
            m_sink(line);
    }
    QString heldBackLine()
    {
        QStringList parts;
        if (m_heldRefused > 0)
            parts << QStringLiteral("%1 more refused connections").arg(m_heldRefused);
        if (m_heldClosed > 0)
            parts << QStringLiteral("%1 more connections closed to make way").arg(m_heldClosed);
        m_heldRefused = m_heldClosed = 0;
        return QStringLiteral("%1 did not log %2").arg(m_server, parts.join(QStringLiteral(" and ")));
    }

    const QString m_server;
    const Sink m_sink;
    const Clock m_clock;
    const ConnectionLogRule m_rule;
    ConnectionTableLimits m_limits;
    std::vector<ConnectionPlace *> m_places; // in the order they were taken
    quint64 m_nextId = 1;
    qint64 m_heldRefused = 0;
    qint64 m_heldClosed = 0;
    ThrottledLog m_log;
};

// One connection's place in the table, from when it is accepted until it ends.
class ConnectionPlace final
{
public:
    // Whether nothing is in flight on the connection: no frame begun or being handled, no reply
    // the socket has yet to write, and nothing unread.
    using Spare = std::function<bool()>;
    // Closes the connection, which leaves its place; one that does not is left out anyway.
    using Close = std::function<void()>;
    // Whether the kernel named the connection's owner as the user this program runs as.
    enum class Owner { Named, NotNamed };

    ConnectionPlace() = default;
    ~ConnectionPlace() { leave(); }
    Q_DISABLE_COPY(ConnectionPlace)

    // `peer` names the connection in the log (empty when unknown).
    void take(std::shared_ptr<ConnectionTable> table, QString peer, Spare spare, Close close,
              Owner owner = Owner::Named)
    {
        leave();
        if (!table)
            return;
        m_table = std::move(table);
        m_id = m_table->m_nextId++;
        m_peer = std::move(peer);
        m_spare = std::move(spare);
        m_close = std::move(close);
        m_heardAt = m_table->now();
        m_owner = owner;
        m_table->m_places.push_back(this);
    }
    // The owner was named once asked again.
    void ownerNamed() { m_owner = Owner::Named; }
    // Bytes came in.
    void heard()
    {
        if (m_table)
            m_heardAt = m_table->now();
    }
    void leave()
    {
        if (!m_table)
            return;
        auto &places = m_table->m_places;
        places.erase(std::remove(places.begin(), places.end(), this), places.end());
        m_table.reset();
    }

private:
    friend class ConnectionTable;

    std::shared_ptr<ConnectionTable> m_table;
    quint64 m_id = 0;
    QString m_peer;
    Spare m_spare;
    Close m_close;
    qint64 m_heardAt = 0;
    Owner m_owner = Owner::Named;
};

bool ConnectionTable::isIdle(const ConnectionPlace &place, qint64 at) const
{
    return at - place.m_heardAt >= m_limits.idleMs && (!place.m_spare || place.m_spare());
}

int ConnectionTable::idle() const
{
    const qint64 at = now();
    return int(std::count_if(m_places.begin(), m_places.end(),
                             [this, at](const ConnectionPlace *place) { return isIdle(*place, at); }));
}

// Idle longest: heard from least lately; of equals, the one that came first.
ConnectionPlace *ConnectionTable::idlest() const
{
    const qint64 at = now();
    ConnectionPlace *idlest = nullptr;
    for (ConnectionPlace *place : m_places) {
        if ((!idlest || place->m_heardAt < idlest->m_heardAt) && isIdle(*place, at))
            idlest = place;
    }
    return idlest;
}

// Of the connections whose owner is not named, the one heard from least lately.
ConnectionPlace *ConnectionTable::unnamed() const
{
    ConnectionPlace *oldest = nullptr;
    for (ConnectionPlace *place : m_places) {
        if (place->m_owner == ConnectionPlace::Owner::NotNamed && (!oldest || place->m_heardAt < oldest->m_heardAt))
            oldest = place;
    }
    return oldest;
}

ConnectionPlace *ConnectionTable::find(quint64 id) const
{
    for (ConnectionPlace *place : m_places) {
        if (place->m_id == id)
            return place;
    }
    return nullptr;
}

bool ConnectionTable::makeRoom(const QString &peer)
{
    // Closing may end the server, and with it every other owner of the table.
    const std::shared_ptr<ConnectionTable> self = shared_from_this();
    while (size() >= m_limits.places) {
        ConnectionPlace *victim = unnamed();
        if (victim) {
            log(m_heldClosed, QStringLiteral("%1 closed the connection%2, whose owner is not known, to make way for one "
                                             "of the owner's: %3 connections are open")
                                  .arg(m_server, from(victim->m_peer))
                                  .arg(size()));
        } else if ((victim = idlest())) {
            log(m_heldClosed, QStringLiteral("%1 closed the connection%2, idle for %3 ms, to make way for a new one: %4 "
                                             "connections are open")
                                  .arg(m_server, from(victim->m_peer))
                                  .arg(now() - victim->m_heardAt)
                                  .arg(size()));
        } else {
            log(m_heldRefused, QStringLiteral("%1 refused a connection%2: %3 connections are open and none has been "
                                              "idle for %4 ms")
                                   .arg(m_server, from(peer))
                                   .arg(size())
                                   .arg(m_limits.idleMs));
            return false;
        }
        const quint64 id = victim->m_id;
        // The callback may end the place it belongs to.
        const ConnectionPlace::Close close = victim->m_close;
        if (close)
            close();
        if (ConnectionPlace *left = find(id))
            left->leave();
    }
    return true;
}
