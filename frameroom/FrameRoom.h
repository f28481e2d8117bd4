#pragma once
// The room a local server's connections share for frames too large for their own read-ahead,
// held from a frame's header until it has been handled. A frame that does not fit waits for
// room; one that stops arriving gives its room back; nothing waits without end. Header-only, so
// that both local servers keep it without linking each other.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

class FrameRoomShare;

class FrameRoom final : public std::enable_shared_from_this<FrameRoom>
{
public:
    // A frame that receives no byte for `stallLimitMs` lets its room go; one that finds no room
    // in `waitLimitMs` is given up.
    static std::shared_ptr<FrameRoom> create(qint64 capacity, int stallLimitMs, int waitLimitMs)
    {
        return std::shared_ptr<FrameRoom>(new FrameRoom(capacity, stallLimitMs, waitLimitMs));
    }
    Q_DISABLE_COPY(FrameRoom)

    qint64 capacity() const { return m_capacity; }
    qint64 held() const { return m_held; }
    inline int waiting() const;

    int stallLimit() const { return m_stallLimitMs; }
    int waitLimit() const { return m_waitLimitMs; }
    void setStallLimit(int ms)
    {
        m_stallLimitMs = qMax(1, ms);
        arm();
    }
    void setWaitLimit(int ms)
    {
        m_waitLimitMs = qMax(1, ms);
        arm();
    }

private:
    friend class FrameRoomShare;

    FrameRoom(qint64 capacity, int stallLimitMs, int waitLimitMs)
        : m_capacity(capacity), m_stallLimitMs(qMax(1, stallLimitMs)), m_waitLimitMs(qMax(1, waitLimitMs))
    {
        m_clock.start();
        m_watch.setSingleShot(true);
        QObject::connect(&m_watch, &QTimer::timeout, &m_watch, [this] { expire(); });
    }

    qint64 now() const { return m_clock.elapsed(); }
    FrameRoomShare *find(quint64 id) const;
    inline void arm();
    inline void wake();
    inline void resumeWaiting();
    inline void expire();
    // The room may go with the last share while one of its callbacks runs: it is kept until the
    // event loop has left the timer that called.
    void keepUntilIdle(std::shared_ptr<FrameRoom> self)
    {
        if (self.use_count() == 1 && QCoreApplication::instance())
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self] {}, Qt::QueuedConnection);
    }

    const qint64 m_capacity;
    qint64 m_held = 0;
    int m_stallLimitMs;
    int m_waitLimitMs;
    std::vector<FrameRoomShare *> m_shares;
    quint64 m_nextId = 1;
    quint64 m_nextTicket = 1;
    bool m_wakeQueued = false;
    QElapsedTimer m_clock;
    QTimer m_watch; // fires at the earliest stall or wait limit
};

// One connection's part of the room: the frame it is receiving holds room, or waits for it.
class FrameRoomShare final
{
public:
    enum class Expiry {
        Stalled,      // the frame received no byte for the stall limit; its room is given back
        WaitedTooLong // no room came in the wait limit; the frame no longer waits
    };
    // `resume` runs from the event loop once room was given back while this share waited: the
    // connection reads on and asks again. `expired` runs when a limit is reached.
    using Resume = std::function<void()>;
    using Expired = std::function<void(Expiry)>;

    explicit FrameRoomShare(std::shared_ptr<FrameRoom> room) : m_room(std::move(room))
    {
        if (!m_room)
            return;
        m_id = m_room->m_nextId++;
        m_room->m_shares.push_back(this);
    }
    ~FrameRoomShare()
    {
        if (!m_room)
            return;
        giveBack();
        auto &shares = m_room->m_shares;
        shares.erase(std::remove(shares.begin(), shares.end(), this), shares.end());
        m_room->arm();
    }
    Q_DISABLE_COPY(FrameRoomShare)

    void setCallbacks(Resume resume, Expired expired)
    {
        m_resume = std::move(resume);
        m_expired = std::move(expired);
    }

    qint64 held() const { return m_held; }
    bool waiting() const { return m_wanted > 0; }

    // Holds `size` for the frame whose header just arrived; false when it does not fit, and the
    // share waits (a share that asks again keeps its place and its wait's start).
    bool take(qint64 size)
    {
        if (!m_room || size == m_held)
            return true;
        release();
        FrameRoom &room = *m_room;
        if (room.m_held + size <= room.m_capacity) {
            room.m_held += size;
            m_held = size;
            m_wanted = 0;
            m_arriving = true;
            m_since = room.now();
        } else {
            if (m_wanted == 0) {
                m_ticket = room.m_nextTicket++;
                m_since = room.now();
            }
            m_wanted = size;
        }
        room.arm();
        return m_held > 0;
    }
    // Bytes of the frame arrived.
    void progress()
    {
        if (m_room && m_arriving)
            m_since = m_room->now();
    }
    // The frame is complete: its room stays held while it is handled, but it can no longer stall.
    void arrived() { m_arriving = false; }
    // The frame was handled or dropped; a share that waited waits no more.
    void giveBack()
    {
        m_wanted = 0;
        release();
    }

private:
    friend class FrameRoom;

    void release()
    {
        m_arriving = false;
        if (!m_room || m_held == 0)
            return;
        m_room->m_held -= m_held;
        m_held = 0;
        m_room->wake();
    }

    std::shared_ptr<FrameRoom> m_room;
    quint64 m_id = 0;
    qint64 m_held = 0;
    qint64 m_wanted = 0;    // size of the frame waiting for room
    quint64 m_ticket = 0;   // order of the waits
    bool m_arriving = false;
    qint64 m_since = 0;     // the last byte of a held frame, or the start of a wait
    Resume m_resume;
    Expired m_expired;
};

int FrameRoom::waiting() const
{
    return int(std::count_if(m_shares.begin(), m_shares.end(), [](const FrameRoomShare *s) { return s->waiting(); }));
}

inline FrameRoomShare *FrameRoom::find(quint64 id) const
{
    for (FrameRoomShare *share : m_shares) {
        if (share->m_id == id)
            return share;
    }
    return nullptr;
}

void FrameRoom::arm()
{
    qint64 earliest = -1;
    for (const FrameRoomShare *share : m_shares) {
        qint64 due = -1;
        if (share->m_arriving)
            due = share->m_since + m_stallLimitMs;
        else if (share->m_wanted > 0)
            due = share->m_since + m_waitLimitMs;
        if (due >= 0 && (earliest < 0 || due < earliest))
            earliest = due;
    }
    if (earliest < 0) {
        m_watch.stop();
        return;
    }
    m_watch.start(int(qBound<qint64>(0, earliest - now(), m_waitLimitMs + m_stallLimitMs)));
}

// Waiters are resumed from the event loop, never inside the pass of the connection that gave
// room back.
void FrameRoom::wake()
{
    if (m_wakeQueued)
        return;
    m_wakeQueued = true;
    QMetaObject::invokeMethod(&m_watch, [this] { resumeWaiting(); }, Qt::QueuedConnection);
}

void FrameRoom::resumeWaiting()
{
    m_wakeQueued = false;
    const std::shared_ptr<FrameRoom> self = shared_from_this();
    std::vector<FrameRoomShare *> waiters;
    for (FrameRoomShare *share : m_shares) {
        if (share->m_wanted > 0)
            waiters.push_back(share);
    }
    std::sort(waiters.begin(), waiters.end(),
              [](const FrameRoomShare *a, const FrameRoomShare *b) { return a->m_ticket < b->m_ticket; });
    std::vector<quint64> ids;
    for (const FrameRoomShare *share : waiters)
        ids.push_back(share->m_id);
    // First come, first served among those that fit; a resumed share takes its room at once.
    for (quint64 id : ids) {
        FrameRoomShare *share = find(id);
        if (share && share->m_wanted > 0 && m_held + share->m_wanted <= m_capacity && share->m_resume)
            share->m_resume();
    }
    keepUntilIdle(self);
}

void FrameRoom::expire()
{
    const std::shared_ptr<FrameRoom> self = shared_from_this();
    const qint64 at = now();
    std::vector<std::pair<quint64, FrameRoomShare::Expiry>> due;
    for (const FrameRoomShare *share : m_shares) {
        if (share->m_arriving && at - share->m_since >= m_stallLimitMs)
            due.emplace_back(share->m_id, FrameRoomShare::Expiry::Stalled);
        else if (share->m_wanted > 0 && at - share->m_since >= m_waitLimitMs)
            due.emplace_back(share->m_id, FrameRoomShare::Expiry::WaitedTooLong);
    }
    for (const auto &entry : due) {
        FrameRoomShare *share = find(entry.first);
        if (!share)
            continue;
        share->giveBack();
        if (share->m_expired)
            share->m_expired(entry.second);
    }
    arm();
    keepUntilIdle(self);
}
