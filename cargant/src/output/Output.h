#pragma once
// The caller's protocol on standard output: progress lines while a job runs and the result line,
// the process-wide progress counters behind them, and the program's three error values.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "utils/Error.h"

const Error &ProgramError();
const Error &NetworkError();
const Error &FileIOError();

namespace output {

// A queue of byte counts with fixed room; senders wait while it is full.
class ByteCountQueue final {
public:
    explicit ByteCountQueue(size_t room) : m_room(room) {}
    void Push(int64_t count);
    int64_t Pop();

private:
    const size_t m_room;
    std::mutex m_mutex;
    std::condition_variable m_notFull;
    std::condition_variable m_notEmpty;
    std::deque<int64_t> m_items;
};

struct Snapshot {
    int64_t totalBytes = 0;
    int64_t completedBytes = 0;
    int totalFileCount = 0;
    int completedFileCount = 0;
};

std::string CalcSpeed(int64_t bytes, int64_t timeInvMs);
int Percentage(int64_t completed, int64_t total);
std::string ProgressLine(const Snapshot &s, const std::string &speed);
std::string ResultLine(bool result, const Error &err);

// The counters and the two line makers. Time and the line sink are injected, so the rules
// (a line per 2 s of arriving counts, an idle line per quiet 10 s) can be checked exactly.
class ProgressMonitor final {
public:
    using Sink = std::function<void(const std::string &)>;
    explicit ProgressMonitor(Sink sink) : m_sink(std::move(sink)) {}

    void SetTotalTransBytes(int64_t size);
    void SetTotalUploadFileCnt(int cnt);
    void AddUploadedOne();
    Snapshot Take();

    // The printer's step for one count taken off the queue at nowMs.
    void OnCount(int64_t count, int64_t nowMs);
    // The idle monitor's step at each 10 s tick.
    void OnIdleTick();

private:
    void progressOutput(const Snapshot &s, const std::string &speed);

    Sink m_sink;
    std::mutex m_mutex;
    Snapshot m_counters;
    bool m_hasOutput = false;
    int64_t m_lastTime = 0;
    int64_t m_windowBytes = 0;
};

// Starts the printer and idle monitor tasks writing to standard output; they live until the process ends.
void Start();
void SetTotalTransBytes(int64_t size);
void SetTotalUploadFileCnt(int cnt);
void AddUploadedOne();
void AddUploadedBytes(int64_t size);
// Prints the result line three times, a second apart, starting a second after the call.
void ResultOutput(bool result, const Error &err);
// One line on standard output with a single write.
void WriteStdout(const std::string &line);

} // namespace output
