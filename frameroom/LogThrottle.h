#pragma once
// Keeps a line that a peer can provoke at will from filling the log: a burst passes, then one
// line per interval; the lines held back are counted so the log still says how many there were.
// Header-only, so that both local servers keep it without linking each other.

#include <QElapsedTimer>
#include <QtGlobal>

#include <functional>
#include <memory>

class LogThrottle final
{
public:
    // Milliseconds from any fixed point; a steady clock unless a test hands in its own.
    using Clock = std::function<qint64()>;

    LogThrottle(int burst, qint64 intervalMs, Clock clock = Clock())
        : m_burst(qMax(1, burst)), m_intervalMs(qMax<qint64>(1, intervalMs)), m_clock(std::move(clock)),
          m_tokens(m_burst)
    {
        if (!m_clock) {
            auto timer = std::make_shared<QElapsedTimer>();
            timer->start();
            m_clock = [timer] { return timer->elapsed(); };
        }
        m_refilledAt = m_clock();
    }

    // True when a line may be written now; otherwise the line counts as held back.
    bool allow()
    {
        refill();
        if (m_tokens > 0) {
            --m_tokens;
            return true;
        }
        ++m_heldBack;
        return false;
    }

    // The lines held back since the last call, which starts the count anew.
    qint64 takeHeldBack()
    {
        const qint64 count = m_heldBack;
        m_heldBack = 0;
        return count;
    }

    // Milliseconds until a line may pass; 0 when one may now.
    qint64 msUntilNext()
    {
        refill();
        return m_tokens > 0 ? 0 : qMax<qint64>(1, m_refilledAt + m_intervalMs - m_clock());
    }

private:
    void refill()
    {
        const qint64 now = m_clock();
        const qint64 earned = (now - m_refilledAt) / m_intervalMs;
        if (earned > 0) {
            m_tokens = int(qMin<qint64>(m_burst, m_tokens + earned));
            m_refilledAt = m_tokens == m_burst ? now : m_refilledAt + earned * m_intervalMs;
        }
    }

    int m_burst;
    qint64 m_intervalMs;
    Clock m_clock;
    int m_tokens;
    qint64 m_refilledAt;
    qint64 m_heldBack = 0;
};
