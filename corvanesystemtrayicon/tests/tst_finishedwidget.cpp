// The finished-task page: newest first in ten pooled rows, paging, the search by day, keyword and
// type, select all, batch download, batch mail and clearing, against the session stand-in, a
// local HTTP server and a recording shell.
#include "FinishTaskWgt.h"
#include "FinishedTestSupport.h"
#include "TaskListTestSupport.h"
#include "FinishedWidget.h"
#include "PageChangeWgt.h"
#include "ResultMailRequest.h"
#include "ScrollAreaWgt.h"
#include "TestWaits.h"
#include "ToolButtonEx.h"
#include "WidgetShots.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <QUrlQuery>

#include <algorithm>

#include "../../utils/tests/TestHttpServer.cpp"

using namespace finished;
using namespace tasklist;

namespace {

// count tasks named prefix00 (newest) onwards, a minute apart, handed over in shuffled order.
QVector<taskMessage> tasks(const char* prefix, int count, qint64 newest = QDateTime::currentMSecsSinceEpoch())
{
    QVector<taskMessage> list;
    // Each task is list.size() minutes older than newest, so with 25 tasks t00 is newest and t24
    // is 24 minutes older.
    for (const QString& name : names(prefix, count))
        list << task(name.toStdString(), newest - list.size() * 60000);
    // Reversing the first half leaves the list only partly sorted, so the page has to sort it
    // itself. For 25 tasks, indexes 0 to 11 are reversed (25 / 2 = 12).
    std::reverse(list.begin(), list.begin() + list.size() / 2);
    return list;
}

// setCheckState signals only on a real change, so setting the state the box already has triggers
// nothing on the page.
void selectAll(FinishedWidget* page, bool checked)
{
    page->findChild<QCheckBox*>("cbxSelectAll")->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

} // namespace

// m_server, m_journal and m_mark used below are not declared here; they come from ServiceTest.
class tst_FinishedWidget : public QObject, protected ServiceTest
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startService();
        // The shell is installed once per run; init resets its contents by assignment, so the
        // pointer handed to setCurrent stays valid throughout.
        DesktopShell::setCurrent(&m_shell);
    }
    void cleanupTestCase() { DesktopShell::setCurrent(nullptr); }
    void init()
    {
        // A fresh fake for each case means requests from earlier cases are not counted.
        m_shell = FakeDesktopShell();
        startCase();
    }

    void emptyPage();
    void newestFirstTenAPage();
    void shorterListShowsItsLastPage();
    void search_data();
    void search();
    void searchStartsAtFirstPage();
    void filteredPaging();
    void batchDownloadAsksEachOrderOnce();
    void batchMailWithNothingChecked();
    void batchMail_data();
    void batchMail();
    void batchMailBalance_data();
    void batchMailBalance();
    void clearList_data();
    void clearList();
    void listFromAnotherThread();
    void screenshot();

private:
    FakeDesktopShell m_shell;
};

void tst_FinishedWidget::emptyPage()
{
    FinishedWidget page;
    // Before any list arrives the empty view shows and the tips carry the seven-day notice; once a
    // list is set, even an empty one, the tips drop that sentence.
    QVERIFY(!page.findChild<QWidget*>("widgetNullTask")->isHidden());
    QVERIFY(page.findChild<QWidget*>("scrollWidget")->isHidden());
    QVERIFY(page.findChild<QWidget*>("wgtChooseAll")->isHidden());
    QCOMPARE(page.findChild<QLabel*>("labFinishedTips")->text(), QString("已完成（共0个），渲染结果只能保存7天，请及时处理"));
    // The date box holds the same eight entries as FinishedTaskFilter::dateEntries, with today
    // last.
    QCOMPARE(page.findChild<QComboBox*>("cbxDate")->count(), 8);
    QCOMPARE(page.findChild<QComboBox*>("cbxDate")->itemText(0), QString("    所有日期"));
    QCOMPARE(page.findChild<QComboBox*>("cbxDate")->itemText(7),
             QStringLiteral("    ") + QDate::currentDate().toString("MM月dd日"));
    QCOMPARE(page.findChild<ToolButtonEx*>("btnClearList")->text(), QString("清空列表"));
    QCOMPARE(page.findChild<ToolButtonEx*>("tbtnDownLoadSet")->text(), QString("批量下载"));
    QCOMPARE(page.findChild<ToolButtonEx*>("tbtnSendEmailSet")->text(), QString("批量发送邮箱"));

    QVector<taskMessage> none;
    // An lvalue is needed, because the page sorts the caller's vector in place.
    page.setFinishedTasks(none);
    QCOMPARE(page.findChild<QLabel*>("labFinishedTips")->text(), QString("已完成（共0个）"));
    QVERIFY(!page.findChild<QWidget*>("widgetNullTask")->isHidden());
    QVERIFY(shownNames(&page).isEmpty());
}

void tst_FinishedWidget::newestFirstTenAPage()
{
    FinishedWidget page;
    QVector<taskMessage> list = tasks("t", 25);
    page.setFinishedTasks(list);
    // The caller's list is sorted in place, newest first.
    QCOMPARE(QString::fromStdString(list.first().taskName), QString("t00"));
    QCOMPARE(QString::fromStdString(list.last().taskName), QString("t24"));

    QCOMPARE(page.findChild<QLabel*>("labFinishedTips")->text(), QString("已完成（共25个）"));
    QVERIFY(page.findChild<QWidget*>("widgetNullTask")->isHidden());
    QVERIFY(!page.findChild<QWidget*>("scrollWidget")->isHidden());
    QVERIFY(!page.findChild<QWidget*>("wgtChooseAll")->isHidden());
    // 25 tasks at ten a page give three pager buttons.
    QCOMPARE(pagerButtons(&page), QStringList({"1", "2", "3"}));
    QCOMPARE(shownNames(&page), names("t", 10));

    // A box checked on page 1 stays on its row on page 2: the rows are reused.
    const QList<FinishTaskWgt*> rows = rowsOf(&page);
    QCOMPARE(rows.size(), 10);
    rows[2]->setChecked(true);
    pagerOf(&page)->setCurPage(2, true);
    QCOMPARE(shownNames(&page), names("t", 20).mid(10));
    QVERIFY(rows[2]->isChecked());

    // The last page: five rows, the rest hidden, and no box left checked.
    pagerOf(&page)->setCurPage(3, true);
    QCOMPARE(shownNames(&page), names("t", 25).mid(20));
    for (int i = 0; i < rows.size(); ++i) {
        // Rows past the fifth are hidden, not deleted, so the pool stays at ten rows.
        QCOMPARE(rows[i]->isHidden(), i >= 5);
        QVERIFY(!rows[i]->isChecked());
    }

    pagerOf(&page)->setCurPage(1, true);
    QCOMPARE(shownNames(&page), names("t", 10));
}

void tst_FinishedWidget::shorterListShowsItsLastPage()
{
    FinishedWidget page;
    QVector<taskMessage> list = tasks("t", 25);
    page.setFinishedTasks(list);
    pagerOf(&page)->setCurPage(3, true);

    // The tasks of page 3 went: page 2 is the last one now, and it is shown in full.
    QVector<taskMessage> shorter = tasks("t", 20);
    page.setFinishedTasks(shorter);
    QCOMPARE(shownNames(&page), names("t", 20).mid(10));
    // The pager moves to the new last page rather than staying on page 3 or going back to 1.
    QCOMPARE(pagerOf(&page)->currentPage(), 2);
    QCOMPARE(pagerButtons(&page), QStringList({"1", "2"}));
}

void tst_FinishedWidget::search_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<int>("dateIndex");
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("expected");

    // Hall-today is one second past midnight, hall-midnight is exactly at today's start, and
    // Kitchen-yesterday is one second before it and CoronaRender. With no keyword, all dates and
    // any type, the page shows even the thirty-day-old Hall-old, unlike FinishedTaskFilter's
    // week-long all-dates window.
    const QStringList all{"Hall-today", "hall-midnight", "Kitchen-yesterday", "Hall-old"};
    QTest::newRow("all dates, nothing else: the whole list") << QString() << 0 << 0 << all;
    QTest::newRow("keyword is case-sensitive") << "Hall" << 0 << 0 << QStringList({"Hall-today"});
    QTest::newRow("today includes its midnight") << QString() << 7 << 0 << QStringList({"Hall-today", "hall-midnight"});
    QTest::newRow("yesterday") << QString() << 6 << 0 << QStringList({"Kitchen-yesterday"});
    QTest::newRow("type without a keyword") << QString() << 0 << int(CoronaRender) << QStringList({"Kitchen-yesterday"});
    // "-" is in every name, so only today's window and VRayRender narrow this row to the two tasks
    // created today.
    QTest::newRow("type with a keyword") << "-" << 7 << int(VRayRender) << QStringList({"Hall-today", "hall-midnight"});
    QTest::newRow("nothing found") << "garage" << 0 << 0 << QStringList();
}

void tst_FinishedWidget::search()
{
    QFETCH(QString, keyword);
    QFETCH(int, dateIndex);
    QFETCH(int, type);
    QFETCH(QStringList, expected);
    const QDate today = QDate::currentDate();
    QVector<taskMessage> list{
        task("Hall-today", QDateTime(today, QTime(0, 0, 1)).toMSecsSinceEpoch()),
        task("hall-midnight", today.startOfDay().toMSecsSinceEpoch()),
        task("Kitchen-yesterday", QDateTime(today.addDays(-1), QTime(23, 59, 59)).toMSecsSinceEpoch(), Finished, CoronaRender),
        task("Hall-old", today.addDays(-30).startOfDay().toMSecsSinceEpoch()),
    };
    FinishedWidget page;
    page.setFinishedTasks(list);
    tasklist::search(&page, keyword, dateIndex, type);
    QCOMPARE(shownNames(&page), expected);
    // An empty result swaps the list for the empty view.
    QCOMPARE(page.findChild<QWidget*>("widgetNullTask")->isHidden(), !expected.isEmpty());
    QCOMPARE(page.findChild<QWidget*>("scrollWidget")->isHidden(), expected.isEmpty());
}

void tst_FinishedWidget::searchStartsAtFirstPage()
{
    FinishedWidget page;
    QVector<taskMessage> list = tasks("scene", 25);
    page.setFinishedTasks(list);
    pagerOf(&page)->setCurPage(3, true);

    // Searching from page 3 goes back to page 1, and the pager is rebuilt for all 25 matches.
    tasklist::search(&page, QStringLiteral("scene"), 0, 0);
    QCOMPARE(shownNames(&page), names("scene", 10));
    QCOMPARE(pagerOf(&page)->currentPage(), 1);
    QCOMPARE(pagerButtons(&page), QStringList({"1", "2", "3"}));

    // The batch actions act on the rows of that first page.
    selectAll(&page, true);
    page.findChild<QToolButton*>("tbtnDownLoadSet")->click();
    // Only the ten rows of the shown page are checked, so exactly ten orders are asked for since
    // m_mark.
    QCOMPARE(orders(calls(m_journal, "downloadResult", m_mark)).size(), 10);
}

void tst_FinishedWidget::filteredPaging()
{
    QVector<taskMessage> list = tasks("other", 100);
    // Every sixth task, positions 0 to 84, is renamed match00 to match14. Its 15 matches make two
    // pages, ten and five.
    for (int i = 0; i < 15; ++i)
        list[i * 6].taskName = QStringLiteral("match%1").arg(i, 2, 10, QLatin1Char('0')).toStdString();
    FinishedWidget page;
    page.setFinishedTasks(list);
    tasklist::search(&page, QStringLiteral("match"), 0, 0);
    QCOMPARE(pagerButtons(&page), QStringList({"1", "2"}));
    QCOMPARE(shownNames(&page).size(), 10);

    pagerOf(&page)->setCurPage(2, true);
    QCOMPARE(shownNames(&page).size(), 5);
    for (const QString& name : shownNames(&page))
        QVERIFY(name.startsWith("match"));

    // A new list keeps the search's results on view until the next search.
    page.setFinishedTasks(list);
    QCOMPARE(shownNames(&page).size(), 5);
    QVERIFY(shownNames(&page).first().startsWith("match"));
}

void tst_FinishedWidget::batchDownloadAsksEachOrderOnce()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    taskMessage two = task("two.max", now);
    two.results.clear();
    two.results["a"] = entry("X1");
    two.results["b"] = entry("X2");
    QVector<taskMessage> list{two, task("one.max", now - 1000), task("three.max", now - 2000)};
    FinishedWidget page;
    page.setFinishedTasks(list);
    // A task with two results ends showing the one with the greatest key.
    QCOMPARE(rowsOf(&page).first()->orderNumber(), QString("X2"));

    selectAll(&page, true);
    page.findChild<QToolButton*>("tbtnDownLoadSet")->click();
    // Each checked row asks once, in displayed order, newest first. Tasks with one result ask for
    // their own order, O-one.max and O-three.max.
    QCOMPARE(orders(calls(m_journal, "downloadResult", m_mark)), QStringList({"X2", "O-one.max", "O-three.max"}));

    // Cleared again: nothing is asked for.
    selectAll(&page, false);
    // Moving the mark keeps the first click's calls out of this count.
    m_mark = journalSize(m_journal);
    page.findChild<QToolButton*>("tbtnDownLoadSet")->click();
    QVERIFY(calls(m_journal, "downloadResult", m_mark).isEmpty());
}

void tst_FinishedWidget::batchMailWithNothingChecked()
{
    BoxRecorder boxes;
    const int before = m_server.requests().size();
    FinishedWidget page;
    QVector<taskMessage> list = tasks("t", 3);
    page.setFinishedTasks(list);
    page.findChild<QToolButton*>("tbtnSendEmailSet")->click();
    QCOMPARE(boxes.titles(), QStringList({"批量发送邮箱"}));
    QCOMPARE(boxes.boxes.first().text, QString("请先勾选需要发送到邮箱的任务"));
    QVERIFY(!visiblePrompt());
    // With nothing checked, no prompt opens and no mail request reaches the server.
    QCOMPARE(m_server.requests().size(), before);
}

void tst_FinishedWidget::batchMail_data()
{
    // Shared rows give every page tested with them the same server replies.
    addMailReplyRows();
}

void tst_FinishedWidget::batchMail()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, success);
    // Each row sets the status and body the server returns on the mail path.
    m_server.setRoute(ResultMailRequest::kPath, {body, TestHttpServer::Behaviour::Status, status});
    const int before = m_server.requests().size();
    BoxRecorder boxes;
    FinishedWidget page;
    QVector<taskMessage> list = tasks("t", 3);
    page.setFinishedTasks(list);
    // Rows 0 and 2 show t00 and t02, so the mail names O-t00,O-t02, joined in row order.
    rowsOf(&page)[0]->setChecked(true);
    rowsOf(&page)[2]->setChecked(true);
    page.findChild<QToolButton*>("tbtnSendEmailSet")->click();
    EmailInputWgt* prompt = visiblePrompt();
    QVERIFY(prompt);
    // Emitting the prompt's signal plays the part of a confirmed address; the prompt must hide as
    // soon as an address arrives.
    emit prompt->sglEmailText(QStringLiteral("a&b@example.com"));
    QVERIFY(!prompt->isVisible());
    checkBatchMail(m_server, boxes, before, success, QStringLiteral("O-t00,O-t02"));
}

void tst_FinishedWidget::batchMailBalance_data()
{
    QTest::addColumn<float>("balance");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("prompt");
    QTest::addColumn<bool>("topUpPage");

    // A balance of zero is enough for the prompt. A negative one shows the low-balance box
    // instead, and only accepting it opens the top-up page.
    QTest::newRow("balance 0 passes") << 0.0f << true << true << false;
    QTest::newRow("in debt, top-up accepted") << -0.01f << true << false << true;
    QTest::newRow("in debt, top-up declined") << -0.01f << false << false << false;
}

void tst_FinishedWidget::batchMailBalance()
{
    QFETCH(float, balance);
    QFETCH(bool, accept);
    QFETCH(bool, prompt);
    QFETCH(bool, topUpPage);
    Session::instance()->reset(loggedIn(balance));
    BoxRecorder boxes;
    boxes.accept = accept;
    FinishedWidget page;
    QVector<taskMessage> list = tasks("t", 3);
    page.setFinishedTasks(list);
    rowsOf(&page)[0]->setChecked(true);
    page.findChild<QToolButton*>("tbtnSendEmailSet")->click();

    EmailInputWgt* shownPrompt = visiblePrompt();
    QCOMPARE(shownPrompt != nullptr, prompt);
    if (shownPrompt)
        shownPrompt->hide();
    QCOMPARE(boxes.titles(), prompt ? QStringList() : QStringList({"余额不足提示"}));
    QCOMPARE(m_shell.requests.size(), topUpPage ? 1 : 0);
    if (topUpPage) {
        // mid(4) drops a four-character prefix that the shell records before the URL.
        const QUrl opened(m_shell.requests.first().mid(4));
        QCOMPARE(opened.path(), QString("/member/passport/auth"));
        // Values are compared fully decoded, so "jump&tok" proves the token's '&' was encoded
        // rather than splitting the query.
        QCOMPARE(QUrlQuery(opened).queryItems(QUrl::FullyDecoded),
                 (QList<QPair<QString, QString>>{{"token", "jump&tok"}, {"uid", "4711"}, {"redirect", "/member/acount/pay"}}));
    }
}

void tst_FinishedWidget::clearList_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("accepted") << true;
    QTest::newRow("declined") << false;
}

void tst_FinishedWidget::clearList()
{
    QFETCH(bool, accept);
    BoxRecorder boxes;
    boxes.accept = accept;
    FinishedWidget page;
    QVector<taskMessage> list = tasks("t", 12);
    page.setFinishedTasks(list);
    // Searching first means clearing must also empty the search's results, not only the full list.
    tasklist::search(&page, QStringLiteral("t"), 0, 0);
    const bool cleared = tasklist::clickClearList(&page, boxes, m_journal, m_mark, accept);
    // A failed check inside the helper only marks the test; returning keeps the checks below from
    // running on a broken state.
    if (QTest::currentTestFailed())
        return;
    // On decline, the first page of the twelve matches, ten rows, stays on view.
    if (!cleared) {
        QCOMPARE(shownNames(&page).size(), 10);
        return;
    }
    QVERIFY(page.findChild<QWidget*>("scrollWidget")->isHidden());
    // Nothing cleared comes back through the search's pages or the batch actions.
    pagerOf(&page)->setCurPage(2, true);
    // Page 2 of the earlier twelve results stays empty after clearing.
    QVERIFY(shownNames(&page).isEmpty());
    selectAll(&page, true);
    page.findChild<QToolButton*>("tbtnDownLoadSet")->click();
    QVERIFY(calls(m_journal, "downloadResult", m_mark).isEmpty());
}

void tst_FinishedWidget::listFromAnotherThread()
{
    FinishedWidget page;
    QVector<taskMessage> list = tasks("bg", 4);
    // setFinishedTasks runs off the GUI thread, so the names are polled with QTRY, which spins the
    // event loop while the update lands.
    std::unique_ptr<QThread> sender(QThread::create([&page, &list] { page.setFinishedTasks(list); }));
    sender->start();
    QVERIFY(sender->wait(testwaits::kHangCapMs));
    QTRY_COMPARE_WITH_TIMEOUT(shownNames(&page), names("bg", 4), testwaits::kHangCapMs);
    QCOMPARE(page.findChild<QLabel*>("labFinishedTips")->text(), QString("已完成（共4个）"));
}

void tst_FinishedWidget::screenshot()
{
    SessionState s = loggedIn();
    s.needShowRealCost = true;
    // The download history entry and needShowRealCost shape how the rows in the shot are drawn.
    s.downloadHistory << QStringLiteral("O-t01");
    Session::instance()->reset(s);
    FinishedWidget page;
    page.resize(1112, 900);
    QVector<taskMessage> list = tasks("t", 6);
    // The indexes refer to the shuffled list t02, t01, t00, t03, t04, t05, so after sorting these
    // variants land on other rows: the discount goes to t02 and the arrears stop to t00.
    list[0].results.begin()->second.hasDiscount = true;
    list[0].results.begin()->second.paidPrice = 8.5f;
    list[0].results.begin()->second.hasWalkthrough = true;
    list[2].arrearsStopped = true;
    list[3].state = Failed;
    list[4].results.begin()->second.renderer = CoronaRender;
    page.setFinishedTasks(list);
    page.show();
    // Waiting for exposure lets the layout settle before adjustWidth and the shot.
    QVERIFY(QTest::qWaitForWindowExposed(&page, testwaits::kHangCapMs));
    page.adjustWidth();
    const QList<FinishTaskWgt*> rows = rowsOf(&page);
    rows[0]->findChild<QPushButton*>("btnShowWgt")->click();
    rows[1]->setChecked(true);
    // Progress 40 for row 3's order puts that row in its downloading state for the shot.
    emit Session::instance()->sglDownloadProVal(rows[3]->orderNumber(), 40);
    // The height is polled because row 0 reaches its expanded height only after events are
    // processed.
    QTRY_COMPARE_WITH_TIMEOUT(rows[0]->height(), FinishTaskWgt::kRenderedExpandedHeight, testwaits::kHangCapMs);
    QVERIFY(rows[2]->height() < FinishTaskWgt::kConversionExpandedHeight);
    const QString path = shots::save(&page, QStringLiteral("finished_page"));
    // A non-empty file shows the shot was written.
    QVERIFY(QFileInfo(path).size() > 0);
}

QTEST_MAIN(tst_FinishedWidget)
#include "tst_finishedwidget.moc"
