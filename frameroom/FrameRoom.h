#pragma once
// The room a local server's connections share for frames too large for their own read-ahead,
// held for a frame's payload from its header until it has been handled. Frames get room in the
// order their headers came: one that does not fit, or that comes while others wait, waits its
// turn. A frame that stops arriving, or arrives slower than a minimum pace, gives its room back;
// nothing waits without end. Header-only, so that both local servers keep it without linking
// each other.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

// The rules of the room. The defaults are the servers' own; tests and benchmarks shorten them.
struct FrameRoomLimits
{
    // Two frames of the largest size either server accepts.
    qint64 capacity = 128 * 1024 * 1024;
    // A frame holding room that receives no byte for this long gives it back.
    int stallLimitMs = 30000;
    // A frame that gets no room in this long is given up.
    int waitLimitMs = 60000;
    // Once a frame has held room for the stall limit, it must have received this much for each
    // further second, so that a peer trickling a byte now and then gives the room back like a
    // silent one. A local sender moves gigabytes a second.
    qint64 minBytesPerSecond = 1024 * 1024;
};

class FrameRoomShare;

class FrameRoom final : public std::enable_shared_from_this<FrameRoom>
{
public:
    // Payloads up to this size are read ahead by their connection and take no room.
    static constexpr qint64 kReadAhead = 64 * 1024;

    // Nanoseconds from any fixed point, so that no limit is reached a fraction of a millisecond
    // early; a steady clock unless a test hands in its own.
    using Clock = std::function<qint64()>;

    static std::shared_ptr<FrameRoom> create(const FrameRoomLimits &limits = FrameRoomLimits(), Clock clock = Clock())
    {
        if (!clock) {
            auto timer = std::make_shared<QElapsedTimer>();
            timer->start();
            clock = [timer] { return timer->nsecsElapsed(); };
        }
        return std::shared_ptr<FrameRoom>(new FrameRoom(limits, std::move(clock)));
    }
    Q_DISABLE_COPY(FrameRoom)

    qint64 held() const { return m_held; }
    inline int waiting() const;

    const FrameRoomLimits &limits() const { return m_limits; }
    // Applies to the frames holding or waiting already.
    inline void setLimits(const FrameRoomLimits &limits);
    // Ends what has reached its limit by now, in the order the limits were reached. The room's
    // timer calls it when the earliest is due; a test that turns its own clock, after each turn.
    inline void expireDue();

private:
    friend class FrameRoomShare;

    FrameRoom(const FrameRoomLimits &limits, Clock clock) : m_clock(std::move(clock))
    {
        m_watch.setSingleShot(true);
        QObject::connect(&m_watch, &QTimer::timeout, &m_watch, [this] { expireDue(); });
        setLimits(limits);
    }

    qint64 now() const { return m_clock(); }
    FrameRoomShare *find(quint64 id) const;
    inline FrameRoomShare *firstWaiter() const;
    inline void grant();
    inline void arm();
    inline void wake();
    inline void resumeWaiting();
    // A callback may have dropped every other owner of the room. It then goes from the event
    // loop, once the timer that called is done with it, and not inside that timer's own call.
    static void keepUntilIdle(std::shared_ptr<FrameRoom> &&self)
    {
        if (self.use_count() == 1 && QCoreApplication::instance())
            QMetaObject::invokeMethod(QCoreApplication::instance(), [room = std::move(self)] {},
                                      Qt::QueuedConnection);
    }

    FrameRoomLimits m_limits;
    qint64 m_held = 0;
    std::vector<FrameRoomShare *> m_shares;
    quint64 m_nextId = 1;
    quint64 m_nextTicket = 1;
    bool m_wakeQueued = false;
    const Clock m_clock;
    QTimer m_watch; // fires at the earliest limit any frame reaches
};

// One connection's part of the room: the frame it is receiving holds room, or waits for it.
class FrameRoomShare final
{
public:
    enum class Expiry {
        Stalled,       // the frame received no byte for the stall limit; its room is given back
        TooSlow,       // the frame fell behind the minimum pace; its room is given back
        WaitedTooLong  // no room came in the wait limit; the frame no longer waits
    };
    enum class Take {
        Held,    // the room is the frame's until it is given back
        Waits,   // the frame waits for its turn; `resume` runs once it has room
        Refused  // no room can ever be had for that size; nothing changed
    };
    // `resume` runs from the event loop once the frame that waited has been given its room: the
    // connection reads on. `expired` runs when a limit is reached.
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

    // Asks room for the payload of the frame whose header just arrived. A frame that comes while
    // others wait queues behind them, even if it would fit; one that asks again keeps its place
    // and its wait's start.
    Take take(qint64 size)
    {
        if (!m_room)
            return Take::Held;
        FrameRoom &room = *m_room;
        // Nothing to hold, or more than the whole room: neither may wait, nor stall.
        if (size <= 0 || size > room.m_limits.capacity)
            return Take::Refused;
        // Room given here, or before the connection heard of it, needs no resume.
        if (size == m_held) {
            m_resumeDue = false;
            return Take::Held;
        }
        release();
        if (m_wanted > 0) {
            m_wanted = size;
            room.grant();
        } else if (room.waiting() == 0 && room.m_held + size <= room.m_limits.capacity) {
            hold(size);
        } else {
            m_wanted = size;
            m_ticket = room.m_nextTicket++;
            m_waitStart = room.now();
        }
        m_resumeDue = false;
        room.arm();
        return m_held > 0 ? Take::Held : Take::Waits;
    }
    // Bytes of the frame arrived.
    void progress(qint64 bytes)
    {
        if (!m_room || !m_arriving)
            return;
        m_lastByte = m_room->now();
        m_received += bytes;
    }
    // The frame is complete: its room stays held while it is handled, but no longer runs out.
    void arrived() { m_arriving = false; }
    // The frame was handled or dropped; a share that waited waits no more.
    void giveBack()
    {
        const bool waited = m_wanted > 0;
        m_wanted = 0;
        release();
        // A first waiter that leaves may let the ones behind it in.
        if (waited && m_room)
            m_room->grant();
    }

private:
    friend class FrameRoom;

    void hold(qint64 size)
    {
        FrameRoom &room = *m_room;
        room.m_held += size;
        m_held = size;
        m_wanted = 0;
        m_arriving = true;
        m_heldSince = m_lastByte = room.now();
        m_received = 0;
    }
    inline qint64 dueAt(Expiry &expiry) const;
    void release()
    {
        m_arriving = false;
        m_resumeDue = false;
        if (!m_room || m_held == 0)
            return;
        m_room->m_held -= m_held;
        m_held = 0;
        m_room->grant();
    }

    std::shared_ptr<FrameRoom> m_room;
    quint64 m_id = 0;
    qint64 m_held = 0;
    qint64 m_wanted = 0;   // size of the frame waiting for room
    quint64 m_ticket = 0;  // order of arrival among the waits
    qint64 m_waitStart = 0;
    bool m_resumeDue = false; // room was given while it waited; the connection is not told yet
    bool m_arriving = false;
    qint64 m_heldSince = 0;
    qint64 m_lastByte = 0;
    qint64 m_received = 0;  // bytes of the frame since it got room
    Resume m_resume;
    Expired m_expired;
};

int FrameRoom::waiting() const
{
    return int(std::count_if(m_shares.begin(), m_shares.end(), [](const FrameRoomShare *s) { return s->waiting(); }));
}

// When the frame reaches a limit, and which; -1 when none applies.
qint64 FrameRoomShare::dueAt(Expiry &expiry) const
{
    constexpr qint64 kNsPerSecond = 1000 * 1000 * 1000;
    const FrameRoomLimits &limits = m_room->m_limits;
    if (m_arriving) {
        const qint64 grace = limits.stallLimitMs * qint64(1000 * 1000);
        const qint64 stalled = m_lastByte + grace;
        // Behind the pace once the time past the grace is worth more than what came.
        const qint64 pace = limits.minBytesPerSecond;
        const qint64 worth = m_received / pace * kNsPerSecond + m_received % pace * kNsPerSecond / pace;
        const qint64 tooSlow = m_heldSince + grace + worth;
        expiry = tooSlow < stalled ? Expiry::TooSlow : Expiry::Stalled;
        return qMin(stalled, tooSlow);
    }
    if (m_wanted > 0) {
        expiry = Expiry::WaitedTooLong;
        return m_waitStart + limits.waitLimitMs * qint64(1000 * 1000);
    }
    return -1;
}

void FrameRoom::setLimits(const FrameRoomLimits &limits)
{
    m_limits.capacity = qMax<qint64>(1, limits.capacity);
    m_limits.stallLimitMs = qMax(1, limits.stallLimitMs);
    m_limits.waitLimitMs = qMax(1, limits.waitLimitMs);
    m_limits.minBytesPerSecond = qMax<qint64>(1, limits.minBytesPerSecond);
    grant();
    arm();
}

inline FrameRoomShare *FrameRoom::find(quint64 id) const
{
    for (FrameRoomShare *share : m_shares) {
        if (share->m_id == id)
            return share;
    }
    return nullptr;
}

FrameRoomShare *FrameRoom::firstWaiter() const
{
    FrameRoomShare *first = nullptr;
    for (FrameRoomShare *share : m_shares) {
        if (share->m_wanted > 0 && (!first || share->m_ticket < first->m_ticket))
            first = share;
    }
    return first;
}

// First come, first served: room goes to the first waiter as soon as it fits, and to no later
// one before it. The connections hear of it from the event loop, never inside the pass of the
// one that gave room back.
void FrameRoom::grant()
{
    bool granted = false;
    while (FrameRoomShare *first = firstWaiter()) {
        if (m_held + first->m_wanted > m_limits.capacity)
            break;
        first->hold(first->m_wanted);
        first->m_resumeDue = true;
        granted = true;
    }
    if (granted) {
        arm();
        wake();
    }
}

void FrameRoom::arm()
{
    qint64 earliest = -1;
    for (const FrameRoomShare *share : m_shares) {
        FrameRoomShare::Expiry expiry = FrameRoomShare::Expiry::Stalled;
        const qint64 at = share->dueAt(expiry);
        if (at >= 0 && (earliest < 0 || at < earliest))
            earliest = at;
    }
    if (earliest < 0) {
        m_watch.stop();
        return;
    }
    // Rounded up: a timer that fires early finds nothing due and is armed again.
    const qint64 ms = (earliest - now() + 999999) / 1000000;
    m_watch.start(int(qBound<qint64>(0, ms, std::numeric_limits<int>::max())));
}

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
    std::shared_ptr<FrameRoom> self = shared_from_this();
    std::vector<const FrameRoomShare *> granted;
    for (const FrameRoomShare *share : m_shares) {
        if (share->m_resumeDue)
            granted.push_back(share);
    }
    std::sort(granted.begin(), granted.end(),
              [](const FrameRoomShare *a, const FrameRoomShare *b) { return a->m_ticket < b->m_ticket; });
    std::vector<quint64> ids;
    for (const FrameRoomShare *share : granted)
        ids.push_back(share->m_id);
    // A callback may end any share, its own included.
    for (quint64 id : ids) {
        FrameRoomShare *share = find(id);
        if (!share || !share->m_resumeDue)
            continue;
        share->m_resumeDue = false;
        if (share->m_resume)
            share->m_resume();
    }
    keepUntilIdle(std::move(self));
}

void FrameRoom::expireDue()
{
    std::shared_ptr<FrameRoom> self = shared_from_this();
    const qint64 at = now();
    struct Reached
    {
        qint64 at;
        quint64 id;
    };
    std::vector<Reached> reached;
    for (const FrameRoomShare *share : m_shares) {
        FrameRoomShare::Expiry expiry = FrameRoomShare::Expiry::Stalled;
        const qint64 when = share->dueAt(expiry);
        if (when >= 0 && when <= at)
            reached.push_back({when, share->m_id});
    }
    // In the order the limits were reached: the room one frame gives back may reach a waiter
    // whose own limit came later.
    std::sort(reached.begin(), reached.end(), [](const Reached &a, const Reached &b) { return a.at < b.at; });
    for (const Reached &entry : reached) {
        FrameRoomShare *share = find(entry.id); // null once an earlier callback ended it
        FrameRoomShare::Expiry expiry = FrameRoomShare::Expiry::Stalled;
        const qint64 when = share ? share->dueAt(expiry) : -1;
        if (when < 0 || when > at) // or it was given room meanwhile
            continue;
        share->giveBack();
        if (share->m_expired)
            share->m_expired(expiry);
    }
    arm();
    keepUntilIdle(std::move(self));
}
