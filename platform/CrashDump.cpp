/*
 * Writes a plain-text crash dump from a signal handler or an uncaught-exception path, using only
 * fixed buffers and write(2). DumpWriter formats text, decimal and fixed-width hex straight to a
 * file descriptor and keeps one sticky flag that records any failed write. LinuxCrashDump::write
 * opens a fresh owner-only file and writes, in order, a header, the signal details, the registers
 * taken from the handler's ucontext and a backtrace. Call prepare() before any fault so that
 * backtrace() has already loaded its unwinder. CrashDumpDouble writes nothing; it only counts
 * calls and returns the outcome it was set to.
 */
#include "CrashDump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Everything below runs inside a signal handler: fixed buffers and write(2) only.
class DumpWriter
{
public:
    // m_ok starts true, and only put() clears it.
    explicit DumpWriter(int fd) : m_fd(fd) {}

    DumpWriter& text(const char* s)
    {
        if (s)
            put(s, std::strlen(s));
        return *this;
    }
    // Digits are produced least significant first and then reversed into out, so -305 becomes
    // "503-" and then "-305"; 24 bytes hold the 20 digits of the largest magnitude plus the sign.
    DumpWriter& decimal(long long value)
    {
        char digits[24];
        int n = 0;
        // Negating in unsigned arithmetic keeps LLONG_MIN from overflowing, because its magnitude
        // does not fit in long long.
        unsigned long long v = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value;
        // The do/while still emits one digit for zero, so 0 prints as "0".
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        if (value < 0)
            digits[n++] = '-';
        char out[24];
        for (int i = 0; i < n; ++i)
            out[i] = digits[n - 1 - i];
        put(out, size_t(n));
        return *this;
    }
    // Always 18 characters: "0x" and then 16 zero-padded nibbles with the most significant nibble
    // at out[2], so 0x2a prints as 0x000000000000002a; there is no terminator because put() gets
    // sizeof out.
    DumpWriter& hex(unsigned long long value)
    {
        char out[18] = {'0', 'x'};
        for (int i = 0; i < 16; ++i)
            out[17 - i] = "0123456789abcdef"[(value >> (4 * i)) & 0xf];
        put(out, sizeof out);
        return *this;
    }
    DumpWriter& field(const char* name, unsigned long long value)
    {
        return text("  ").text(name).text(" ").hex(value).text("\n");
    }
    bool ok() const { return m_ok; }

private:
    // Loops because write may accept only part of the bytes, and retries on EINTR; on any other
    // error or a zero-byte write it marks the writer failed and drops the rest of this piece,
    // though later calls still try.
    void put(const char* data, size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_ok = false;
                return;
            }
            data += n;
            size -= size_t(n);
        }
    }

    int m_fd;
    bool m_ok = true;
};

const char* signalName(int signal)
{
    switch (signal) {
    // The report uses signal 0 for an uncaught exception.
    case 0: return "uncaught exception";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    // Signals not listed here get a generic name, and write() prints the number beside it.
    default: return "signal";
    }
}

void writeRegisters(DumpWriter& out, const void* context)
{
    // With no context, as for an exception, the registers section is left out entirely.
    if (!context)
        return;
    out.text("registers:\n");
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    // The static table builds nothing at fault time, and its order sets the order of the dump.
    static const struct { const char* name; int index; } regs[] = {
        {"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
        {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
        {"r9", REG_R9}, {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
        {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO},
    };
    for (const auto& r : regs)
        out.field(r.name, static_cast<unsigned long long>(uc->uc_mcontext.gregs[r.index]));
#elif defined(__aarch64__)
    for (int i = 0; i < 31; ++i) {
        // Two-digit names, x00 through x30.
        char name[4] = {'x', char('0' + i / 10), char('0' + i % 10), 0};
        out.field(name, uc->uc_mcontext.regs[i]);
    }
    out.field("sp", uc->uc_mcontext.sp);
    out.field("pc", uc->uc_mcontext.pc);
    out.field("pstate", uc->uc_mcontext.pstate);
#else
    (void)uc;
    out.text("  (not recorded on this processor)\n");
#endif
}

// Returns the program counter at the fault, or null when there is no context or the processor is
// not handled; write() uses null to skip the extra leading frame.
const void* faultingInstruction(const void* context)
{
    if (!context)
        return nullptr;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return nullptr;
#endif
}

} // namespace

CrashDump& CrashDump::system()
{
    static LinuxCrashDump dump;
    return dump;
}

void LinuxCrashDump::prepare() noexcept
{
    // The first backtrace() loads the unwinder, which allocates: do it while that is still safe.
    void* frames[4];
    ::backtrace(frames, 4);
}

// Returns true only if open, every DumpWriter write and close all succeed; out.ok() does not track
// what backtrace_symbols_fd writes.
bool LinuxCrashDump::write(const char* path, const CrashReport& report) noexcept
{
    // Recreated rather than truncated, so a dump left by someone else never keeps its mode.
    ::unlink(path);
    // O_EXCL with O_NOFOLLOW makes open fail if anything, including a symlink, is back at path
    // after the unlink, and then nothing is written.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);

    DumpWriter out(fd);
    // Zero-initialised, so a failed clock_gettime prints time 0.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    out.text("crash dump 1\n");
    out.text("pid: ").decimal(::getpid()).text("\n");
    out.text("time: ").decimal(now.tv_sec).text("\n");
    out.text("signal: ").decimal(report.signal).text(" ").text(signalName(report.signal)).text("\n");
    if (report.signal != 0) {
        out.text("code: ").decimal(report.code).text("\n");
        out.text("address: ").hex(reinterpret_cast<unsigned long long>(report.address)).text("\n");
    }
    if (report.reason)
        out.text("reason: ").text(report.reason).text("\n");
    writeRegisters(out, report.context);

    out.text("backtrace:\n");
    // The faulting instruction is written first as its own frame, because the unwound stack below
    // starts from inside this handler.
    if (const void* pc = faultingInstruction(report.context)) {
        void* frame = const_cast<void*>(pc);
        ::backtrace_symbols_fd(&frame, 1, fd);
    }
    void* frames[128];
    // At most 128 frames are taken, counted from the innermost.
    const int depth = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, depth, fd);
    out.text("end\n");
    // Read before close, so that a close failure and a write failure both yield false.
    const bool written = out.ok();
    return ::close(fd) == 0 && written;
}

bool CrashDumpDouble::write(const char*, const CrashReport& report) noexcept
{
    // Every call is counted, even while failing, and the path is ignored.
    ++m_writes;
    m_lastSignal = report.signal;
    return !m_failing;
}
