#pragma once
// Keeps a line that a peer can provoke at will from filling the log: a burst passes, then one
// line per interval; the lines held back are counted so the log still says how many there were.

#include "tovalink_global.h"

#include <QtGlobal>

#include <functional>

class TOVALINK_EXPORT LogThrottle final
{
public:
    // Milliseconds from any fixed point; a steady clock unless a test hands in its own.
    using Clock = std::function<qint64()>;

    LogThrottle(int burst, qint64 intervalMs, Clock clock = Clock());

    // True when a line may be written now; otherwise the line counts as held back.
    bool allow();
    // The lines held back since the last call, which starts the count anew.
    qint64 takeHeldBack();

private:
    int m_burst;
    qint64 m_intervalMs;
    Clock m_clock;
    int m_tokens;
    qint64 m_refilledAt;
    qint64 m_heldBack = 0;
};
