/*
 * ThreadWork runs a job on a std::thread of its own and publishes progress, status and error to
 * other threads through atomics and a mutex. PacedPhase reads any SceneWork on each tick and moves
 * its shown value toward the real progress by at most one step per tick. The owner calls tick from
 * a single thread. ThreadWork's destructor cancels the job and joins the thread before the object
 * goes.
 */
#include "SceneWork.h"

#include <algorithm>

ThreadWork::ThreadWork(Job job)
{
    // The thread starts inside the constructor and captures this; the join in the destructor keeps
    // this valid while the thread runs.
    m_thread = std::thread([this, job = std::move(job)] {
        QString error;
        const auto report = [this](int percent) {
            // 100 waits for the job's own end: a tool may print it before it has finished.
            m_progress = std::clamp(percent, 0, 99);
            return !m_cancelled.load();
        };
        // A cancellation fails the work even when the job itself returns true.
        const bool ok = job(report, error) && !m_cancelled.load();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A cancelled job that set no message of its own gets "cancelled"; a successful one
            // clears the error.
            m_error = ok ? QString() : (error.isEmpty() && m_cancelled ? QStringLiteral("cancelled") : error);
        }
        // The error is stored before the status, and 100 before Done, so a reader that sees Done
        // or Failed also sees the final values.
        if (ok)
            m_progress = 100;
        m_status = ok ? Status::Done : Status::Failed;
    });
}

ThreadWork::~ThreadWork()
{
    m_cancelled = true;
    if (m_thread.joinable())
        m_thread.join();
}

int ThreadWork::progress() const
{
    return m_progress;
}

SceneWork::Status ThreadWork::status() const
{
    return m_status;
}

QString ThreadWork::error() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

PacedPhase::PacedPhase(std::unique_ptr<SceneWork> work) : m_work(std::move(work)) {}

PacedPhase::Tick PacedPhase::tick(int step)
{
    // Without work the phase counts as Done at once, so it simply climbs by step to 100.
    const SceneWork::Status status = m_work ? m_work->status() : SceneWork::Status::Done;
    if (status == SceneWork::Status::Failed)
        return Tick::Failed;
    // The first tick always reports 0, even when the work is already further along.
    if (m_shown < 0) {
        m_shown = 0;
        return Tick::Report;
    }
    // After 100 the phase waits on the work's status, so Done always comes on a later tick than
    // the 100 report.
    if (m_shown == 100)
        return status == SceneWork::Status::Done ? Tick::Done : Tick::Wait;
    const int real = m_work ? m_work->progress() : 100;
    // Example: shown 40, step 20, real 55 gives 55; with real 30 nothing moves and the tick
    // answers Wait. max(1, step) keeps a zero step from stalling.
    const int next = std::min({m_shown + std::max(1, step), 100, real});
    if (next <= m_shown)
        return Tick::Wait;
    m_shown = next;
    return Tick::Report;
}

QString PacedPhase::error() const
{
    return m_work ? m_work->error() : QString();
}
