/*
 * Turns the termination signals into a callback on the event loop: the handler writes one byte to
 * one end of a socket pair, and a QSocketNotifier on the other end reads it and calls onEnd.
 * g_writeEnd, claimed by compare-and-swap, lets one watcher per process own the signals. The
 * destructor puts back the saved handlers, releases g_writeEnd and closes both ends.
 */
#include "SessionEnd.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
std::atomic<int> g_writeEnd{-1};

void onSignal(int)
{
    // The handler only loads an atomic and calls write, both usable inside a signal handler.
    const int fd = g_writeEnd.load();
    if (fd >= 0) {
        const char c = 1;
        (void)!::write(fd, &c, 1);
    }
}

} // namespace

struct SignalSessionEnd::Context
{
    int fds[2] = {-1, -1};
    // previous[i] holds the handler that kSignals[i] had before watch.
    struct sigaction previous[3] {};
    bool installed = false;
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void()> onEnd;
};

SignalSessionEnd::SignalSessionEnd() : m_context(std::make_unique<Context>()) {}

SignalSessionEnd::~SignalSessionEnd()
{
    if (m_context->installed) {
        for (int i = 0; i < 3; ++i)
            sigaction(kSignals[i], &m_context->previous[i], nullptr);
        g_writeEnd.store(-1);
    }
    m_context->notifier.reset();
    for (int fd : m_context->fds)
        if (fd >= 0)
            ::close(fd);
}

bool SignalSessionEnd::watch(std::function<void()> onEnd)
{
    Context& c = *m_context;
    c.onEnd = std::move(onEnd);
    // A second watch only replaces the callback.
    if (c.installed)
        return true;
    int expected = -1;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, c.fds) != 0)
        return false;
    if (!g_writeEnd.compare_exchange_strong(expected, c.fds[0]))
        return false; // another watcher owns the signals
    c.notifier = std::make_unique<QSocketNotifier>(c.fds[1], QSocketNotifier::Read);
    QObject::connect(c.notifier.get(), &QSocketNotifier::activated, [&c] {
        char buffer[16];
        (void)!::read(c.fds[1], buffer, sizeof buffer);
        if (c.onEnd)
            c.onEnd();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls the signal interrupts resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        sigaction(kSignals[i], &action, &c.previous[i]);
    c.installed = true;
    return true;
}

bool SessionEndDouble::watch(std::function<void()> onEnd)
{
    if (m_failing)
        return false;
    m_onEnd = std::move(onEnd);
    return true;
}

void SessionEndDouble::end()
{
    if (m_onEnd)
        m_onEnd();
}
