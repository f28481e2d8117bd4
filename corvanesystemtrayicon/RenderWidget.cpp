/*
 * Runs the rendering-task page: a fixed pool of rows above a pager shows one page of the task
 * list, while packing, upload and recovery rows are created per job and placed above them. The
 * session hands over task lists through setTaskList, which moves to the widget thread, sorts,
 * keeps a copy in keptTaskList and redraws through showPage. Packing and upload progress arrive
 * through updateZipTask and updateUploadTask, which find rows in addressableRows by creation time.
 * taskList and keptTaskList are read and written under listMutex; the other lists are mostly
 * touched without it. A keyword search swaps the paged list for searchResults until the keyword is
 * emptied.
 */
#include "RenderWidget.h"
#include "ui_RenderWidget.h"

#include "MessageBoxExCus.h"
#include "PageChangeWgt.h"
#include "RenderTaskWgt.h"
#include "ResultMailReply.h"
#include "ServiceUrl.h"
#include "Session.h"

#include <QDebug>
#include <QListView>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QThread>

#include <algorithm>

namespace {

// The page's size in its form; the main window's first resize call finds it unchanged.
constexpr int kFormWidth = 1111;

// Passing the length keeps any zero bytes inside the string instead of stopping at the first one.
QString fromUtf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

} // namespace

RenderWidget::RenderWidget(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::RenderWidget>())
{
    ui->setupUi(this);

    QWidget* rowParent = ui->scrollWidget->rowParent();
    // The pager is added first; since each added widget goes to the top, it ends below every pool
    // row.
    pager = new PageChangeWgt(rowParent);
    ui->scrollWidget->addWidget(pager);
    QVector<RenderTaskWgt*> rows;
    for (int i = 0; i < kRowsPerPage; ++i)
        rows << new RenderTaskWgt(rowParent);
    // Each goes to the top: the last added stands first.
    for (int i = kRowsPerPage - 1; i >= 0; --i)
        ui->scrollWidget->addWidget(rows[i]);
    pager->setPageCount(1);
    // taskRows is the pool as the scroll area lists it; showPage maps list index i to taskRows[i %
    // kRowsPerPage].
    collectRows();

    ui->cbxRenderType->setView(new QListView(ui->cbxRenderType));
    ui->widgetNullTask->show();
    ui->scrollWidget->hide();

    ui->tbtnSendEmailSet->buildStyleSheet(QColor(62, 142, 247));
    ui->tbtnSendEmailSet->setButtonText(QStringLiteral("批量发送邮箱"));
    ui->tbtnSendEmailSet->setIconPath(QStringLiteral(":/res/sendEmail.png"));
    ui->tbtnSendEmailSet->setHoverIconPath(QStringLiteral(":/res/sendEmail_hover.png"));

    connect(ui->tbtnSendEmailSet, &QToolButton::clicked, this, &RenderWidget::slotSendEmailSet);
    // A span of 0 hides every pool row from index 0 and, with all lists empty, leaves the
    // empty-page placeholder showing.
    hideSurplusRows(0);
    connect(pager, &PageChangeWgt::sglCurPage, this, &RenderWidget::slotCurPage);
    connect(ui->tbtnSearch, &QToolButton::clicked, this, &RenderWidget::slotTbtnSearch);
    // Interrupted uploads reported by the session become recovery rows; the next signal clears
    // them all.
    connect(Session::instance(), &Session::sglRecoverUpload, this, &RenderWidget::slotRecoverTask);
    connect(Session::instance(), &Session::sglRemoveAllRecWgt, this, &RenderWidget::slotRemoveAllRecWgt);
    connect(ui->cbxSelectAll, &QCheckBox::stateChanged, this, &RenderWidget::slotCbxSelectAll);
    connect(&emailInput, &EmailInputWgt::sglEmailText, this, &RenderWidget::slotEmailText);
}

RenderWidget::~RenderWidget() = default;

int RenderWidget::pageCountFor(int count)
{
    // Rounds up: with 10 rows per page, 25 tasks give 2 + 1 = 3 pages, 20 give 2 and 0 give 0.
    return count / kRowsPerPage + (count % kRowsPerPage > 0 ? 1 : 0);
}

bool RenderWidget::rowNewerFirst(const taskMessage& a, const taskMessage& b)
{
    // Used as the ordering for stable_sort, so tasks it ranks equal keep their arrival order.
    return taskNewerFirst(a, b);
}

void RenderWidget::collectRows()
{
    taskRows.clear();
    for (QWidget* w : ui->scrollWidget->rowWidgets()) {
        if (auto* row = qobject_cast<RenderTaskWgt*>(w))
            taskRows << row;
    }
}

// ---- the task list ----

void RenderWidget::setTaskList(QVector<taskMessage> tasks, bool keepList)
{
    // The session delivers its lists on its own thread; widgets are touched on ours only.
    if (QThread::currentThread() != thread()) {
        // The queued lambda owns the list and calls this method again on the widget thread;
        // nothing here waits for it.
        QMetaObject::invokeMethod(
            this, [this, tasks = std::move(tasks), keepList]() mutable { setTaskList(std::move(tasks), keepList); },
            Qt::QueuedConnection);
        return;
    }

    {
        QMutexLocker lock(&listMutex);
        taskList.clear();
    }
    // Transfer records are re-sorted on every call, including the keepList calls that
    // updateZipTask and updateUploadTask make after changing them.
    std::stable_sort(transferList.begin(), transferList.end(), rowNewerFirst);

    // keepList redraws from the last full list and always returns to the first page, whatever page
    // was shown before.
    if (keepList) {
        {
            QMutexLocker lock(&listMutex);
            taskList = keptTaskList;
        }
        showPage(0, kRowsPerPage - 1);
        syncPager();
        return;
    }

    std::stable_sort(tasks.begin(), tasks.end(), rowNewerFirst);
    const int count = tasks.size();
    {
        QMutexLocker lock(&listMutex);
        taskList = std::move(tasks);
        // The kept copy lets keepList calls rebuild taskList without the session sending the list
        // again.
        keptTaskList = taskList;
    }
    if (!searchActive) {
        // The page shown stays; a list that no longer reaches it shows its last page.
        if (count == 0) {
            firstIndex = 0;
        } else if (firstIndex >= count) {
            // Start of the last page: with 10 rows per page, 23 tasks and firstIndex 30 give 22 /
            // 10 * 10 = 20, showing tasks 20 to 22.
            firstIndex = (count - 1) / kRowsPerPage * kRowsPerPage;
        }
        // With count 0 this gives min(kRowsPerPage - 1, -1) = -1, so showPage fills no task row.
        lastIndex = std::min(firstIndex + kRowsPerPage - 1, count - 1);
    }
    // During a search the indices are left as they were and showPage clips them to the result
    // count.
    showPage(firstIndex, lastIndex);
    syncPager();
}

int RenderWidget::pagedCount()
{
    if (searchActive)
        return searchResults.size();
    QMutexLocker lock(&listMutex);
    return taskList.size();
}

void RenderWidget::syncPager()
{
    const int pages = pageCountFor(pagedCount());
    pager->setPageCount(pages);
    // setPageCount returns to page 1 only when the count changed; the pager marks what is shown.
    if (pages > 0)
        pager->setCurPage(firstIndex / kRowsPerPage + 1, false);
}

void RenderWidget::showPage(int first, int last)
{
    firstIndex = first;
    lastIndex = last;
    // Cleared on every redraw and refilled below: all transfer rows, and during a search each row
    // that shows a result.
    addressableRows.clear();
    // Packing and upload rows stay live during a search too.
    layoutPendingTransfers();
    updatePlaceholder();

    if (searchActive) {
        const int results = searchResults.size();
        if (lastIndex >= results)
            lastIndex = results - 1;
        // The span is rows shown minus one, e.g. 0 to 9 gives 9; a shorter page hides the pool
        // from that index on and the fill loop re-shows the rows it uses.
        hideSurplusRows(lastIndex - firstIndex);
        for (int i = firstIndex; i <= lastIndex; ++i) {
            // List index i lands in pool row i % kRowsPerPage, so with 10 rows per page task 10 on
            // page 2 goes to pool row 0.
            RenderTaskWgt* row = taskRows[i % kRowsPerPage];
            const taskMessage& task = searchResults[i];
            // Each result entry of the task is applied to the same row in turn; a task with no
            // entries leaves its row unfilled and not re-shown.
            for (const auto& result : task.results) {
                row->show();
                row->setRenderTask(task, result.second);
            }
            addressableRows << row;
            ui->scrollWidget->repaint();
        }
        return;
    }

    int count = 0;
    {
        QMutexLocker lock(&listMutex);
        count = taskList.size();
    }
    if (lastIndex > count - 1)
        lastIndex = count - 1;
    hideSurplusRows(lastIndex - firstIndex);
    // Held across the fill loop, so other holders of listMutex wait until every row is filled.
    QMutexLocker lock(&listMutex);
    for (int i = firstIndex; i <= lastIndex; ++i) {
        RenderTaskWgt* row = taskRows[i % kRowsPerPage];
        // In this path each pool row is reset to the render kind, whatever a previous filling set.
        row->setTaskType(RenderRowKind::Render);
        const taskMessage& task = taskList[i];
        for (const auto& result : task.results) {
            row->show();
            row->setRenderTask(task, result.second);
        }
    }
}

void RenderWidget::layoutPendingTransfers()
{
    // Only records added since the last layout are in newTransferList; each gets a fresh row in
    // packing state at progress 1, and the list is then emptied so no record gets two rows.
    for (const taskMessage& record : qAsConst(newTransferList)) {
        auto* row = new RenderTaskWgt;
        row->setZipTask(fromUtf8(record.taskId), fromUtf8(record.taskName), record.createTime, TaskState::Packing, 1);
        connect(row, &RenderTaskWgt::sglEraserZipTask, this, &RenderWidget::slotEraseZipTask);
        ui->scrollWidget->addWidget(row);
        ui->scrollWidget->setContentsMargins(0, 0, 0, 0);
        ui->scrollWidget->repaint();
        ui->scrollWidget->show();
        transferRows << row;
    }
    newTransferList.clear();
    // Every transfer row made so far becomes addressable again, including rows hidden by
    // hideTaskRow.
    addressableRows << transferRows;
}

void RenderWidget::updatePlaceholder()
{
    bool tasks = false;
    {
        QMutexLocker lock(&listMutex);
        tasks = !taskList.isEmpty();
    }
    if (searchActive)
        tasks = !searchResults.isEmpty();
    // Pending transfer and recovery records keep the page from showing as empty even when no task
    // is listed.
    const bool empty = !tasks && transferList.isEmpty() && recoveryList.isEmpty();
    ui->widgetNullTask->setVisible(empty);
    ui->scrollWidget->setVisible(!empty);
}

void RenderWidget::hideSurplusRows(int span)
{
    // A span above 0 means at least two pool rows are in use, so the placeholder is hidden
    // directly; otherwise the lists decide.
    if (span > 0) {
        ui->widgetNullTask->hide();
        ui->scrollWidget->show();
    } else {
        updatePlaceholder();
    }
    // A full page shows the whole pool; slotCurPage passes this span to show every row before
    // filling.
    if (span == kRowsPerPage - 1) {
        for (RenderTaskWgt* row : qAsConst(taskRows))
            row->show();
        return;
    }
    // A negative span, as for an empty page, is raised to 0 so every pool row is hidden.
    for (int i = std::max(span, 0); i < taskRows.size(); ++i)
        taskRows[i]->hide();
}

void RenderWidget::resizeRows()
{
    if (width() == kFormWidth)
        return;
    ui->scrollWidget->resizeContent(width());
}

// ---- paging, search, selection ----

void RenderWidget::slotCurPage(int curpage)
{
    // Checks from the previous page would otherwise stay on pool rows that now show other tasks.
    clearSelection();
    hideSurplusRows(kRowsPerPage - 1);
    // Page n, counted from 1, covers indices (n-1)*kRowsPerPage to n*kRowsPerPage-1; showPage
    // clips the end to the list.
    showPage((curpage - 1) * kRowsPerPage, (curpage - 1) * kRowsPerPage + kRowsPerPage - 1);
    const int count = pagedCount();
    // With 10 rows per page and 25 tasks, page 3 has rest 5 and the area is clamped to 5 rows; a
    // count that is a multiple of the page size, such as 0 on page 1, takes kRowsPerPage + 1.
    if (curpage == count / kRowsPerPage + 1) {
        const int rest = count % kRowsPerPage;
        ui->scrollWidget->clampToRows(rest == 0 ? kRowsPerPage + 1 : rest);
    }
}

void RenderWidget::slotTbtnSearch()
{
    searchResults.clear();
    const int type = ui->cbxRenderType->currentIndex();
    const QString keyword = ui->txtKeyWord->text();
    // An empty keyword ends the search and pages the full list again.
    if (keyword.isEmpty()) {
        searchActive = false;
    } else {
        {
            QMutexLocker lock(&listMutex);
            for (const taskMessage& task : qAsConst(taskList)) {
                // Case-sensitive substring match on the name; the type filter applies on top
                // unless AllTypes is chosen.
                if (!fromUtf8(task.taskName).contains(keyword, Qt::CaseSensitive))
                    continue;
                if (type != TaskType::AllTypes && task.taskType != type)
                    continue;
                searchResults << task;
            }
        }
        searchActive = true;
    }
    // Results and full list alike restart at the first page.
    showPage(0, kRowsPerPage - 1);
    syncPager();
}

void RenderWidget::clearSelection()
{
    // This fires stateChanged when the box was checked, so slotCbxSelectAll unchecks the rows as
    // well.
    ui->cbxSelectAll->setChecked(false);
    for (RenderTaskWgt* row : qAsConst(taskRows))
        row->uncheck();
}

void RenderWidget::slotCbxSelectAll(int status)
{
    if (status == Qt::Unchecked) {
        for (RenderTaskWgt* row : qAsConst(taskRows))
            row->uncheck();
    } else if (status == Qt::Checked) {
        // Only visible pool rows are checked; a partially checked state changes nothing.
        for (RenderTaskWgt* row : qAsConst(taskRows)) {
            if (!row->isHidden())
                row->check();
        }
    }
}

// ---- batch e-mail ----

void RenderWidget::slotSendEmailSet()
{
    Session* session = Session::instance();
    // A negative balance stops the batch send; confirming the notice opens the site's recharge
    // page through its sign-in route with the session token and user id.
    if (session->getBalance() < 0) {
        if (MessageBoxExCus::showInfo(QStringLiteral("余额不足提示"), QStringLiteral("您的余额不足，请前往充值"))) {
            ServiceUrl().openSitePage(
                QStringLiteral("/member/passport/auth"),
                {{QStringLiteral("token"), fromUtf8(session->getJumpToken())},
                 {QStringLiteral("uid"), QString::number(session->getUserId())},
                 {QStringLiteral("redirect"), QStringLiteral("/member/acount/pay")}});
        }
        return;
    }
    emailOrderNos.clear();
    // Only pool rows are read, so just the checked tasks of the page shown are mailed.
    for (RenderTaskWgt* row : qAsConst(taskRows)) {
        if (row->isChecked())
            emailOrderNos << row->orderNoText();
    }
    // A mail about nothing would only be confirmed to the user as if it were sent.
    if (emailOrderNos.isEmpty()) {
        MessageBoxExCus::showInfo(QStringLiteral("批量发送邮箱"), QStringLiteral("请先勾选需要发送到邮箱的任务"));
        return;
    }
    // The address arrives later through sglEmailText into slotEmailText, which mails emailOrderNos
    // as collected here.
    emailInput.clearEmail();
    emailInput.show();
}

void RenderWidget::slotEmailText(QString email)
{
    // The reply goes to requestFinished, which reports the outcome to the user; the input box
    // hides at once, before any reply.
    ResultMailReply::send(this, emailOrderNos, email, QStringLiteral("批量发送邮箱"),
                          [this](QNetworkReply* reply) { requestFinished(reply); });
    emailInput.hide();
}

void RenderWidget::requestFinished(QNetworkReply* reply)
{
    ResultMailReply::tellUser(reply, QStringLiteral("批量发送邮箱"));
}

// ---- packing, upload and recovery rows ----

void RenderWidget::updateZipTask(QString taskId, QString maxName, qint64 curTime, int state, int progress)
{
    // A row already holding this creation time only has its progress moved.
    for (RenderTaskWgt* row : qAsConst(addressableRows)) {
        if (row->timeStamp() == curTime) {
            row->setProgress(progress);
            return;
        }
    }
    // A transfer record already listed for this time ends the call, so a job never gets a second
    // record.
    for (const taskMessage& record : qAsConst(transferList)) {
        if (record.createTime == curTime)
            return;
    }

    // Packing the scene again supersedes its interrupted uploads.
    for (auto it = recoveryList.begin(); it != recoveryList.end();) {
        // Matched by scene name, not id: every interrupted upload of the same scene is hidden and
        // dropped.
        if (it->taskName == maxName) {
            it->row->hide();
            addressableRows.removeAll(it->row);
            it = recoveryList.erase(it);
        } else {
            ++it;
        }
    }
    layoutRecoveryRows();

    taskMessage record{};
    record.taskId = taskId.toStdString();
    record.state = state;
    record.taskName = maxName.toStdString();
    record.createTime = curTime;
    // The record carries one empty result entry keyed by the scene name.
    record.results[record.taskName] = taskResultEntry();
    transferList << record;
    newTransferList << record;
    // keepList redraws the kept list, which lays out the new record's row above the pool and
    // returns to the first page.
    setTaskList({}, true);
}

void RenderWidget::updateUploadTask(QString taskId, qint64 fileSize, qint64 createTime, int state, int progress)
{
    // Upload rows are matched by creation time; a time with no addressable row is ignored.
    const auto found = std::find_if(addressableRows.cbegin(), addressableRows.cend(),
                                    [createTime](RenderTaskWgt* row) { return row->timeStamp() == createTime; });
    if (found == addressableRows.cend())
        return;
    (*found)->setUploadTask(taskId, fileSize, state, progress);
    // Only a finished upload, at progress 100, changes the lists.
    if (progress != 100)
        return;

    (*found)->setUploadDone();
    auto sameTime = [createTime](const taskMessage& t) { return t.createTime == createTime; };
    {
        QMutexLocker lock(&listMutex);
        keptTaskList.erase(std::remove_if(keptTaskList.begin(), keptTaskList.end(), sameTime), keptTaskList.end());
    }
    // Records go by creation time and then, for the first one left with the same id, by task id.
    transferList.erase(std::remove_if(transferList.begin(), transferList.end(), sameTime), transferList.end());
    const std::string id = taskId.toStdString();
    const auto sameId = std::find_if(transferList.begin(), transferList.end(),
                                     [&id](const taskMessage& t) { return t.taskId == id; });
    if (sameId != transferList.end())
        transferList.erase(sameId);
    // Redrawing reruns updatePlaceholder against the shortened lists.
    setTaskList({}, true);
}

void RenderWidget::hideTaskRow(QString taskId)
{
    for (RenderTaskWgt* row : qAsConst(addressableRows)) {
        if (row->transferTaskId() == taskId) {
            // Cuts every connection from the row's signals, so it can no longer report erase or
            // cancel.
            row->disconnect();
            row->hide();
            // The session gave the job up: its record would keep the page from ever looking empty.
            dropTransferRecords(taskId.toStdString());
            updatePlaceholder();
            // Only the first row with this id is handled.
            return;
        }
    }
}

void RenderWidget::dropTransferRecords(const std::string& taskId)
{
    auto sameId = [&taskId](const taskMessage& t) { return t.taskId == taskId; };
    transferList.erase(std::remove_if(transferList.begin(), transferList.end(), sameId), transferList.end());
    QMutexLocker lock(&listMutex);
    // Only keptTaskList is under listMutex; transferList above is changed without it.
    keptTaskList.erase(std::remove_if(keptTaskList.begin(), keptTaskList.end(), sameId), keptTaskList.end());
}

void RenderWidget::slotRecoverTask(QString taskName, QString taskID, qlonglong timeStamp)
{
    addRecoveryRow(taskName, taskID, timeStamp);
}

void RenderWidget::addRecoveryRow(QString taskName, QString taskId, qint64 timeStamp)
{
    // The session may report an interrupted upload again; one row is enough to resume it.
    for (const RecoveryRecord& record : qAsConst(recoveryList)) {
        if (record.taskId == taskId)
            return;
    }
    ui->widgetNullTask->hide();
    auto* row = new RenderTaskWgt;
    connect(row, &RenderTaskWgt::sglCancelRecoveryTask, this, &RenderWidget::slotCancelRecoveryTask);
    // Each recovery row hears every resume answer the session sends, each carrying its task id.
    connect(Session::instance(), &Session::sglRecoveryTask, row, &RenderTaskWgt::slotRecoveryTask);
    // The time stamp lets updateUploadTask find this row by creation time once the resume reports
    // progress.
    row->setTimeStamp(timeStamp);
    addressableRows << row;
    recoveryList << RecoveryRecord{row, taskName, taskId, timeStamp};
    layoutRecoveryRows();
}

void RenderWidget::layoutRecoveryRows()
{
    const QList<QWidget*> placed = ui->scrollWidget->rowWidgets();
    // Records are walked in order and each goes to the top, so the last recovery record added ends
    // above the others.
    for (const RecoveryRecord& record : qAsConst(recoveryList)) {
        if (placed.contains(record.row)) {
            // Moved, not shown: a row that finished its resume and hid itself stays hidden.
            ui->scrollWidget->moveWidget(record.row, 0);
        } else {
            // A row is filled and connected only on its first layout; UniqueConnection keeps a
            // repeated connect from doubling slotEraseZipTask calls.
            record.row->setRecoveryTask(record.taskName, record.taskId, record.timeStamp);
            connect(record.row, &RenderTaskWgt::sglEraserZipTask, this, &RenderWidget::slotEraseZipTask,
                    Qt::UniqueConnection);
            ui->scrollWidget->addWidget(record.row);
        }
        ui->scrollWidget->setContentsMargins(0, 0, 0, 0);
        ui->scrollWidget->repaint();
    }
    updatePlaceholder();
}

void RenderWidget::slotEraseZipTask(QString taskid)
{
    dropTransferRecords(taskid.toStdString());
    // A resumed recovery row cancels as an upload; it is gone from the page as well.
    if (auto* row = qobject_cast<RenderTaskWgt*>(sender())) {
        recoveryList.erase(std::remove_if(recoveryList.begin(), recoveryList.end(),
                                          [row](const RecoveryRecord& r) { return r.row == row; }),
                           recoveryList.end());
    }
    bool noTasks = false;
    {
        QMutexLocker lock(&listMutex);
        noTasks = taskList.isEmpty();
    }
    // Unlike updatePlaceholder this only ever switches to the empty view; it never brings the list
    // back.
    if (noTasks && transferList.isEmpty() && recoveryList.isEmpty()) {
        ui->scrollWidget->hide();
        ui->widgetNullTask->show();
    }
}

void RenderWidget::slotCancelRecoveryTask(QString taskId)
{
    {
        // Only the first row and the first record with this recovery id are dropped; the row
        // itself is neither hidden nor deleted here.
        QMutexLocker lock(&listMutex);
        const auto row = std::find_if(addressableRows.begin(), addressableRows.end(),
                                      [&taskId](RenderTaskWgt* r) { return r->recoveryTaskId() == taskId; });
        if (row != addressableRows.end())
            addressableRows.erase(row);
        const auto record = std::find_if(recoveryList.begin(), recoveryList.end(),
                                         [&taskId](const RecoveryRecord& r) { return r.row->recoveryTaskId() == taskId; });
        if (record != recoveryList.end())
            recoveryList.erase(record);
    }
    updatePlaceholder();
}

void RenderWidget::slotRemoveAllRecWgt()
{
    // Each recovery row leaves addressableRows, recoveryList and the scroll area before it is
    // deleted.
    for (QWidget* w : ui->scrollWidget->rowWidgets()) {
        auto* row = qobject_cast<RenderTaskWgt*>(w);
        if (!row || row->taskType() != RenderRowKind::Recovery)
            continue;
        addressableRows.removeAll(row);
        recoveryList.erase(std::remove_if(recoveryList.begin(), recoveryList.end(),
                                          [row](const RecoveryRecord& r) { return r.row == row; }),
                           recoveryList.end());
        // Out of the scroll area before it goes, so the area never lists a deleted row.
        ui->scrollWidget->removeWidget(row);
        // Deletion waits for the event loop, so a row still delivering a signal is not destroyed
        // under it.
        row->deleteLater();
    }
    updatePlaceholder();
}
