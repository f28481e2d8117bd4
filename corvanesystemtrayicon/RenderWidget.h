#pragma once

#include "EmailInputWgt.h"
#include "taskMessage.h"

#include <QMutex>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <memory>

namespace Ui {
class RenderWidget;
}
class PageChangeWgt;
class QNetworkReply;
class RenderTaskWgt;

// An interrupted upload shown as a recovery row.
struct RecoveryRecord
{
    RenderTaskWgt* row = nullptr;
    QString taskName;
    QString taskId;
    qint64 timeStamp = 0;
};

// The page of tasks in progress: ten pooled task rows a page under a pager, with keyword and type
// search, select-all and batch e-mail; above them the rows of scenes being packed and uploaded and
// of interrupted uploads. Packing and upload rows are extra rows: every page holds ten tasks.
class RenderWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(RenderWidget)

public:
    static constexpr int kRowsPerPage = 10;

    explicit RenderWidget(QWidget* parent = nullptr);
    ~RenderWidget() override;

    // keepList false: tasks become the list (any thread; the work runs on the page's thread).
    // keepList true: tasks are not read; the page is rebuilt from the kept list at page 1.
    void setTaskList(QVector<taskMessage> tasks, bool keepList);
    void resizeRows();

    void updateZipTask(QString taskId, QString maxName, qint64 curTime, int state, int progress);
    void updateUploadTask(QString taskId, qint64 fileSize, qint64 createTime, int state, int progress);
    void hideTaskRow(QString taskId);

    // ⌈count / 10⌉: no tasks, no pages.
    static int pageCountFor(int count);
    static bool rowNewerFirst(const taskMessage& a, const taskMessage& b);

private slots:
    void slotCurPage(int curpage);
    void slotTbtnSearch();
    void slotSendEmailSet();
    void slotEmailText(QString email);
    void requestFinished(QNetworkReply* reply);
    void slotCbxSelectAll(int status);
    void slotRecoverTask(QString taskName, QString taskID, qlonglong timeStamp);
    void slotEraseZipTask(QString taskid);
    void slotCancelRecoveryTask(QString taskId);
    void slotRemoveAllRecWgt();

private:
    void showPage(int first, int last);
    void hideSurplusRows(int span);
    void collectRows();
    void clearSelection();
    void addRecoveryRow(QString taskName, QString taskId, qint64 timeStamp);
    void layoutRecoveryRows();
    void layoutPendingTransfers();
    // The placeholder when nothing at all is listed, the rows otherwise.
    void updatePlaceholder();
    // The pager's count and current page from the list being paged and firstIndex.
    void syncPager();
    int pagedCount();
    void dropTransferRecords(const std::string& taskId);

    std::unique_ptr<Ui::RenderWidget> ui;
    QVector<taskMessage> taskList;
    QVector<taskMessage> keptTaskList;
    QVector<taskMessage> transferList;
    // Packing records not yet laid out as rows; several may wait, so none is lost.
    QVector<taskMessage> newTransferList;
    QVector<taskMessage> searchResults;
    bool searchActive = false;
    QMutex listMutex;
    int firstIndex = 0;
    int lastIndex = kRowsPerPage - 1;
    QVector<RenderTaskWgt*> taskRows;
    QVector<RenderTaskWgt*> transferRows;
    QVector<RenderTaskWgt*> addressableRows;
    QVector<RecoveryRecord> recoveryList;
    QStringList emailOrderNos;
    EmailInputWgt emailInput;
    PageChangeWgt* pager = nullptr;
};
