#pragma once
// Stands in for the debugger output line of the original platform (OutputDebugString).
// Linux has no debugger channel: lines go to standard error unless a sink is installed.

#include <string>

namespace corvane_platform {

// Where diagnostic lines for an attached developer go.
class DebugOutput
{
public:
    virtual ~DebugOutput() = default;
    // line is written as given; callers end it with "\n" themselves.
    virtual void write(const std::string& line) = 0;
};

// Writes each line to standard error in one write call, so lines of threads do not mix.
class StderrDebugOutput final : public DebugOutput
{
public:
    void write(const std::string& line) override;
};

// The process-wide sink (standard error until another is installed).
DebugOutput& debugOutput();
// Installs sink (not owned; null restores standard error). Returns the previous one.
DebugOutput* setDebugOutput(DebugOutput* sink);

// Shorthand for debugOutput().write(line).
void writeDebugLine(const std::string& line);

} // namespace corvane_platform
