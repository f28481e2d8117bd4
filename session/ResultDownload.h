#pragma once
// Fetches one result for the user: waits until the result store has its archive, downloads it
// with the HTTP class, checks and unpacks it with 7-Zip into the result folder, reporting each
// phase at a steady pace.

#include "SceneWork.h"
#include "session_global.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class QTimer;

class SESSION_EXPORT ResultDownload final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ResultDownload)

public:
    struct Plan
    {
        std::unique_ptr<SceneWork> prepare; // the store making the archive; none when it is there
        QUrl url;
        QString archivePath; // where the download goes; removed at the end
        QString outDir;
    };

    ResultDownload(const QString& orderNo, Plan plan, int stepMs, int progressStep, QObject* parent = nullptr);
    ~ResultDownload() override;

    QString orderNo() const { return m_orderNo; }

signals:
    void downloadStep(const QString& orderNo, int percent);
    // Just before the closing unpack step: the result is in its folder.
    void unpacked(const QString& orderNo, const QString& outDir);
    void unpackStep(const QString& orderNo, int percent, int errorCode);
    void ended(const QString& orderNo, bool ok, const QString& error);

private:
    enum class Phase { Prepare, Download, Unpack };
    void tick();
    void startPhase(Phase phase);
    void finish(bool ok, const QString& error);

    QString m_orderNo;
    Plan m_plan;
    int m_step = 20;
    Phase m_phase = Phase::Prepare;
    std::unique_ptr<PacedPhase> m_paced;
    QTimer* m_timer = nullptr;
    bool m_ended = false;
};
