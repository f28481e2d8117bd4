/*
 * Shows the finished-task list ten rows a page through a FinishedRowPool. setFinishedTasks hands a
 * sorted list over under a mutex, and applyIncomingTasks takes it on the GUI thread. showPage then
 * fills the rows for positions first to last of activeList, which is the search result when any
 * filter is set and the whole list otherwise. The pager's page signal redraws through showPage,
 * the batch buttons act on the rows the pool lists as shown, and m_curPage (0-based) is the page
 * they all share.
 */
#include "FinishedWidget.h"
#include "ui_FinishedWidget.h"

#include "FinishTaskWgt.h"
#include "FinishedRowPool.h"
#include "MessageBoxExCus.h"
#include "PageChangeWgt.h"
#include "ResultMailRequest.h"
#include "ServiceUrl.h"
#include "Session.h"

#include <QListView>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QThread>

#include <algorithm>

namespace {

const int kRows = FinishedTaskFilter::kRowsPerPage;
const char kBatchMailTitle[] = "批量发送邮箱";

} // namespace

FinishedWidget::FinishedWidget(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::FinishedWidget>())
{
    ui->setupUi(this);

    // Built before the pager is connected and before hideSurplus below, both of which use it; the
    // rows live in scrollWidget.
    m_pool = std::make_unique<FinishedRowPool>(ui->scrollWidget);

    ui->widgetNullTask->show();
    ui->scrollWidget->hide();
    ui->wgtChooseAll->hide();

    ui->cbxRenderType->setView(new QListView(ui->cbxRenderType));
    ui->cbxDate->setView(new QListView(ui->cbxDate));

    ButtonStyle clear;
    clear.text = QStringLiteral("清空列表");
    clear.color = QColor(0x11C26D);
    clear.iconPath = QStringLiteral(":/res/delete.png");
    clear.hoverIconPath = QStringLiteral(":/res/delete_hover.png");
    ui->btnClearList->setTextAndIcon(clear);

    ui->tbtnDownLoadSet->buildStyleSheet(QColor(0x3E8EF7));
    ui->tbtnDownLoadSet->setButtonText(QStringLiteral("批量下载"));
    ui->tbtnDownLoadSet->setIconPath(QStringLiteral(":/res/download.png"));
    ui->tbtnDownLoadSet->setHoverIconPath(QStringLiteral(":/res/download_hover.png"));
    ui->tbtnSendEmailSet->buildStyleSheet(QColor(0x3E8EF7));
    ui->tbtnSendEmailSet->setButtonText(QStringLiteral("批量发送邮箱"));
    ui->tbtnSendEmailSet->setIconPath(QStringLiteral(":/res/sendEmail.png"));
    ui->tbtnSendEmailSet->setHoverIconPath(QStringLiteral(":/res/sendEmail_hover.png"));

    connect(ui->tbtnDownLoadSet, &QToolButton::clicked, this, &FinishedWidget::slotTbtnDownloadSet);
    connect(ui->cbxSelectAll, &QCheckBox::stateChanged, this, &FinishedWidget::slotCbxSelectAll);
    connect(ui->btnClearList, &QToolButton::clicked, this, &FinishedWidget::slotBtnClearList);
    connect(ui->tbtnSendEmailSet, &QToolButton::clicked, this, &FinishedWidget::slotTbtnSendEmailSet);
    connect(&m_emailInput, &EmailInputWgt::sglEmailText, this, &FinishedWidget::slotEmailText);
    connect(m_pool->pager(), &PageChangeWgt::sglCurPage, this, &FinishedWidget::slotCurPage);
    connect(ui->btnSearch, &QToolButton::clicked, this, &FinishedWidget::slotBtnSearch);

    initPage();
    // The list is still empty here, so every row is hidden.
    m_pool->hideSurplus(activeList().size(), m_curPage);
}

FinishedWidget::~FinishedWidget() = default;

void FinishedWidget::initPage()
{
    ui->cbxDate->clear();
    ui->cbxDate->addItems(m_filter.dateEntries());
}

void FinishedWidget::adjustWidth()
{
    ui->scrollWidget->resizeContent(width());
}

bool FinishedWidget::filtered() const
{
    // Any one of a chosen day, a keyword or a type other than AllTypes switches to the search
    // result. Only all dates, an empty keyword and AllTypes together show m_allTasks.
    return !m_allDates || m_keywordActive || m_typeIndex != AllTypes;
}

const QVector<taskMessage>& FinishedWidget::activeList() const
{
    return filtered() ? m_filteredTasks : m_allTasks;
}

// ---- the list ----

void FinishedWidget::setFinishedTasks(QVector<taskMessage>& tasks)
{
    // stable_sort keeps tasks that compare equal in the caller's order; the caller's vector itself
    // is reordered.
    std::stable_sort(tasks.begin(), tasks.end(), taskNewerFirst);
    {
        QMutexLocker lock(&m_listMutex);
        m_incoming = tasks;
        m_hasIncoming = true;
    }
    // On the GUI thread the list is applied at once. From any other thread, a queued call runs
    // applyIncomingTasks in the widget's thread.
    if (QThread::currentThread() == thread())
        applyIncomingTasks();
    else
        QMetaObject::invokeMethod(this, &FinishedWidget::applyIncomingTasks, Qt::QueuedConnection);
}

void FinishedWidget::applyIncomingTasks()
{
    {
        QMutexLocker lock(&m_listMutex);
        // Several lists may have come in meanwhile; the latest is applied once.
        if (!m_hasIncoming)
            return;
        // Swap then clear drops the previous full list without copying the new one.
        m_allTasks.swap(m_incoming);
        m_incoming.clear();
        m_hasIncoming = false;
    }
    // The count is of the whole list, even while a search narrows the page.
    ui->labFinishedTips->setText(QStringLiteral("已完成（共%1个）").arg(m_allTasks.size()));

    // The search is not repeated: a filtered page goes on showing the latest search's tasks.
    const int pages = FinishedTaskFilter::pageCount(activeList().size());
    // A shorter list may end before the current page: its last page is shown instead.
    if (m_curPage >= pages)
        m_curPage = qMax(pages - 1, 0);
    // These are the positions of the current page: page 2 covers 20 to 29.
    showPage(m_curPage * kRows, m_curPage * kRows + kRows - 1);
    m_pool->pager()->setPageCount(pages);
    m_pool->pager()->setCurPage(m_curPage + 1, true);
}

void FinishedWidget::showNoTasks()
{
    ui->widgetNullTask->show();
    m_pool->hideSurplus(activeList().size(), m_curPage);
    ui->scrollWidget->hide();
}

void FinishedWidget::showPage(int first, int last)
{
    // Rows are hidden and the shown list is emptied before refilling, so batch actions never see
    // rows of the previous page.
    m_pool->hideSurplus(activeList().size(), m_curPage);
    m_pool->clearShown();
    const QVector<taskMessage>& list = activeList();
    if (list.isEmpty()) {
        showNoTasks();
        return;
    }
    // With 25 tasks, page 2 asks for 20 to 29 and is cut to 24.
    if (last >= list.size())
        last = list.size() - 1;
    if (filtered()) {
        m_pool->pager()->setPageCount(FinishedTaskFilter::pageCount(list.size()));
    } else if (last < first) {
        // When unfiltered and past the end, it steps back one page. For example, first 30 with 25
        // tasks (last 24) shows 20 to 24 instead.
        first = qMax(first - kRows, 0);
    }

    // rowAt uses the position modulo ten. Each result of a task is set on the same row in turn, so
    // the row ends with the last result and is listed once per result.
    for (int j = first; j <= last; ++j) {
        FinishTaskWgt* row = m_pool->rowAt(j);
        for (const auto& result : list[j].results) {
            row->setTaskData(list[j], result.second);
            m_pool->showFilled(row);
        }
    }

    ui->scrollWidget->update();
    ui->widgetNullTask->hide();
    if (ui->wgtChooseAll->isHidden())
        ui->wgtChooseAll->show();
    if (ui->scrollWidget->isHidden())
        ui->scrollWidget->show();
}

void FinishedWidget::slotCurPage(int curPage)
{
    // The pager counts pages from 1, m_curPage from 0.
    m_curPage = curPage - 1;
    showPage(m_curPage * kRows, m_curPage * kRows + kRows - 1);
    // Called after the rows are filled, so the area is clamped to rows that are on view.
    m_pool->clampIfLast(curPage, activeList().size());
}

void FinishedWidget::slotBtnSearch()
{
    m_filteredTasks.clear();
    const int day = ui->cbxDate->currentIndex();
    // Entry 0 is all dates; in that case m_dayIndex keeps its old value, which goes unused while
    // m_allDates is set.
    if (day != 0) {
        m_dayIndex = day;
        m_allDates = false;
    } else {
        m_allDates = true;
    }
    // An empty combo box reports -1, which is taken as 0, all types.
    m_typeIndex = qMax(ui->cbxRenderType->currentIndex(), 0);
    const QString keyword = ui->txtKeyWord->text();
    m_keywordActive = !keyword.isEmpty();
    // Always filters the full list, never the previous search result.
    m_filteredTasks = m_filter.apply(m_allTasks, m_allDates ? 0 : m_dayIndex, keyword, m_typeIndex);

    // A search always starts at its first page.
    m_curPage = 0;
    m_pool->pager()->setPageCount(FinishedTaskFilter::pageCount(activeList().size()));
    m_pool->pager()->setCurPage(1, true);
}

// ---- batch actions ----

void FinishedWidget::slotCbxSelectAll(int checkState)
{
    m_pool->setAllChecked(checkState);
}

void FinishedWidget::slotTbtnDownloadSet()
{
    // Makes one download call per distinct checked order number on the page on view.
    for (const QString& order : m_pool->checkedOrderNumbers())
        Session::instance()->downloadResult(order.toStdString(), false);
}

void FinishedWidget::slotBtnClearList()
{
    // Declining the question leaves everything as it is.
    if (!MessageBoxExCus::showQuestion(QStringLiteral("确定清空吗？"),
                                       QStringLiteral("清空列表后，您同样可以登录柯梵后台查看所有历史任务")))
        return;
    showNoTasks();
    m_pool->hideSurplus(activeList().size(), m_curPage);
    Session::instance()->clearFinishedTask(QString());
    m_allTasks.clear();
    // Nothing cleared stays reachable through a search result or the batch actions.
    m_filteredTasks.clear();
    m_pool->clearShown();
}

void FinishedWidget::slotTbtnSendEmailSet()
{
    Session* session = Session::instance();
    // Only a negative balance stops the mail; a balance of zero passes.
    if (session->getBalance() < 0) {
        if (MessageBoxExCus::showInfo(QStringLiteral("余额不足提示"), QStringLiteral("您的余额不足，请前往充值"))) {
            ServiceUrl().openSitePage(QStringLiteral("/member/passport/auth"),
                                      {{QStringLiteral("token"), QString::fromStdString(session->getJumpToken())},
                                       {QStringLiteral("uid"), QString::number(session->getUserId())},
                                       {QStringLiteral("redirect"), QStringLiteral("/member/acount/pay")}});
        }
        return;
    }
    const QStringList orders = m_pool->checkedOrderNumbers();
    if (orders.isEmpty()) {
        MessageBoxExCus::showInfo(QString::fromUtf8(kBatchMailTitle), QStringLiteral("请先勾选需要发送到邮箱的任务"));
        return;
    }
    // The orders are kept as one comma-joined text, for example "A1,B2", until an address is
    // entered in slotEmailText.
    m_pendingIds = orders.join(QLatin1Char(','));
    m_emailInput.show();
}

void FinishedWidget::slotEmailText(QString email)
{
    Session* session = Session::instance();
    ResultMailRequest request;
    request.userId = session->getUserId();
    // The request gets a one-element list holding the joined text, not one entry per order.
    request.orderNos = QStringList{m_pendingIds};
    request.email = email;
    request.sessionKey = session->getSessionKey();
    // send gives null when nothing was sent; otherwise the reply arrives in postRequestFinished.
    QNetworkReply* sent = request.send(this, [this](QNetworkReply* reply) { postRequestFinished(reply); });
    m_emailInput.hide();
    if (!sent)
        MessageBoxExCus::showError(QString::fromUtf8(kBatchMailTitle), QStringLiteral("发送邮箱设置失败"));
}

void FinishedWidget::postRequestFinished(QNetworkReply* reply)
{
    // deleteLater defers deletion, so the reply can still be read by succeeded below.
    reply->deleteLater();
    if (ResultMailRequest::succeeded(reply))
        MessageBoxExCus::showInfo(QString::fromUtf8(kBatchMailTitle), QStringLiteral("发送邮箱设置成功"));
    else
        MessageBoxExCus::showError(QString::fromUtf8(kBatchMailTitle), QStringLiteral("发送邮箱设置失败"));
}
