#include "CrashGuard.h"

#include "CrashDump.h"
#include "utils.h"

#include <glog/logging.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
const size_t kAltStackSize = 256 * 1024;
// Logging takes locks; should the fault have left one held, the program still ends this long after.
const unsigned kLogGraceSeconds = 3;

CrashDump* crashDump = nullptr;
pid_t mainThread = 0;
std::terminate_handler previousTerminate = nullptr;
std::atomic<bool> crashing{false};

pid_t currentThread()
{
    return pid_t(::syscall(SYS_gettid));
}

bool nameEndsWithUpdater(const char* name, size_t length)
{
    const size_t suffix = std::strlen(CrashGuard::kUpdaterName);
    return length >= suffix && std::memcmp(name + length - suffix, CrashGuard::kUpdaterName, suffix) == 0;
}

[[noreturn]] void endProgram()
{
    ::_exit(CrashGuard::kExitCode);
}

void onLogGraceOver(int)
{
    endProgram();
}

[[noreturn]] void finishCrash()
{
    struct sigaction grace {};
    grace.sa_handler = onLogGraceOver;
    ::sigaction(SIGALRM, &grace, nullptr);
    ::alarm(kLogGraceSeconds);
    LOG(ERROR) << "crashed";
    endProgram();
}

void onFatalSignal(int signal, siginfo_t* info, void* context)
{
    const bool fromOutside = info->si_code <= 0 && info->si_pid != ::getpid();
    if (currentThread() != mainThread && !fromOutside) {
        // Another thread's fault takes the system's default way once the handler returns.
        ::signal(signal, SIG_DFL);
        if (info->si_code <= 0)
            ::raise(signal);
        return;
    }
    if (crashing.exchange(true))
        endProgram();   // a fault inside the crash path itself
    CrashReport report;
    report.signal = signal;
    report.code = info->si_code;
    report.address = info->si_addr;
    report.context = context;
    // The dump and the updater before the log line: logging takes locks the fault may hold.
    crashDump->write(CrashGuard::kDumpFile, report);
    killClientProcessesRaw();
    finishCrash();
}

void onTerminate()
{
    if (currentThread() != mainThread || crashing.exchange(true)) {
        if (previousTerminate)
            previousTerminate();
        std::abort();
    }
    const char* reason = "unknown exception";
    static char what[512];
    try {
        if (std::exception_ptr current = std::current_exception())
            std::rethrow_exception(current);
        reason = "terminate called without an exception";
    } catch (const std::exception& e) {
        std::strncpy(what, e.what(), sizeof what - 1);
        reason = what;
    } catch (...) {
    }
    CrashReport report;
    report.reason = reason;
    crashDump->write(CrashGuard::kDumpFile, report);
    try {
        killClientProcesses();
    } catch (...) {
        killClientProcessesRaw();
    }
    finishCrash();
}

// Reads /proc/<pid>/exe, or the first argument of a process whose link we may not read, into
// name; the base name only. Fixed buffers, no allocation.
size_t executableName(const char* pid, char* name, size_t capacity)
{
    char path[64] = "/proc/";
    std::strncat(path, pid, 32);
    const size_t base = std::strlen(path);
    std::strcpy(path + base, "/exe");
    char target[4096];
    ssize_t n = ::readlink(path, target, sizeof target - 1);
    if (n > 0) {
        static const char deleted[] = " (deleted)";
        const size_t mark = sizeof deleted - 1;
        if (size_t(n) > mark && std::memcmp(target + n - mark, deleted, mark) == 0)
            n -= ssize_t(mark);
    } else {
        std::strcpy(path + base, "/cmdline");
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return 0;
        n = ::read(fd, target, sizeof target - 1);
        ::close(fd);
        if (n <= 0)
            return 0;
        target[n] = 0;
        n = ssize_t(std::strlen(target));
    }
    size_t start = 0;
    for (ssize_t i = 0; i < n; ++i)
        if (target[i] == '/')
            start = size_t(i) + 1;
    const size_t length = std::min(size_t(n) - start, capacity);
    std::memcpy(name, target + start, length);
    return length;
}

} // namespace

void CrashGuard::install(CrashDump& dump)
{
    crashDump = &dump;
    crashDump->prepare();
    mainThread = currentThread();

    static char* altStack = static_cast<char*>(std::malloc(kAltStackSize));
    stack_t stack{};
    stack.ss_sp = altStack;
    stack.ss_size = kAltStackSize;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : kFatalSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : kFatalSignals)
        ::sigaction(signal, &action, nullptr);
    previousTerminate = std::set_terminate(onTerminate);
}

void CrashGuard::install()
{
    install(CrashDump::system());
}

int CrashGuard::run(const std::function<int()>& body)
{
    install();
    return body();
}

bool killClientProcesses()
{
    bool ended = false;
    Utils::foreachCurrentProcesses([&](Utils::ProcessEntry* entry) {
        const std::string name = QString::fromStdWString(entry->exeFile).toStdString();
        if (!nameEndsWithUpdater(name.data(), name.size()))
            return true;
        ended = Utils::terminateProcess(entry->processId);
        return false;
    });
    return ended;
}

bool killClientProcessesRaw() noexcept
{
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return false;
    // The walk of the utility library goes by ascending id and takes the first match: so does this.
    long first = 0;
    const long self = ::getpid();
    alignas(8) static char entries[16384];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, proc, entries, sizeof entries);
        if (n <= 0)
            break;
        for (long offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + offset);
            offset += entry->d_reclen;
            long pid = 0;
            const char* c = entry->d_name;
            for (; *c >= '0' && *c <= '9' && pid < (1L << 30); ++c)
                pid = pid * 10 + (*c - '0');
            if (*c || pid <= 0 || pid == self || (first && pid > first))
                continue;
            char name[256];
            const size_t length = executableName(entry->d_name, name, sizeof name);
            if (nameEndsWithUpdater(name, length))
                first = pid;
        }
    }
    ::close(proc);
    return first > 0 && ::kill(pid_t(first), SIGKILL) == 0;
}
