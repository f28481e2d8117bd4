#include "CrashGuard.h"

#include "CrashDump.h"
#include "utils.h"

#include <glog/logging.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// "/proc/<pid>/<leaf>" into file; pid is a run of digits. Returns where the leaf starts.
size_t procFile(char (&file)[64], const char* pid, const char* leaf)
{
    size_t n = 0;
    for (const char* p = "/proc/"; *p; ++p)
        file[n++] = *p;
    for (; *pid && n < 40; ++pid)
        file[n++] = *pid;
    const size_t base = n;
    for (; *leaf && n < sizeof file - 1; ++leaf)
        file[n++] = *leaf;
    file[n] = 0;
    return base;
}

// Reads the executable of process pid (/proc/<pid>/exe, or the first argument of a process whose
// link we may not read) into path; its length, 0 when unknown. Fixed buffers, no allocation.
size_t executablePath(const char* pid, char* path, size_t capacity)
{
    char proc[64];
    const size_t base = procFile(proc, pid, "/exe");
    ssize_t n = ::readlink(proc, path, capacity - 1);
    if (n > 0) {
        static const char deleted[] = " (deleted)";
        const size_t mark = sizeof deleted - 1;
        if (size_t(n) > mark && std::memcmp(path + n - mark, deleted, mark) == 0)
            n -= ssize_t(mark);
        return size_t(n);
    }
    std::strcpy(proc + base, "/cmdline");
    const int fd = ::open(proc, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    n = ::read(fd, path, capacity - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    path[n] = 0;
    return std::strlen(path);
}

// The real user id of process pid from the "Uid:" line of its status; -1 when unknown.
long processUserId(const char* pid)
{
    char proc[64];
    procFile(proc, pid, "/status");
    const int fd = ::open(proc, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The line comes early, well within this.
    char status[2048];
    const ssize_t n = ::read(fd, status, sizeof status - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    status[n] = 0;
    const char* line = std::strstr(status, "\nUid:");
    if (!line)
        return -1;
    const char* c = line + 5;
    while (*c == ' ' || *c == '\t')
        ++c;
    if (*c < '0' || *c > '9')
        return -1;
    long id = 0;
    for (; *c >= '0' && *c <= '9' && id < (1L << 32); ++c)
        id = id * 10 + (*c - '0');
    return id;
}

// The length of the folder part of path (up to its last "/"), or -1 when it has none.
long folderLength(const char* path, size_t length)
{
    for (size_t i = length; i > 0; --i)
        if (path[i - 1] == '/')
            return long(i - 1);
    return -1;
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
    std::wstring programDir;
    if (!Utils::getSelfModuleDir(programDir))
        programDir.clear();
    bool ended = false;
    Utils::userProcessWalk(QString::fromStdWString(programDir))([&](Utils::ProcessEntry* entry) {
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
    // Only this user's updater, the one in this program's folder before any other; among equals
    // the lowest id, as the walk of the utility library does.
    static char self[4096];
    const ssize_t selfLength = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const long programDir = selfLength > 0 ? folderLength(self, size_t(selfLength)) : -1;
    const long user = long(::getuid());

    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return false;
    long inFolder = 0;
    long elsewhere = 0;
    const long selfId = ::getpid();
    alignas(8) static char entries[16384];
    static char path[4096];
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
            if (*c || pid <= 0 || pid == selfId || (inFolder && pid > inFolder))
                continue;
            const size_t length = executablePath(entry->d_name, path, sizeof path);
            const long folder = folderLength(path, length);
            const size_t nameStart = size_t(folder + 1);
            if (!nameEndsWithUpdater(path + nameStart, length - nameStart) || processUserId(entry->d_name) != user)
                continue;
            const bool ours = programDir >= 0 && folder == programDir && std::memcmp(path, self, size_t(folder)) == 0;
            long& first = ours ? inFolder : elsewhere;
            if (!first || pid < first)
                first = pid;
        }
    }
    ::close(proc);
    const long target = inFolder ? inFolder : elsewhere;
    return target > 0 && ::kill(pid_t(target), SIGKILL) == 0;
}
