#pragma once
// Real work that a play or a download waits on (packing, an upload, a download, unpacking), and
// the steady pace at which its progress is reported: one step a tick at most, never ahead of
// what the work has done.

#include "session_global.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class SESSION_EXPORT SceneWork
{
public:
    enum class Status { Running, Done, Failed };

    virtual ~SceneWork() = default;
    // 0 to 100; 100 only once the work is done.
    virtual int progress() const = 0;
    virtual Status status() const = 0;
    virtual QString error() const = 0;
};

// Runs a blocking job on a thread of its own. The job reports percentages through its argument,
// which answers false once the work is cancelled; the destructor cancels and waits for the thread.
class SESSION_EXPORT ThreadWork final : public SceneWork
{
public:
    using Job = std::function<bool(const std::function<bool(int percent)>& report, QString& error)>;

    explicit ThreadWork(Job job);
    ~ThreadWork() override;
    ThreadWork(const ThreadWork&) = delete;
    ThreadWork& operator=(const ThreadWork&) = delete;

    int progress() const override;
    Status status() const override;
    QString error() const override;

private:
    std::atomic<int> m_progress{0};
    std::atomic<Status> m_status{Status::Running};
    std::atomic<bool> m_cancelled{false};
    mutable std::mutex m_mutex; // m_error
    QString m_error;
    std::thread m_thread;
};

// One phase of work reported at a steady pace. Without work (nothing real to wait for) the phase
// only counts its steps.
class SESSION_EXPORT PacedPhase final
{
public:
    enum class Tick {
        Report, // a new value to report: shown()
        Wait,   // nothing new yet
        Done,   // 100 was reported and the work is done
        Failed, // the work failed: error()
    };

    explicit PacedPhase(std::unique_ptr<SceneWork> work = nullptr);

    Tick tick(int step);
    int shown() const { return m_shown; }
    QString error() const;

private:
    std::unique_ptr<SceneWork> m_work;
    int m_shown = -1; // nothing reported yet
};
