/*
 * Checks the output module: the exact JSON text of result and progress lines, how Percentage
 * truncates, how CalcSpeed picks its unit, when ProgressMonitor prints, and that ByteCountQueue
 * makes a sender wait when it is full. The Printer fixture gives the monitor a callback that
 * collects each printed line into a vector, so tests count and compare lines right after each
 * call. Monitor tests pass millisecond stamps to OnCount, so time comes only from those stamps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "output/Output.h"

namespace {

using output::ProgressMonitor;

TEST(ResultAndProgressLines, AreByteForByteTheCallersProtocol)
{
    // A success built from a default Error carries the literal msg "<nil>". Each failure carries a
    // fixed text chosen by the error's kind, and the text is compared byte for byte, spacing
    // included.
    EXPECT_EQ(output::ResultLine(true, Error()), R"({"type": "result", "value": "success", "msg": "<nil>"})");
    EXPECT_EQ(output::ResultLine(false, NetworkError()),
              R"({"type": "result", "value": "failed", "msg": "网络错误, 请检查网络设置"})");
    EXPECT_EQ(output::ResultLine(false, ProgramError()),
              R"({"type": "result", "value": "failed", "msg": "程序出现异常, 请联系客服处理"})");
    EXPECT_EQ(output::ResultLine(false, FileIOError()),
              R"({"type": "result", "value": "failed", "msg": "文件读取失败，请重新尝试上传，如本地有加密软件，请联系客服处理"})");
    output::Snapshot s;
    s.totalBytes = 3000;
    s.completedBytes = 2999;
    s.totalFileCount = 7;
    s.completedFileCount = 2;
    // 2999 of 3000 gives 99, truncated rather than rounded to 100, and size is the total, not the
    // completed bytes. The progress line has no space after its first colon, unlike the result
    // line.
    EXPECT_EQ(output::ProgressLine(s, "1.50M/s"),
              R"({"type":"progress", "progress":"99", "file_progress": "2/7", "size": "3000", "speed": "1.50M/s"})");
}

TEST(Percentage, TruncatesTowardZeroAndIsZeroWithoutTotal)
{
    struct Case {
        int64_t completed, total;
        int expected;
    };
    // Worked: 2/3 is 66.67, giving 66; 1/1000 gives 0; a zero total gives 0 even with 5 completed;
    // values near 2^40 still give 99.
    const Case cases[] = {{0, 0, 0}, {5, 0, 0}, {1, 3, 33}, {2, 3, 66}, {3, 3, 100}, {1, 1000, 0},
                          {int64_t(1) << 40, (int64_t(1) << 40) + 1, 99}};
    for (const Case &c : cases)
        EXPECT_EQ(output::Percentage(c.completed, c.total), c.expected) << c.completed << "/" << c.total;
}

TEST(CalcSpeed, PicksTheUnitWithStrictComparisons)
{
    struct Case {
        int64_t bytes, ms;
        const char *expected;
    };
    // The comparisons are strict: exactly 1 MiB in 1000 ms stays "1024.00K/s", and 11 bytes more
    // gives "1.00M/s". Exactly 1 GiB/s is "1024.00M/s". 3 MiB over 2000 ms is 1.5 MiB/s.
    const Case cases[] = {
        {512 * 1024, 1000, "512.00K/s"},
        {3 * 1024 * 1024, 2000, "1.50M/s"},
        {1024 * 1024, 1000, "1024.00K/s"},
        {1024 * 1024 + 11, 1000, "1.00M/s"},
        {int64_t(1024) * 1024 * 1024, 1000, "1024.00M/s"},
        {int64_t(3) * 1024 * 1024 * 1024, 2000, "1.50G/s"},
        {0, 2000, "0.00K/s"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(output::CalcSpeed(c.bytes, c.ms), c.expected) << c.bytes << " in " << c.ms;
}

class Printer : public ::testing::Test {
protected:
    std::vector<std::string> lines;
    ProgressMonitor monitor {[this](const std::string &l) { lines.push_back(l); }};
};

TEST_F(Printer, OneCountHoweverLargeOnlyStartsTheClock)
{
    monitor.SetTotalTransBytes(int64_t(1) << 40);
    // The first count only sets the clock at 1000, even though it completes every byte.
    monitor.OnCount(int64_t(1) << 40, 1000);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(monitor.Take().completedBytes, int64_t(1) << 40);
}

TEST_F(Printer, PrintsWhenACountArrivesTwoSecondsAfterTheClock)
{
    monitor.SetTotalTransBytes(10 * 1024 * 1024);
    monitor.SetTotalUploadFileCnt(3);
    monitor.AddUploadedOne();
    monitor.OnCount(4 * 1024 * 1024, 10000);       // starts the clock, outside every window
    monitor.OnCount(1024 * 1024, 11999);           // 1999 ms: no line
    EXPECT_TRUE(lines.empty());
    // Worked: the two counts after the clock make 3 MiB over 12000 minus 10000 ms, so the speed is
    // 1.50M/s. Progress is 4+1+2 = 7 of 10 MiB, giving 70. The file progress 1/3 comes from
    // AddUploadedOne and SetTotalUploadFileCnt.
    monitor.OnCount(2 * 1024 * 1024, 12000);       // 2000 ms: one line over the last two counts
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              R"({"type":"progress", "progress":"70", "file_progress": "1/3", "size": "10485760", "speed": "1.50M/s"})");
    // 1000 ms after the printed line, nothing is printed, so the two-second window restarts at
    // each print.
    monitor.OnCount(1024, 13000);
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(Printer, IdleLineOnlyInQuietTicks)
{
    monitor.OnIdleTick();
    ASSERT_EQ(lines.size(), 1u);
    // With nothing set, the idle line is all zeros, and its speed uses M units, unlike CalcSpeed's
    // "0.00K/s" for zero bytes.
    EXPECT_EQ(lines[0], R"({"type":"progress", "progress":"0", "file_progress": "0/0", "size": "0", "speed": "0.00M/s"})");
    monitor.OnCount(100, 1000);
    monitor.OnCount(100, 3000); // a printer line
    ASSERT_EQ(lines.size(), 2u);
    monitor.OnIdleTick(); // silent after a printer line
    EXPECT_EQ(lines.size(), 2u);
    monitor.OnIdleTick(); // speaks again in the following quiet tick
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[2], ::testing::EndsWith(R"("speed": "0.00M/s"})"));
}

TEST(ByteCountQueue, SenderWaitsWhileThirtyCountsAreQueued)
{
    output::ByteCountQueue q(30);
    for (int i = 0; i < 30; ++i)
        q.Push(i);
    std::atomic<bool> pushed {false};
    std::thread sender([&] {
        q.Push(99);
        pushed = true;
    });
    // 50 ms gives the sender time to reach Push and wait, since 30 counts fill the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(pushed);
    // Popping frees a slot and lets the sender finish. Counts come out in the order they were
    // pushed, so 99 comes last.
    EXPECT_EQ(q.Pop(), 0);
    sender.join();
    EXPECT_TRUE(pushed);
    for (int i = 1; i < 30; ++i)
        EXPECT_EQ(q.Pop(), i);
    EXPECT_EQ(q.Pop(), 99);
}

} // namespace
