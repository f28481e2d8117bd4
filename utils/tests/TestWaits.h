#pragma once
// Waits and timer checks that hold on a loaded machine. A wait ends on its event and is only
// capped; a clock started before the action that starts a timer is read after the timer has
// run, so it reads late, never early.

#include <QAbstractAnimation>
#include <QElapsedTimer>
#include <QString>
#include <QTest>
#include <QThread>

#include <chrono>
#include <functional>

namespace testwaits {

// Caps a wait for an event; it never slows a passing test.
constexpr int kHangCapMs = 60000;
constexpr std::chrono::milliseconds kHangCap{kHangCapMs};

// Whether every animation below owner has ended, so what it moves or fades is at its end value.
inline bool animationsStopped(const QObject* owner)
{
    for (const QAbstractAnimation* animation : owner->findChildren<QAbstractAnimation*>())
        if (animation->state() != QAbstractAnimation::Stopped)
            return false;
    return true;
}

// Handles everything already on its way to the GUI thread: window system events, posted events
// and queued calls. Nothing is waited for, so it cannot end early on a loaded machine.
inline void handlePending()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

// The earliest a timer of ms may run: Qt's timers are coarse by default, and a coarse timer of
// 20 ms and more may fire up to 5 % early.
constexpr int earliest(int ms)
{
    return ms >= 20 ? ms * 95 / 100 : ms;
}

// Refuses twice, 800 ms apart, each refusal starting a single-shot timer of timerMs that clears
// what it showed. The first timer must clear it: not before its time, and before the second's.
// No events are handled between the two refusals, so the first timer cannot run in between.
// Empty when it holds, else what was seen.
inline QString firstTimerClears(const std::function<void()>& refuse, const std::function<bool()>& cleared,
                                int timerMs = 1000)
{
    QElapsedTimer clock;
    clock.start();
    refuse();
    QThread::msleep(800);
    const qint64 second = clock.elapsed();
    refuse();
    if (cleared())
        return QStringLiteral("cleared right after the second refusal");
    if (!QTest::qWaitFor(cleared, kHangCapMs))
        return QStringLiteral("never cleared");
    const qint64 at = clock.elapsed();
    if (at < earliest(timerMs) || at >= second + earliest(timerMs))
        return QStringLiteral("cleared %1 ms after the first refusal, the second came after %2 ms").arg(at).arg(second);
    return QString();
}

} // namespace testwaits
