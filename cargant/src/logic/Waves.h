#pragma once
// The batch modes' worker scheme: the first file alone, then nine at a time, stopping at a failure.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "logic/RecordParser.h"
#include "utils/Error.h"

// The failure a batch's workers record and the starting loop reads, under one mutex.
class SharedError final {
public:
    void Set(const Error &e)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_err = e;
    }
    Error Get()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_err;
    }

private:
    std::mutex m_mutex;
    Error m_err;
};

class WaitGroup final {
public:
    void Add();
    void Done();
    void Wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_zero;
    int m_count = 0;
};

// For each file of the record, in order, start(bucket name, file, wg) starts one worker that signals wg
// when it ends. After the first start, and after every ninth one and the last, waits for the started
// workers; after every start, returns at once when failed() says a failure was recorded (workers still
// running are not waited for).
void RunInWaves(const RecordParser &record,
                const std::function<void(const std::string &bucketName, const FileInfo &file,
                                         const std::shared_ptr<WaitGroup> &wg)> &start,
                const std::function<bool()> &failed);
