#pragma once

#include <functional>

class CrashDump;

// The crash path of the main thread: a fatal signal (on an alternate stack) or an uncaught
// exception writes CorvaneSystemTrayIcon.dmp into the working folder, logs "crashed", ends the
// updater and ends the program with exit code -3. Faults of other threads take the system's
// default way; a fatal signal sent from outside counts as a crash of the program.
class CrashGuard final
{
public:
    static constexpr int kExitCode = -3;
    static constexpr const char* kDumpFile = "CorvaneSystemTrayIcon.dmp";
    static constexpr const char* kUpdaterName = "CorvaneClient.exe";

    // Installs the guard for the calling thread; call once, on the main thread.
    static void install(CrashDump& dump);
    static void install();

    // Runs body under the guard and returns its result.
    static int run(const std::function<int()>& body);
};

// Ends the first of this user's processes whose executable name ends with "CorvaneClient.exe"
// (letter case kept), one in this program's folder before any other; true when one was found
// and ended.
bool killClientProcesses();
// The same without allocating, for a signal handler.
bool killClientProcessesRaw() noexcept;
