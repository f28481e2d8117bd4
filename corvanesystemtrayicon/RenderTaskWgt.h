#pragma once

#include "EmailInputWgt.h"
#include "taskMessage.h"

#include <QString>
#include <QVariant>
#include <QWidget>

#include <limits>
#include <memory>

namespace Ui {
class RenderTaskWgt;
}
class QNetworkReply;

// What a rendering-task row shows; the action log writes the number.
struct RenderRowKind
{
    enum : int {
        Packing = 0,
        Upload = 1,
        Render = 2,
        Conversion = 3,
        Recovery = 4,
    };
};

// One row of the rendering-task page: a result entry of a running render or model conversion, a
// scene being packed and then uploaded, or an interrupted upload that can be resumed. The page
// refills its pool rows page after page; a filling sets only what it names.
class RenderTaskWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(RenderTaskWgt)

public:
    static constexpr int kCollapsedHeight = 76;
    static constexpr int kConversionOpenHeight = 180;
    static constexpr int kOpenHeight = 308;
    static constexpr qint64 kNoTimeStamp = std::numeric_limits<qint64>::min();

    explicit RenderTaskWgt(QWidget* parent = nullptr);
    ~RenderTaskWgt() override;

    void setRenderTask(taskMessage task, taskResultEntry entry);
    void setZipTask(QString taskId, QString taskName, qint64 createTime, int state, int progress);
    void setProgress(int progress);
    void setUploadTask(QString taskId, qint64 fileSize, int state, int progress);
    void setRecoveryTask(QString taskName, QString taskId, qint64 timeStamp);

    // The row's text for a status code; remembered as the last status shown.
    QString statusText(int state);
    // The text of a code for a render row, or for a conversion row.
    static QString stateText(int state, bool conversion);
    void setStatus(int state);
    void setStatusText(QString text);

    bool isChecked() const;
    void check();
    void uncheck();
    void clearMinimumWidth();
    void setUploadDone() { m_uploadDone = true; }
    bool isUploadDone() const { return m_uploadDone; }
    // The order number the row shows, read back from its label.
    QString orderNo() const;
    QString orderNoText() const { return orderNo(); }
    qint64 timeStamp() const { return m_timeStamp; }
    QString transferTaskId() const { return m_transferTaskId; }
    QString recoveryTaskId() const { return m_recoveryTaskId; }
    void setTimeStamp(qint64 timeStamp) { m_timeStamp = timeStamp; }
    void setTaskType(int kind) { m_rowKind = kind; }
    int taskType() const { return m_rowKind; }
    int lastStatus() const { return m_lastStatus; }

public slots:
    // The session's answer to a resume: 1 resumed, anything else failed.
    void slotRecoveryTask(QString taskId, int err);

signals:
    void sglShowWidget();
    void sglEraserZipTask(QString taskid);
    void sglCancelRecoveryTask(QString taskid);

private slots:
    void slotBtnShowWgt();
    void showDialog(QVariant value);
    void slotCancelTask();
    void slotTbtnRecovery();
    void slotTbtnPreview();
    void slotBtnCopyOrder();
    void slotBtnSendEmail();
    void slotSendEmail(QString email);
    void requestFinished(QNetworkReply* reply);

private:
    // The date as the rows show it, from milliseconds since the epoch.
    static QString dateText(qint64 msSinceEpoch);
    void setArrow(bool up);
    void showCollapsedStrip();

    std::unique_ptr<Ui::RenderTaskWgt> ui;
    bool m_expanded = false;
    qint64 m_lastUploadTime = 0;
    int m_lastProgress = 0;
    bool m_firstUpload = true;
    int m_lastStatus = 0;
    EmailInputWgt m_emailInput;
    QString m_recoveryTaskId;
    int m_rowKind = RenderRowKind::Render;
    QString m_transferTaskId;
    qint64 m_timeStamp = kNoTimeStamp;
    bool m_uploadDone = false;
    qint64 m_sizeKB = 0;
    bool m_resuming = false;
};
