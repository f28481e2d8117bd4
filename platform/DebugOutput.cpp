/*
 * Sends diagnostic lines to standard error, or to a sink installed through an atomic pointer that
 * debugOutput reads on every call, so a sink swapped in by setDebugOutput applies to the next
 * line.
 */
#include "DebugOutput.h"

#include <atomic>
#include <cerrno>

#include <unistd.h>

namespace corvane_platform {

void StderrDebugOutput::write(const std::string& line)
{
    const char* data = line.data();
    size_t left = line.size();
    // A partial write moves past what went out and writes the rest; EINTR retries, and any other
    // error drops what is left of the line.
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        left -= size_t(written);
    }
}

namespace {
StderrDebugOutput stderrOutput;
std::atomic<DebugOutput*> installed{nullptr};
} // namespace

DebugOutput& debugOutput()
{
    DebugOutput* sink = installed.load();
    return sink ? *sink : stderrOutput;
}

DebugOutput* setDebugOutput(DebugOutput* sink)
{
    return installed.exchange(sink);
}

void writeDebugLine(const std::string& line)
{
    debugOutput().write(line);
}

} // namespace corvane_platform
