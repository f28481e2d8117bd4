#pragma once
// Faults that reach the top of a task: logged as "Crash:" with the stack, never the end of the process
// when they happen on a worker thread.
#include <functional>
#include <string>

#include "utils/Error.h"

namespace crash {

// Writes ERROR "Crash:" with the reason, then the calling thread's stack.
void Log(const std::string &reason);
// Runs fn; an exception it lets out is logged and answered with ProgramError.
Error Guarded(const std::function<Error()> &fn);

} // namespace crash
