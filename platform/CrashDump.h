// Stands in for the Windows minidump writer that the crash guard calls on a fault.
// On Linux a text dump of our own: signal, fault address, registers and a backtrace, never memory.
#pragma once

// What is known of a crash when the dump is written. Plain data, so that a signal handler can fill it.
struct CrashReport
{
    int signal = 0;                  // 0: an uncaught exception
    int code = 0;                    // si_code of the signal
    const void* address = nullptr;   // fault address of the signal
    const void* context = nullptr;   // the handler's ucontext_t, or null
    const char* reason = nullptr;    // text of an uncaught exception, or null
};

class CrashDump
{
public:
    virtual ~CrashDump() = default;
    // Loads what write() needs, so that nothing is loaded or allocated after a fault.
    virtual void prepare() noexcept {}
    // Replaces the file at path by a dump readable by its owner only. Async-signal-safe.
    virtual bool write(const char* path, const CrashReport& report) noexcept = 0;

    static CrashDump& system();
};

class LinuxCrashDump final : public CrashDump
{
public:
    void prepare() noexcept override;
    bool write(const char* path, const CrashReport& report) noexcept override;
};

// For tests: counts the dumps asked for, and writes none while failing.
class CrashDumpDouble final : public CrashDump
{
public:
    void setFailing(bool failing) { m_failing = failing; }
    int writes() const { return m_writes; }
    int lastSignal() const { return m_lastSignal; }

    bool write(const char* path, const CrashReport& report) noexcept override;

private:
    bool m_failing = false;
    int m_writes = 0;
    int m_lastSignal = -1;
};
