#pragma once
// A log of lines that peers can provoke at will: they pass by the throttle's rule (LogThrottle.h),
// and what was held back is said in a line of its own, once a second at most: before the next
// line that passes, or by itself as soon as a line may pass, so that the count reaches the log
// even once the peers have gone quiet. Header-only, so that both local servers keep it without
// linking each other.

#include "LogThrottle.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <functional>
#include <limits>
#include <memory>
#include <utility>

// How often the local servers write the lines that peers not known to be the owner's can provoke:
// a burst, then four a second at most, which keeps a crowd's cost to the log to a few kilobytes a
// second. Tests change it.
struct PeerLogRule
{
    int burst = 100;
    qint64 intervalMs = 250;
};

class ThrottledLog final
{
public:
    // Writes the line that says what was held back.
    using Sink = std::function<void(const QString &line)>;
    // That line, for `heldBack` lines held back since it was last said.
    using HeldBackLine = std::function<QString(qint64 heldBack)>;

    // How far apart the lines that say what was held back come at least, so that a crowd kept at
    // bay does not have one said before each line it is let through.
    static constexpr qint64 kHeldBackEveryMs = 1000;

    ThrottledLog(int burst, qint64 intervalMs, Sink sink, HeldBackLine heldBackLine,
                 LogThrottle::Clock clock = LogThrottle::Clock())
        : m_sink(std::move(sink)), m_heldBackLine(std::move(heldBackLine)), m_clock(steady(std::move(clock))),
          m_throttle(burst, intervalMs, m_clock)
    {
        m_summary.setSingleShot(true);
        QObject::connect(&m_summary, &QTimer::timeout, &m_summary, [this] { summarise(); });
    }
    Q_DISABLE_COPY(ThrottledLog)

    // Whether the caller may write its line now; the line about what was held back goes first when
    // it is due. Otherwise the line counts as held back.
    bool allow()
    {
        if (!m_throttle.allow()) {
            armSummary();
            return false;
        }
        // Otherwise the timer armed when the first of them was held back says it.
        if (msUntilSummary() == 0)
            writeHeldBack();
        return true;
    }

    // Starts anew with a whole burst; what was held back is said at once.
    void restart(int burst, qint64 intervalMs)
    {
        writeHeldBack();
        m_saidAt = -1;
        m_throttle = LogThrottle(burst, intervalMs, m_clock);
    }

private:
    static LogThrottle::Clock steady(LogThrottle::Clock clock)
    {
        if (clock)
            return clock;
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        return [timer] { return timer->elapsed(); };
    }

    qint64 msUntilSummary() const
    {
        return m_saidAt < 0 ? 0 : qMax<qint64>(0, m_saidAt + kHeldBackEveryMs - m_clock());
    }
    void summarise()
    {
        // Asking the throttle while it still holds lines back would count the summary among them.
        if (m_throttle.msUntilNext() > 0 || msUntilSummary() > 0) { // a timer may fire a little early
            armSummary();
            return;
        }
        m_throttle.allow();
        writeHeldBack();
    }
    void armSummary()
    {
        if (m_summary.isActive())
            return;
        const qint64 wait = qMax(m_throttle.msUntilNext(), msUntilSummary());
        m_summary.start(int(qMin<qint64>(wait, std::numeric_limits<int>::max())));
    }
    void writeHeldBack()
    {
        m_summary.stop();
        const qint64 heldBack = m_throttle.takeHeldBack();
        if (heldBack > 0 && m_sink && m_heldBackLine) {
            m_saidAt = m_clock();
            m_sink(m_heldBackLine(heldBack));
        }
    }

    const Sink m_sink;
    const HeldBackLine m_heldBackLine;
    const LogThrottle::Clock m_clock;
    LogThrottle m_throttle;
    qint64 m_saidAt = -1; // when what was held back was last said
    QTimer m_summary;     // says what was held back once it may
};
