/*
 * Moves one result download through up to three phases, driven by a QTimer: an optional prepare
 * work, an HTTP download into archivePath, and a checked unpack into outDir on a ThreadWork
 * thread. Each tick asks the current PacedPhase for its next step. A report becomes a downloadStep
 * or unpackStep signal, and Done starts the next phase. A failure or the final unpack step calls
 * finish, which stops the timer and emits ended. The PacedPhase owns the running work, so
 * replacing or resetting it destroys that work.
 */
#include "ResultDownload.h"

#include "utils.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <algorithm>

namespace {

// A download through the HTTP class into a file of its own.
class HttpWork final : public SceneWork
{
public:
    // Any old file at the path is removed before opening. If the file cannot be opened, the work
    // is Failed from the start and no request is sent.
    HttpWork(const QUrl& url, const QString& path) : m_file(path)
    {
        QFile::remove(path);
        if (!m_file.open(QIODevice::WriteOnly)) {
            m_status = Status::Failed;
            m_error = QStringLiteral("cannot write %1: %2").arg(path, m_file.errorString());
            return;
        }
        // Progress is capped at 99 while bytes arrive; only a successful result sets 100, which
        // keeps SceneWork's rule that 100 means done. Without a known total the value stays where
        // it was.
        QObject::connect(&m_http, &NetworkUtil::downloadProgress, [this](qlonglong done, qlonglong total) {
            if (total > 0)
                m_progress = int(std::clamp<qlonglong>(done * 100 / total, 0, 99));
        });
        // Code 0 means success. Any other code fails the work and keeps the last progress. The
        // file is closed first, so the archive is complete on disk before Done can be seen.
        QObject::connect(&m_http, &NetworkUtil::downloadResult, [this](int code, const QString& text) {
            m_file.close();
            m_status = code == 0 ? Status::Done : Status::Failed;
            m_progress = code == 0 ? 100 : m_progress;
            m_error = code == 0 ? QString() : QStringLiteral("download failed (%1): %2").arg(code).arg(text);
        });
        m_http.setDownloadRetryPolicy(2, std::chrono::milliseconds(200), std::chrono::seconds(30));
        m_http.httpDownloadFile(url, &m_file);
    }

    // Only a download that is still running is cancelled; a finished or failed one has nothing
    // left to stop.
    ~HttpWork() override
    {
        if (m_status == Status::Running)
            m_http.cancelTask();
    }

    int progress() const override { return m_progress; }
    Status status() const override { return m_status; }
    QString error() const override { return m_error; }

private:
    NetworkUtil m_http;
    QFile m_file;
    int m_progress = 0;
    Status m_status = Status::Running;
    QString m_error;
};

} // namespace

// With a prepare work the first phase is Prepare, the default of m_phase; without one the download
// starts at once. The timer starts in both cases, so the first report comes one interval later.
ResultDownload::ResultDownload(const QString& orderNo, Plan plan, int stepMs, int progressStep, QObject* parent)
    : QObject(parent), m_orderNo(orderNo), m_plan(std::move(plan)), m_step(progressStep), m_timer(new QTimer(this))
{
    m_timer->setInterval(stepMs);
    connect(m_timer, &QTimer::timeout, this, &ResultDownload::tick);
    if (m_plan.prepare)
        m_paced = std::make_unique<PacedPhase>(std::move(m_plan.prepare));
    else
        startPhase(Phase::Download);
    m_timer->start();
}

ResultDownload::~ResultDownload()
{
    m_paced.reset(); // a thread still unpacking ends before its file goes
    // The downloaded archive is removed whatever the outcome, including when the download ended
    // early.
    QFile::remove(m_plan.archivePath);
}

void ResultDownload::startPhase(Phase phase)
{
    m_phase = phase;
    if (phase == Phase::Download) {
        m_paced = std::make_unique<PacedPhase>(std::make_unique<HttpWork>(m_plan.url, m_plan.archivePath));
        return;
    }
    // The paths are copied into the job, so the unpacking thread never reads this object.
    const QString archive = m_plan.archivePath;
    const QString outDir = m_plan.outDir;
    m_paced = std::make_unique<PacedPhase>(std::make_unique<ThreadWork>(
        [archive, outDir](const std::function<bool(int)>& report, QString& error) {
            QString offending;
            // The archive came over the network: nothing in it may land outside the result folder.
            if (!Utils::sevenZipEntriesStayInside(archive, offending)) {
                // An empty offending name means the archive's listing failed, not that an entry
                // reached outside the folder.
                error = offending.isEmpty() ? QStringLiteral("the archive cannot be read")
                                            : QStringLiteral("the archive reaches outside its folder: %1").arg(offending);
                return false;
            }
            if (!QDir().mkpath(outDir)) {
                error = QStringLiteral("cannot create %1").arg(outDir);
                return false;
            }
            // The unpack's percentages pass through report, so the ThreadWork caps them at 99
            // until the job returns.
            if (!Utils::sevenZipUnCompress(archive, outDir, [&](int percent) { report(percent); })) {
                error = QStringLiteral("7-Zip could not unpack the archive");
                return false;
            }
            return true;
        }));
}

void ResultDownload::tick()
{
    if (m_ended)
        return;
    // The store's own work is waited for, not shown: it needs no pace.
    const PacedPhase::Tick t = m_paced->tick(m_phase == Phase::Prepare ? 100 : m_step);
    // A failure in any phase ends the download with that work's error.
    if (t == PacedPhase::Tick::Failed) {
        finish(false, m_paced->error());
        return;
    }
    switch (m_phase) {
    // Prepare emits nothing; only its Done moves on to the download.
    case Phase::Prepare:
        if (t == PacedPhase::Tick::Done)
            startPhase(Phase::Download);
        return;
    case Phase::Download:
        // Download reports go out as they come, starting with 0. Done arrives only on a tick after
        // 100 was reported, and it starts the unpack.
        if (t == PacedPhase::Tick::Report)
            emit downloadStep(m_orderNo, m_paced->shown());
        else if (t == PacedPhase::Tick::Done)
            startPhase(Phase::Unpack);
        return;
    case Phase::Unpack:
        if (t != PacedPhase::Tick::Report)
            return;
        // 100 can be shown in unpack only after the job returned successfully, because ThreadWork
        // exposes 100 only then. So the end is taken on this report and does not wait for a later
        // Done tick.
        if (m_paced->shown() == 100) {
            emit unpacked(m_orderNo, m_plan.outDir);
            // errorCode 1 goes with each unpack step and with the closing 100; failures send 0
            // from finish.
            emit unpackStep(m_orderNo, 100, 1);
            finish(true, QString());
        } else {
            emit unpackStep(m_orderNo, m_paced->shown(), 1);
        }
        return;
    }
}

void ResultDownload::finish(bool ok, const QString& error)
{
    // m_ended turns every later tick into a no-op, even one already queued by the timer.
    m_ended = true;
    m_timer->stop();
    if (!ok) {
        // shown() is -1 before a phase's first report; max turns that into 0. Only a failure
        // during unpacking reports the percentage reached, every other phase reports 0.
        const int shown = m_paced ? std::max(0, m_paced->shown()) : 0;
        emit unpackStep(m_orderNo, m_phase == Phase::Unpack ? shown : 0, 0);
    }
    emit ended(m_orderNo, ok, error);
}
