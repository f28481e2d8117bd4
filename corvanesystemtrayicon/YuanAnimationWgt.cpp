/*
 * Lists the finished tasks that carry a walkthrough result. setTasks filters and sorts the
 * session's list, and applyTasks stores it on the GUI thread and redraws the current page. A
 * search keeps its own result list, and shownList chooses between the two lists for every count,
 * page and row. showPage fills pooled rows from index first to last, or falls back to the
 * empty-state panel. Batch download and mail act on the order numbers of the rows checked in the
 * pool.
 */
#include "YuanAnimationWgt.h"
#include "ui_YuanAnimationWgt.h"

#include "FinishTaskWgt.h"
#include "FinishedRowPool.h"
#include "MessageBoxExCus.h"
#include "PageChangeWgt.h"
#include "ResultMailReply.h"
#include "ResultMailRequest.h"
#include "ServiceUrl.h"
#include "Session.h"

#include <QListView>
#include <QThread>

#include <algorithm>

namespace {

// Taken from the filter, so the paging here matches its pageCount.
const int kRows = FinishedTaskFilter::kRowsPerPage;
const char kMailTitle[] = "批量发送邮箱";

QString emptyMessage()
{
    return QStringList{QStringLiteral("您当前没有可用于穹栖的任务"),
                       QStringLiteral(" 请您在提交渲染任务的时候勾选“穹栖”选项，渲染完成后的任务则会自动同步到本目录"),
                       QStringLiteral(" 本目录下的任务包含全景图和独家模型文件, 可用于直接制作穹栖")}
        .join(QLatin1Char('\n'));
}

} // namespace

YuanAnimationWgt::YuanAnimationWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::YuanAnimationWgt>())
{
    ui->setupUi(this);

    m_pool = std::make_unique<FinishedRowPool>(ui->scrollWidget);

    ui->scrollWidget->hide();
    ui->widgetNullTask->setMode(NullTaskWgt::kWalkthroughMode);
    ui->widgetNullTask->setLinkUrl(ServiceUrl().walkthroughHome());
    ui->widgetNullTask->fitWidth(emptyMessage());

    ui->cbxDate->setView(new QListView(ui->cbxDate));
    ui->cbxRenderType->setView(new QListView(ui->cbxRenderType));

    ButtonStyle clear;
    clear.text = QStringLiteral("清空列表");
    clear.color = QColor(17, 194, 109);
    clear.iconPath = QStringLiteral(":/res/delete.png");
    clear.hoverIconPath = QStringLiteral(":/res/delete_hover.png");
    ui->btnClearList->setTextAndIcon(clear);
    ui->btnClearList->hide();

    connect(ui->btnClearList, &QToolButton::clicked, this, &YuanAnimationWgt::slotBtnClearList);
    connect(m_pool->pager(), &PageChangeWgt::sglCurPage, this, &YuanAnimationWgt::slotCurPage);
    connect(ui->btnSearch, &QToolButton::clicked, this, &YuanAnimationWgt::slotBtnSearch);
    connect(&m_emailInput, &EmailInputWgt::sglEmailText, this, &YuanAnimationWgt::slotEmailText);

    ui->cbxDate->clear();
    ui->cbxDate->addItems(m_filter.dateEntries());
    updateRowVisibility();
    for (FinishTaskWgt* row : m_pool->rows())
        row->setWalkthroughMode();
}

YuanAnimationWgt::~YuanAnimationWgt() = default;

void YuanAnimationWgt::adjustWidth()
{
    ui->scrollWidget->resizeContent(width());
    ui->widgetNullTask->fitWidth(emptyMessage());
}

// ---- the list ----

const taskResultEntry* YuanAnimationWgt::walkthroughEntry(const taskMessage& task)
{
    const taskResultEntry* found = nullptr;
    // There is no early exit, so a later walkthrough entry replaces an earlier one.
    for (const auto& result : task.results) {
        if (result.second.hasWalkthrough)
            found = &result.second;
    }
    return found;
}

QVector<taskMessage> YuanAnimationWgt::walkthroughTasks(const QVector<taskMessage>& list)
{
    QVector<taskMessage> kept;
    std::copy_if(list.begin(), list.end(), std::back_inserter(kept),
                 [](const taskMessage& task) { return walkthroughEntry(task) != nullptr; });
    // A stable sort keeps the incoming order among tasks that taskNewerFirst ranks equal.
    std::stable_sort(kept.begin(), kept.end(), taskNewerFirst);
    return kept;
}

void YuanAnimationWgt::slotShowTask(QVector<taskMessage>& vctTaskAsset)
{
    setTasks(vctTaskAsset);
}

void YuanAnimationWgt::setTasks(QVector<taskMessage>& tasks)
{
    QVector<taskMessage> kept = walkthroughTasks(tasks);
    // On this object's thread the list applies at once. From any other thread, a copy is captured
    // by value and queued, so widgets are touched only here and the caller's vector may change
    // afterwards.
    if (QThread::currentThread() == thread())
        applyTasks(kept);
    else
        QMetaObject::invokeMethod(this, [this, kept] { applyTasks(kept); }, Qt::QueuedConnection);
}

void YuanAnimationWgt::applyTasks(const QVector<taskMessage>& kept)
{
    m_tasks = kept;
    ui->labFinishedTips->setText(
        QStringLiteral("穹栖任务（共%1个），任务列表与“已完成”任务列表同步更新").arg(m_tasks.size()));

    // A search in force keeps showing its results; a new search takes in the new tasks.
    const int pages = FinishedTaskFilter::pageCount(shownList().size());
    // A shorter list may end before the current page: its last page is shown instead.
    if (m_currentPage >= pages)
        m_currentPage = qMax(pages - 1, 0);
    // The zero-based page p covers indices p*kRows to p*kRows+kRows-1. With ten rows, page index 2
    // asks for 20..29.
    showPage(m_currentPage * kRows, m_currentPage * kRows + kRows - 1);
    m_pool->pager()->setPageCount(pages);
    m_pool->pager()->setCurPage(m_currentPage + 1, true);
}

void YuanAnimationWgt::showNoTasks()
{
    ui->widgetNullTask->show();
    updateRowVisibility();
    ui->scrollWidget->hide();
}

void YuanAnimationWgt::showPage(int first, int last)
{
    updateRowVisibility();
    m_pool->clearShown();
    const QVector<taskMessage>& list = shownList();
    if (list.isEmpty()) {
        showNoTasks();
        return;
    }
    // The last page is cut to the list's end. For example, with 23 tasks, 20..29 becomes 20..22.
    last = qMin(last, list.size() - 1);
    if (searching())
        m_pool->pager()->setPageCount(FinishedTaskFilter::pageCount(list.size()));

    for (int j = first; j <= last; ++j) {
        FinishTaskWgt* row = m_pool->rowAt(j);
        // Dereferenced without a check; this relies on every listed task having a walkthrough
        // entry, which walkthroughTasks ensures for m_tasks.
        row->setTaskData(list[j], *walkthroughEntry(list[j]));
        m_pool->showFilled(row);
    }

    ui->scrollWidget->update();
    ui->widgetNullTask->hide();
    if (ui->scrollWidget->isHidden())
        ui->scrollWidget->show();
}

void YuanAnimationWgt::updateRowVisibility()
{
    m_pool->hideSurplus(shownList().size(), m_currentPage);
}

void YuanAnimationWgt::slotCurPage(int curPage)
{
    // The pager counts from 1, while m_currentPage counts from 0.
    m_currentPage = curPage - 1;
    showPage(m_currentPage * kRows, m_currentPage * kRows + kRows - 1);
    m_pool->clampIfLast(curPage, shownList().size());
}

void YuanAnimationWgt::slotBtnSearch()
{
    const int day = ui->cbxDate->currentIndex();
    // Index 0, or -1 for an empty box, means all dates. Then the filter gets day 0, and m_dayIndex
    // keeps the last day chosen.
    m_allDates = day <= 0;
    if (!m_allDates)
        m_dayIndex = day;
    const QString keyword = ui->txtKeyWord->text();
    m_keywordSearch = !keyword.isEmpty();
    // The type narrows only a search by keyword.
    const int type = m_keywordSearch ? qMax(ui->cbxRenderType->currentIndex(), 0) : int(AllTypes);
    m_searchResults = m_filter.apply(m_tasks, m_allDates ? 0 : m_dayIndex, keyword, type);

    // A search always starts at its first page.
    m_currentPage = 0;
    // The count comes from whichever list searching() now selects, so clearing both fields returns
    // to the full list.
    m_pool->pager()->setPageCount(FinishedTaskFilter::pageCount(shownList().size()));
    m_pool->pager()->setCurPage(1, true);
}

// ---- batch actions ----

void YuanAnimationWgt::slotCbxSelectAll(int checkState)
{
    m_pool->setAllChecked(checkState);
}

void YuanAnimationWgt::slotTbtnDownloadSet()
{
    // Each checked order is asked for separately, in the pool's order.
    for (const QString& order : m_pool->checkedOrderNumbers())
        Session::instance()->downloadResult(order.toStdString(), false);
}

void YuanAnimationWgt::slotBtnClearList()
{
    if (!MessageBoxExCus::showQuestion(QStringLiteral("确定清空吗？"),
                                       QStringLiteral("清空列表后，您同样可以登录柯梵后台查看所有历史任务")))
        return;
    showNoTasks();
    updateRowVisibility();
    Session::instance()->clearFinishedTask(QString());
    // The stored list is emptied as well, so a later page change has nothing to redraw.
    m_tasks.clear();
    // Nothing cleared stays reachable through a search result or the batch actions.
    m_searchResults.clear();
    m_pool->clearShown();
}

void YuanAnimationWgt::slotTbtnSendEmailSet()
{
    const QStringList orders = m_pool->checkedOrderNumbers();
    if (orders.isEmpty()) {
        MessageBoxExCus::showInfo(QString::fromUtf8(kMailTitle), QStringLiteral("请先勾选需要发送到邮箱的任务"));
        return;
    }
    // The rows checked now are mailed, whatever is checked when the address comes.
    m_mailOrders = orders;
    m_emailInput.show();
}

void YuanAnimationWgt::slotEmailText(QString email)
{
    Session* session = Session::instance();
    ResultMailRequest request;
    // The request carries the current user id and session key with the orders saved when the
    // address was asked for.
    request.userId = session->getUserId();
    request.orderNos = m_mailOrders;
    request.email = email;
    request.sessionKey = session->getSessionKey();
    QNetworkReply* sent = request.send(
        this, [](QNetworkReply* reply) { ResultMailReply::tellUser(reply, QString::fromUtf8(kMailTitle)); });
    // The input closes whether or not the request went out; a null reply means nothing was sent,
    // and the failure is reported at once.
    m_emailInput.hide();
    if (!sent)
        ResultMailReply::tellFailure(QString::fromUtf8(kMailTitle));
}
