/*
 * Implements the protocol on standard output. The three error values are function-local statics. A
 * bounded queue carries byte counts from transfer threads to a printer thread, and a monitor holds
 * the counters. Start launches the printer, which pops each count and passes it to OnCount with
 * the current time. It also launches an idle thread that calls OnIdleTick every 10 s. The monitor
 * and the queue are created on first use and never destroyed, so the detached threads can still
 * use them while the process exits.
 */
#include "output/Output.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "utils/FileUtils.h"
#include "utils/TimeText.h"

const Error &ProgramError()
{
    static const Error e("程序出现异常, 请联系客服处理");
    return e;
}

const Error &NetworkError()
{
    static const Error e("网络错误, 请检查网络设置");
    return e;
}

const Error &FileIOError()
{
    static const Error e("文件读取失败，请重新尝试上传，如本地有加密软件，请联系客服处理");
    return e;
}

namespace output {

void ByteCountQueue::Push(int64_t count)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Blocks a transfer thread while the queue is full (30 counts for the process queue), so a
    // slow printer slows the transfers instead of letting counts grow without limit.
    m_notFull.wait(lock, [this] { return m_items.size() < m_room; });
    m_items.push_back(count);
    m_notEmpty.notify_one();
}

int64_t ByteCountQueue::Pop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_notEmpty.wait(lock, [this] { return !m_items.empty(); });
    const int64_t v = m_items.front();
    m_items.pop_front();
    m_notFull.notify_one();
    return v;
}

std::string CalcSpeed(int64_t bytes, int64_t timeInvMs)
{
    // Example: 3145728 bytes over 2000 ms give 3072 / 2000 * 1000 = 1536 K/s. That is above 1024,
    // so the result is "1.50M/s".
    double speed = static_cast<double>(bytes) / 1024 / static_cast<double>(timeInvMs) * 1000;
    const char *unit = "K/s";
    if (speed > 1024) {
        speed /= 1024;
        unit = "M/s";
    }
    if (speed > 1024) {
        speed /= 1024;
        unit = "G/s";
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f%s", speed, unit);
    return buf;
}

int Percentage(int64_t completed, int64_t total)
{
    if (total == 0)
        return 0;
    // Truncates toward zero: 2 of 3 bytes gives 66. A zero total gives 0 instead of dividing by
    // zero.
    return static_cast<int>(static_cast<double>(completed) / static_cast<double>(total) * 100);
}

std::string ProgressLine(const Snapshot &s, const std::string &speed)
{
    return "{\"type\":\"progress\", \"progress\":\"" + std::to_string(Percentage(s.completedBytes, s.totalBytes)) +
           "\", \"file_progress\": \"" + std::to_string(s.completedFileCount) + "/" +
           std::to_string(s.totalFileCount) + "\", \"size\": \"" + std::to_string(s.totalBytes) +
           "\", \"speed\": \"" + speed + "\"}";
}

std::string ResultLine(bool result, const Error &err)
{
    return std::string("{\"type\": \"result\", \"value\": \"") + (result ? "success" : "failed") +
           "\", \"msg\": \"" + err.text() + "\"}";
}

void ProgressMonitor::SetTotalTransBytes(int64_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_counters.totalBytes = size;
}

void ProgressMonitor::SetTotalUploadFileCnt(int cnt)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_counters.totalFileCount = cnt;
}

void ProgressMonitor::AddUploadedOne()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_counters.completedFileCount;
}

Snapshot ProgressMonitor::Take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counters;
}

void ProgressMonitor::progressOutput(const Snapshot &s, const std::string &speed) { m_sink(ProgressLine(s, speed)); }

void ProgressMonitor::OnCount(int64_t count, int64_t nowMs)
{
    // The completed bytes are updated under the lock on every count. The clock and window fields
    // are touched only by the printer thread.
    Snapshot s;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_counters.completedBytes += count;
        s = m_counters;
    }
    // The first count only starts the clock; its bytes never enter a speed window.
    if (m_lastTime == 0) {
        m_lastTime = nowMs;
        return;
    }
    m_windowBytes += count;
    // Example: the first count at 1000 ms only starts the clock. Counts of 100 bytes at 1500 ms
    // and 200 bytes at 3000 ms then give one line at 3000 ms with 300 bytes over 2000 ms.
    if (nowMs - m_lastTime < 2000)
        return;
    progressOutput(s, CalcSpeed(m_windowBytes, nowMs - m_lastTime));
    m_lastTime = nowMs;
    m_windowBytes = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Marks that a line was printed, so the next idle tick stays silent.
    m_hasOutput = true;
}

void ProgressMonitor::OnIdleTick()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A zero-speed line appears only when no count line was printed since the previous tick. The
    // flag is cleared either way.
    if (!m_hasOutput)
        progressOutput(m_counters, "0.00M/s");
    m_hasOutput = false;
}

namespace {
ProgressMonitor &monitor()
{
    static ProgressMonitor *m = new ProgressMonitor(WriteStdout); // lives until the process ends
    return *m;
}

ByteCountQueue &networkBytes()
{
    static ByteCountQueue *q = new ByteCountQueue(30);
    return *q;
}
} // namespace

void WriteStdout(const std::string &line)
{
    // The newline is joined to the line before the single write, so a line and its newline are
    // never split.
    const std::string text = line + "\n";
    fileutils::WriteAll(STDOUT_FILENO, text.data(), text.size());
}

void Start()
{
    std::thread([] {
        std::thread([] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(10));
                monitor().OnIdleTick();
            }
        }).detach();
        for (;;) {
            const int64_t count = networkBytes().Pop();
            monitor().OnCount(count, timetext::NowMs());
        }
    }).detach();
}

void SetTotalTransBytes(int64_t size) { monitor().SetTotalTransBytes(size); }
void SetTotalUploadFileCnt(int cnt) { monitor().SetTotalUploadFileCnt(cnt); }
void AddUploadedOne() { monitor().AddUploadedOne(); }
// Bytes go through the queue, so completedBytes changes only on the printer thread and in the
// order the counts arrive.
void AddUploadedBytes(int64_t size) { networkBytes().Push(size); }

void ResultOutput(bool result, const Error &err)
{
    // Sleeps before each write, so the first line appears one second after the call.
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        WriteStdout(ResultLine(result, err));
    }
}

} // namespace output
