/*
 * A count kept under a mutex and a condition variable lets the wave loop wait for its workers. The
 * loop calls Add before each start, each worker calls Done, and Wait blocks until the count is
 * zero. When no worker is outstanding, Wait returns at once.
 */
#include "logic/Waves.h"

void WaitGroup::Add()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count;
}

void WaitGroup::Done()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_count == 0)
        m_zero.notify_all();
}

void WaitGroup::Wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_zero.wait(lock, [this] { return m_count == 0; });
}

void RunInWaves(const RecordParser &record,
                const std::function<void(const std::string &, const FileInfo &, const std::shared_ptr<WaitGroup> &)> &start,
                const std::function<bool()> &failed)
{
    auto wg = std::make_shared<WaitGroup>();
    for (size_t idx = 0; idx < record.Files.size(); ++idx) {
        const FileInfo &f = record.Files[idx];
        // A file whose bucket index is missing from the table is started with an empty bucket
        // name.
        const auto bucket = record.Buckets.find(f.Bucket);
        wg->Add();
        start(bucket == record.Buckets.end() ? std::string() : bucket->second, f, wg);
        // For 12 files the loop waits after indexes 0, 9 and 11, which is after 1, then 9, then 2
        // workers.
        if (idx % 9 == 0 || idx + 1 == record.Files.size())
            wg->Wait();
        if (failed())
            return;
    }
}
