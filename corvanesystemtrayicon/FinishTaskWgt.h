#pragma once

#include "EmailInputWgt.h"
#include "taskMessage.h"

#include <QString>
#include <QVariant>
#include <QWidget>

#include <memory>

namespace Ui {
class FinishTaskWgt;
}
class QNetworkReply;

// One row of the finished-task list: a result of a finished task with its costs, and every action
// on it (download and unpack with progress, open, mail, browser, source scene, delete). Pages keep
// a pool of rows and refill them; a filling sets only what it names. The row's result is the order
// number shown in labOrder, read back from there by every action.
class FinishTaskWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(FinishTaskWgt)

public:
    static constexpr int kCollapsedHeight = 76;
    static constexpr int kRenderedExpandedHeight = 390;
    static constexpr int kConversionExpandedHeight = 200;

    // flag is kept for callers that pass it; it changes nothing.
    FinishTaskWgt(QWidget* parent, bool flag);
    ~FinishTaskWgt() override;

    void setTaskData(const taskMessage& task, const taskResultEntry& entry);
    void setResultKind(int kind) { m_resultKind = kind; }
    // The type code of the task shown (TaskType), 0 before the first filling.
    int taskType() const { return m_taskType; }

    static QString stateText(int state);
    static QRgb stateColor(int state);

    void enableWalkthroughMenu();
    void suppressWalkthrough() { m_walkthroughSuppressed = true; }
    // For the walkthrough list: no download button and no download reports; the operation button
    // opens the walkthrough page instead of a pop-up.
    void setWalkthroughMode();

    bool isChecked() const;
    void setChecked(bool checked);
    void clearChecked();
    QString orderNumber() const;
    QString shownTaskName() const;

signals:
    void sglShowWidget();

private slots:
    void slotBtnShowWgt();
    void slotTbtnDownload();
    void showDialog(const QVariant& value);
    void slotActOpenDir();
    void slotAactSendEmail();
    void slotActBroswer();
    void slotActSourceFile();
    void slotActDeleteTask();
    void slotBtnCopyTaskId();
    void slotJumpToAnimation();
    void slotSendEmail(QString email);
    void slotDownLoadPro(QString taskID, int val);
    void slotUnZipTask(QString taskID, int val, int errorCode);
    void slotMakeAnimation();
    void slotJumpPriceUrl();
    void postFinished(QNetworkReply* reply);

private:
    void fillConversion(const taskMessage& task, const taskResultEntry& entry);
    void fillRendered(const taskMessage& task, const taskResultEntry& entry);
    void fillRendererLines(const taskResultEntry& entry, const QString& duration);
    void fillStatusFlag(const taskMessage& task, const QString& orderNo);
    void fillRealCost(const taskMessage& task);
    void setFlag(QRgb color, const QString& text);
    // False, with the tray notice and the top-up page, when the balance is 0 or less.
    bool balanceAllows();
    void stopFollowingUnpack();

    std::unique_ptr<Ui::FinishTaskWgt> ui;
    bool m_expanded = false;
    QString m_downloadUrl;
    EmailInputWgt m_emailInput;
    int m_resultKind = 1;
    bool m_walkthroughSuppressed = false;
    bool m_flag = false;
    int m_taskType = 0;
};
