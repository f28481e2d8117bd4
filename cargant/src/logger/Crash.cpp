/*
 * Logs faults that escape a task as an ERROR "Crash:" line followed by the calling thread's stack.
 * Guarded turns any exception thrown by a function into ProgramError after logging it.
 */
#include "logger/Crash.h"

#include <cstdlib>
#include <exception>
#include <execinfo.h>

#include "logger/Logger.h"
#include "output/Output.h"

namespace crash {

namespace {
std::string stackTrace()
{
    void *frames[64];
    const int n = ::backtrace(frames, 64);
    std::string out;
    char **symbols = ::backtrace_symbols(frames, n);
    // If backtrace_symbols returns null, the trace is empty.
    for (int i = 0; symbols && i < n; ++i)
        out += std::string(symbols[i]) + "\n";
    std::free(symbols);
    return out;
}
} // namespace

void Log(const std::string &reason)
{
    logger::Error("Crash:", reason);
    logger::Error(stackTrace());
}

Error Guarded(const std::function<Error()> &fn)
{
    try {
        return fn();
    } catch (const std::exception &e) {
        Log(e.what());
    } catch (...) {
        Log("unknown exception");
    }
    return ProgramError();
}

} // namespace crash
