/*
 * Works as a token bucket: it starts with burst tokens, each allowed line spends one, one comes
 * back per elapsed interval up to burst, and refused lines are counted until takeHeldBack()
 * collects them.
 */
#include "logthrottle.h"

#include <QElapsedTimer>

#include <memory>

// Burst and interval are raised to at least 1, so a zero interval never divides.
LogThrottle::LogThrottle(int burst, qint64 intervalMs, Clock clock)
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

bool LogThrottle::allow()
{
    const qint64 now = m_clock();
    const qint64 earned = (now - m_refilledAt) / m_intervalMs;
    if (earned > 0) {
        m_tokens = int(qMin<qint64>(m_burst, m_tokens + earned));
        // With interval 1000, m_refilledAt 0 and now 2500, two tokens are earned and m_refilledAt
        // becomes 2000, so the 500 ms remainder still counts. Once the bucket is full it resets to
        // now, so time spent full banks nothing.
        m_refilledAt = m_tokens == m_burst ? now : m_refilledAt + earned * m_intervalMs;
    }
    if (m_tokens > 0) {
        --m_tokens;
        return true;
    }
    ++m_heldBack;
    return false;
}

qint64 LogThrottle::takeHeldBack()
{
    const qint64 count = m_heldBack;
    m_heldBack = 0;
    return count;
}
