#pragma once
// Plays a submitted scene through its road on timers: packing, upload, then the service's
// phases up to done, reporting each step as the account session reports real ones. Packing and
// upload wait on real work when they are given some, and are only counted otherwise.

#include "SceneWork.h"
#include "SessionState.h"
#include "session_global.h"
#include "taskMessage.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QTimer;

class SESSION_EXPORT TaskPlayer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TaskPlayer)

public:
    explicit TaskPlayer(QObject* parent = nullptr);
    ~TaskPlayer() override;

    // Each makes the phase's work when the phase begins; none, or one that gives none: counted.
    struct Works
    {
        std::function<std::unique_ptr<SceneWork>()> packing;
        std::function<std::unique_ptr<SceneWork>()> upload;
    };

    void setTiming(const SessionTiming& timing);

    // From packing on; task.taskId names the play.
    void play(const taskMessage& task, qint64 fileSize, const Works& works = Works());
    // From the upload on, for an interrupted upload taken up again.
    void resumeUpload(const taskMessage& task, qint64 fileSize, const Works& works = Works());
    // Stops a play that is still packing or uploading; true when one was stopped.
    bool cancelTransfer(const QString& taskId);
    void stop(const QString& taskId);
    void stopAll();
    bool isPlaying(const QString& taskId) const;

signals:
    void zipStep(const QString& taskId, const QString& maxName, qlonglong curTime, int state, int progress);
    void uploadStep(const QString& taskId, qlonglong fileSize, qlonglong createTime, int state, int progress);
    void taskStep(const taskMessage& task);
    // Packing or upload failed; its failure report has gone out and the play ends.
    void transferFailed(const QString& taskId, const QString& error);
    void playEnded(const QString& taskId);

private:
    struct Play;
    void start(const taskMessage& task, qint64 fileSize, int phase, const Works& works);
    static std::unique_ptr<PacedPhase> pace(const std::function<std::unique_ptr<SceneWork>()>& make);
    void advance(const QString& taskId);
    void end(const QString& taskId);

    SessionTiming m_timing;
    QHash<QString, std::shared_ptr<Play>> m_plays;
};
