#pragma once
// What connections whose owner could not be named may set off, all of them together: once an
// interval at most. A request within the interval is carried out once at its end, so that none
// is lost, whoever sent it, and a flood costs one action an interval. Header-only, so that both
// local servers keep it without linking each other.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QtGlobal>

#include <functional>
#include <limits>
#include <utility>

class PacedAction final
{
public:
    using Action = std::function<void()>;

    explicit PacedAction(Action action, int intervalMs = 1000) : m_action(std::move(action)), m_intervalMs(intervalMs)
    {
        m_clock.start();
        m_due.setSingleShot(true);
        // A coarse timer may fire a little early.
        m_due.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_due, &QTimer::timeout, &m_due, [this] { request(); });
    }
    Q_DISABLE_COPY(PacedAction)

    // Carries the action out now when the interval since it last ran is over, else once at the
    // interval's end, together with every other request until then.
    void request()
    {
        const qint64 waitNs = m_ranAt < 0 ? 0 : m_ranAt + m_intervalMs * kNsPerMs - m_clock.nsecsElapsed();
        if (waitNs > 0) {
            if (!m_due.isActive())
                m_due.start(int(qMin<qint64>((waitNs + kNsPerMs - 1) / kNsPerMs, std::numeric_limits<int>::max())));
            return;
        }
        m_due.stop();
        // Set first, so that a receiver that runs an event loop sees the interval begun, and
        // again once the action is done: whoever receives it sees none closer than the interval.
        m_ranAt = m_clock.nsecsElapsed();
        if (m_action)
            m_action();
        m_ranAt = m_clock.nsecsElapsed();
    }

    // Whether a request waits for the end of the interval.
    bool due() const { return m_due.isActive(); }

private:
    static constexpr qint64 kNsPerMs = 1000 * 1000;

    const Action m_action;
    const qint64 m_intervalMs;
    QElapsedTimer m_clock;
    qint64 m_ranAt = -1;
    QTimer m_due;
};
