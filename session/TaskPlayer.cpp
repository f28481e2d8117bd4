/*
 * Plays a task through a timed imitation of its life: packing, upload, then the service states up
 * to Finished, emitting a step signal on each timer tick. Each task id has one Play in m_plays
 * holding its own copy of the task, its phase, the paced work of packing or upload and a QTimer
 * whose timeout calls advance for that id. Starting a task ends any play under the same id first.
 * end is the single exit: it removes the play, stops its timer, drops the paced work and emits
 * playEnded.
 */
#include "TaskPlayer.h"

#include <QTimer>

#include <algorithm>

namespace {

enum Phase { PhasePacking, PhaseUpload, PhaseService };

// The service's phases after the upload; rendering lasts several steps.
const int serviceStates[] = {TaskState::DispatchStarted, TaskState::PreparingEnvironment,
                             TaskState::CheckingFiles, TaskState::UnpackingFiles,
                             TaskState::Rendering, TaskState::RenderedSaving,
                             TaskState::ReturningResults, TaskState::Finished};
// Eight states; a play ends once serviceIndex reaches this count.
const int serviceStateCount = int(sizeof(serviceStates) / sizeof(serviceStates[0]));

} // namespace

struct TaskPlayer::Play
{
    taskMessage task;
    qint64 fileSize = 0;
    int phase = PhasePacking;
    Works works;
    // Null once the service phase begins.
    std::unique_ptr<PacedPhase> paced; // packing or upload
    int serviceIndex = 0;
    int renderTicks = 0;
    QTimer* timer = nullptr;
};

TaskPlayer::TaskPlayer(QObject* parent) : QObject(parent) {}

TaskPlayer::~TaskPlayer() = default;

void TaskPlayer::setTiming(const SessionTiming& timing)
{
    m_timing = timing;
}

void TaskPlayer::play(const taskMessage& task, qint64 fileSize, const Works& works)
{
    start(task, fileSize, PhasePacking, works);
}

void TaskPlayer::resumeUpload(const taskMessage& task, qint64 fileSize, const Works& works)
{
    start(task, fileSize, PhaseUpload, works);
}

std::unique_ptr<PacedPhase> TaskPlayer::pace(const std::function<std::unique_ptr<SceneWork>()>& make)
{
    // An empty factory hands null work to PacedPhase.
    return std::make_unique<PacedPhase>(make ? make() : nullptr);
}

bool TaskPlayer::cancelTransfer(const QString& taskId)
{
    const auto it = m_plays.constFind(taskId);
    // Only packing or upload can be cancelled; in the service phase it returns false and play goes
    // on.
    if (it == m_plays.constEnd() || (*it)->phase == PhaseService)
        return false;
    end(taskId);
    return true;
}

void TaskPlayer::stop(const QString& taskId)
{
    end(taskId);
}

void TaskPlayer::stopAll()
{
    // keys() is a copy, so end removing entries cannot disturb the loop.
    for (const QString& id : m_plays.keys())
        end(id);
}

bool TaskPlayer::isPlaying(const QString& taskId) const
{
    return m_plays.contains(taskId);
}

void TaskPlayer::start(const taskMessage& task, qint64 fileSize, int phase, const Works& works)
{
    const QString id = QString::fromStdString(task.taskId);
    end(id);
    auto play = std::make_shared<Play>();
    play->task = task;
    play->fileSize = fileSize;
    play->phase = phase;
    play->works = works;
    play->paced = pace(phase == PhasePacking ? works.packing : works.upload);
    play->timer = new QTimer(this);
    // Intervals are read when a phase starts, so setTiming affects running plays only from their
    // next phase.
    play->timer->setInterval(phase == PhasePacking ? m_timing.packingStepMs : m_timing.uploadStepMs);
    // Captures the id, not the play, so a tick arriving after end finds nothing and returns.
    connect(play->timer, &QTimer::timeout, this, [this, id] { advance(id); });
    m_plays.insert(id, play);
    play->timer->start();
}

void TaskPlayer::advance(const QString& id)
{
    // The local shared_ptr keeps the play alive if a slot calls stop during one of the emits
    // below.
    const std::shared_ptr<Play> play = m_plays.value(id);
    if (!play)
        return;
    taskMessage& task = play->task;
    const QString name = QString::fromStdString(task.taskName);

    if (play->phase == PhasePacking || play->phase == PhaseUpload) {
        const bool packing = play->phase == PhasePacking;
        const PacedPhase::Tick tick = play->paced->tick(m_timing.progressStep);
        if (tick == PacedPhase::Tick::Wait)
            return;
        if (tick == PacedPhase::Tick::Failed) {
            const QString error = play->paced->error();
            if (packing)
                emit zipStep(id, name, task.createTime, TaskState::PackingFailed, std::max(0, play->paced->shown()));
            else
                emit uploadStep(id, play->fileSize, task.createTime, TaskState::UploadFailed, -100);
            emit transferFailed(id, error);
            end(id);
            return;
        }
        if (tick == PacedPhase::Tick::Report) {
            if (packing)
                emit zipStep(id, name, task.createTime, TaskState::Packing, play->paced->shown());
            else
                emit uploadStep(id, play->fileSize, task.createTime, TaskState::Uploading, play->paced->shown());
            return;
        }
        // The phase's closing report, then the next phase.
        if (packing) {
            emit zipStep(id, name, task.createTime, TaskState::PackedWaitingUpload, 100);
            play->phase = PhaseUpload;
            play->paced = pace(play->works.upload);
            play->timer->setInterval(m_timing.uploadStepMs);
        } else {
            emit uploadStep(id, play->fileSize, task.createTime, TaskState::Uploaded, 100);
            play->phase = PhaseService;
            play->paced.reset();
            play->timer->setInterval(m_timing.renderStepMs);
        }
        return;
    }

    const int state = serviceStates[play->serviceIndex];
    task.state = state;
    if (state == TaskState::Rendering) {
        ++play->renderTicks;
        // Each render tick adds 420 seconds and 0.85 × threads × scale / 8 charge, e.g. 8 threads
        // at scale 1 add 0.85; 0 threads count as 1.
        task.renderSeconds += 60 * 7;
        task.currentCharge += 0.85f * float(std::max(1, task.threadCount)) * std::max(0.1f, task.threadScale) / 8.0f;
        // serviceIndex stays put until enough ticks: with progressStep 20, ticks 1 to 4 emit
        // Rendering and return, tick 5 reaches 100 and moves on.
        if (play->renderTicks * m_timing.progressStep < 100) {
            emit taskStep(task);
            return;
        }
    }
    if (state == TaskState::Finished) {
        // Charge is split evenly: 4.25 over two results gives 2.125 each, and realCost is 90% of
        // it.
        task.costBalance = task.currentCharge;
        task.realCost = task.currentCharge * 0.9f;
        for (auto& [key, entry] : task.results) {
            entry.price = task.currentCharge / float(std::max<size_t>(1, task.results.size()));
            entry.paidPrice = entry.price;
        }
    }
    ++play->serviceIndex;
    emit taskStep(task);
    // The Finished report goes out before the play ends.
    if (play->serviceIndex >= serviceStateCount)
        end(id);
}

void TaskPlayer::end(const QString& id)
{
    // take removes the play, so a second end for the same id does nothing.
    const std::shared_ptr<Play> play = m_plays.take(id);
    if (!play)
        return;
    play->timer->stop();
    // deleteLater, because end can run inside this timer's own timeout through advance.
    play->timer->deleteLater();
    play->paced.reset(); // stops the work under way
    emit playEnded(id);
}
