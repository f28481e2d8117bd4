// Stands in for the end-of-session notice Windows sends a windowed program at log-off.
// On Linux the session and service managers send SIGTERM (a terminal SIGINT or SIGHUP) instead.
#pragma once


#include <functional>
#include <memory>

class QSocketNotifier;

class SessionEnd
{
public:
    virtual ~SessionEnd() = default;

    // Calls onEnd on the calling thread, from its event loop, each time the session is ending;
    // false when the notice cannot be watched.
    virtual bool watch(std::function<void()> onEnd) = 0;
};

// SIGTERM, SIGINT and SIGHUP, handed from the signal handler to the event loop through a socket
// pair. One watcher per process; the previous handlers come back when it goes.
class SignalSessionEnd final : public SessionEnd
{
public:
    SignalSessionEnd();
    ~SignalSessionEnd() override;
    SignalSessionEnd(const SignalSessionEnd&) = delete;
    SignalSessionEnd& operator=(const SignalSessionEnd&) = delete;

    bool watch(std::function<void()> onEnd) override;

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// Test double: end() delivers the notice; refuses to watch when told to fail.
class SessionEndDouble final : public SessionEnd
{
public:
    void setFailing(bool failing) { m_failing = failing; }
    bool watch(std::function<void()> onEnd) override;
    void end();

private:
    std::function<void()> m_onEnd;
    bool m_failing = false;
};
