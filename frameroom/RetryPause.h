#pragma once
// The pauses before a local server tries again what failed for want of a descriptor or memory:
// accepting a connection, or asking the kernel who owns one. Such a failure is a spell that
// passes, so it is tried again; the pause grows while it lasts, so that trying costs nothing.

#include <QObject>
#include <QTimer>
#include <QtGlobal>

#include <cerrno>
#include <utility>

struct RetryPause
{
    static constexpr int kFirstMs = 100;
    static constexpr int kLongestMs = 3200;

    // The pause after one of `pauseMs` (0: none yet) has not been enough.
    static int after(int pauseMs) { return pauseMs <= 0 ? kFirstMs : qMin(kLongestMs, 2 * pauseMs); }

    // Whether a call failed only for want of a descriptor, memory or buffers: it may work later.
    static bool shortOfResources(int errorNumber)
    {
        return errorNumber == EMFILE || errorNumber == ENFILE || errorNumber == ENOBUFS || errorNumber == ENOMEM;
    }
};

// One thing tried again after pauses that grow while it keeps failing.
class Retry final
{
public:
    // Whether a try is armed and has yet to run.
    bool armed() const { return m_armed; }

    // Arms one try of `again` after the next pause, run while `context` lives; `again` calls
    // fired() first. True at the first failure in a row, the one worth a line in the log.
    template<typename Again>
    bool arm(QObject *context, Again again)
    {
        const bool first = m_pauseMs == 0;
        m_pauseMs = RetryPause::after(m_pauseMs);
        m_armed = true;
        QTimer::singleShot(m_pauseMs, context, std::move(again));
        return first;
    }
    void fired() { m_armed = false; }

private:
    int m_pauseMs = 0;
    bool m_armed = false;
};
