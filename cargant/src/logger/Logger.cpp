/*
 * Writes the leveled log lines. Open picks this run's file under <dir>/log and records the echo
 * choice. WriteLine prefixes each line with its level and local time, echoes it to standard output
 * when asked, and appends it to the file. One mutex guards the descriptor, the flags and the path,
 * so lines from several threads do not interleave.
 */
#include "logger/Logger.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>

#include "utils/FileUtils.h"
#include "utils/TimeText.h"

namespace logger {

namespace {
std::mutex g_mutex;
int g_fd = -1;
bool g_echo = false;
bool g_opened = false;
std::string g_path;

// 0, or why the write failed.
int writeAll(int fd, const std::string &text) { return fileutils::WriteAll(fd, text.data(), text.size()); }
} // namespace

void Open(const std::string &programDir, bool echo)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_echo = echo;
    g_opened = true;
    const std::string dir = programDir + "/log";
    if (!fileutils::FileOrDirExists(dir)) {
        if (::Error err = fileutils::MakePath(dir))
            writeAll(STDOUT_FILENO, "Log dir create error: " + err.message() + "\n");
    }
    const std::time_t now = std::time(nullptr);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // The nanosecond count gives two runs started in the same second different file names.
    const std::string name = "TLMTR_(" + timetext::Local(now, "%Y-%m-%d %H-%M-%S") + ")_(" + std::to_string(ns) + ").log";
    g_path = dir + "/" + name;
    g_fd = ::open(g_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (g_fd < 0) {
        writeAll(STDOUT_FILENO, "Log file open error: open " + g_path + ": " + fileutils::SystemError(errno) + "\n");
        // The path is cleared so FilePath reports that no file was opened.
        g_path.clear();
    }
}

std::string FilePath()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_path;
}

void WriteLine(const char *prefix, const std::string &operands)
{
    // The line is formatted before the lock is taken, so only the writes are serialized. For
    // example, Info("a", 3) yields "INFO    ", then the time, then " a 3" and a newline.
    const std::string line =
        std::string(prefix) + timetext::Local(std::time(nullptr), "%Y/%m/%d %H:%M:%S") + " " + operands + "\n";
    std::lock_guard<std::mutex> lock(g_mutex);
    if (const int err = g_echo ? writeAll(STDOUT_FILENO, line) : 0)
        writeAll(STDOUT_FILENO, "Log error: " + fileutils::SystemError(err) + "\n");
    if (g_fd < 0) {
        // Before Open (unit tests) nothing is reported; after a failed Open every line says so.
        if (g_opened)
            writeAll(STDOUT_FILENO, "Log error: no log file\n");
        return;
    }
    if (const int err = writeAll(g_fd, line))
        writeAll(STDOUT_FILENO, "Log error: " + fileutils::SystemError(err) + "\n");
}

} // namespace logger
