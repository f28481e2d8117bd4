// The walkthrough task list: only tasks with a walkthrough result, each once, newest first, ten a
// page in walkthrough-mode rows, the search by day, keyword and type, the batch slots a host
// connects, the result mail and clearing, against the session stand-in and a local HTTP server.
#include "FinishTaskWgt.h"
#include "FinishedTestSupport.h"
#include "TaskListTestSupport.h"
#include "PageChangeWgt.h"
#include "ResultMailRequest.h"
#include "ScrollAreaWgt.h"
#include "TestHttpServer.h"
#include "TestWaits.h"
#include "ToolButtonEx.h"
#include "WidgetShots.h"
#include "YuanAnimationWgt.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <QUrlQuery>

#include <algorithm>
#include <memory>

using namespace finished;
using namespace tasklist;

namespace {

taskMessage walkthroughTask(const std::string& name, qint64 createTime, int type = VRayRender)
{
    taskMessage t = task(name, createTime, Finished, type);
    t.results.begin()->second.hasWalkthrough = true;
    return t;
}

// count walkthrough tasks prefix00 (newest) onwards, a minute apart, handed over shuffled.
QVector<taskMessage> walkthroughs(const char* prefix, int count)
{
    // Each appended task is 60000 ms older than the one before, because list.size() grows with
    // every append: the third is newest - 120000.
    const qint64 newest = QDateTime::currentMSecsSinceEpoch();
    QVector<taskMessage> list;
    for (const QString& name : names(prefix, count))
        list << walkthroughTask(name.toStdString(), newest - list.size() * 60000);
    // Reverses only the first half: of 11 tasks, w00 to w04 arrive as w04..w00 ahead of w05..w10.
    std::reverse(list.begin(), list.begin() + list.size() / 2);
    return list;
}

QString countText(int n)
{
    // The heading once a list has been set; a page that never received one shows the plain
    // finished count instead.
    return QStringLiteral("穹栖任务（共%1个），任务列表与“已完成”任务列表同步更新").arg(n);
}

} // namespace

class tst_YuanAnimationWgt : public QObject, protected ServiceTest
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startService();
    }
    void init()
    {
        startCase();
    }

    void emptyPage();
    void listsWalkthroughTasksOnce();
    void tenAPage();
    void shorterListShowsItsLastPage();
    void search_data();
    void search();
    void searchStartsAtFirstPage();
    void selectAllAndDownload();
    void mailWithNothingChecked();
    void mail_data();
    void mail();
    void clearList_data();
    void clearList();
    void listFromAnotherThread();
    void screenshot();
};

void tst_YuanAnimationWgt::emptyPage()
{
    YuanAnimationWgt page;
    QVERIFY(!page.findChild<QWidget*>("widgetNullTask")->isHidden());
    QVERIFY(page.findChild<QWidget*>("scrollWidget")->isHidden());
    QVERIFY(page.findChild<ToolButtonEx*>("btnClearList")->isHidden());
    QCOMPARE(page.findChild<ToolButtonEx*>("btnClearList")->text(), QString("清空列表"));
    QCOMPARE(page.findChild<QLabel*>("labFinishedTips")->text(), QString("已完成（共0个）"));
    QCOMPARE(page.findChild<QWidget*>("widgetNullTask")->findChild<QLabel*>("labMessage")->text(),
             QString("您当前没有可用于穹栖的任务\n"
                     " 请您在提交渲染任务的时候勾选“穹栖”选项，渲染完成后的任务则会自动同步到本目录\n"
                     " 本目录下的任务包含全景图和独家模型文件, 可用于直接制作穹栖"));
    // The page builds its ten row widgets up front, even with no tasks.
    QCOMPARE(page.findChild<QComboBox*>("cbxDate")->count(), 8);
    QCOMPARE(page.findChild<QComboBox*>("cbxRenderType")->itemText(int(ModelConversion)), QString("    模型转换"));
    QCOMPARE(rowsOf(&page).size(), 10);

    // A list without a walkthrough result lists nothing.
    QVector<taskMessage> none{task("plain", QDateTime::currentMSecsSinceEpoch())};
    // A list with no walkthrough result still replaces the heading, giving a count of 0.
    page.setTasks(none);
    QCOMPARE(page.findChild<QLabel*>("labFinishedTips")->text(), countText(0));
    QVERIFY(!page.findChild<QWidget*>("widgetNullTask")->isHidden());
    QVERIFY(shownNames(&page).isEmpty());
    QVERIFY(page.findChild<QWidget*>("scrollWidget")->isHidden()); // and the pager in it
}

void tst_YuanAnimationWgt::listsWalkthroughTasksOnce()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    taskMessage twoEntries = walkthroughTask("two-entries", now - 1000);
    twoEntries.results["b"] = entry("O-two-b");
    twoEntries.results["b"].hasWalkthrough = true;
    twoEntries.results["c"] = entry("O-two-c"); // no walkthrough: never the one shown
    taskMessage running = walkthroughTask("running", now - 3000);
    // A rendering task is still listed: the walkthrough flag decides, not the state.
    running.state = Rendering;
    QVector<taskMessage> list{walkthroughTask("old", now - 5000), task("plain", now), twoEntries, running,
                              walkthroughTask("new", now - 10)};
    YuanAnimationWgt page;
    page.setTasks(list);

    QCOMPARE(page.findChild<QLabel*>("labFinishedTips")->text(), countText(4));
    // The plain task drops out and the rest are sorted by createTime, newest first: new (now-10),
    // two-entries (-1000), running (-3000), old (-5000).
    QCOMPARE(shownNames(&page), QStringList({"new", "two-entries", "running", "old"}));
    const QList<FinishTaskWgt*> rows = rowsOf(&page);
    // The task with two walkthrough entries shows once, carrying the order number of entry "b".
    QCOMPARE(rows[1]->orderNumber(), QString("O-two-b"));
    QCOMPARE(pagerButtons(&page), QStringList({"1"}));
    // Rows in walkthrough mode offer the walkthrough page instead of the download.
    QVERIFY(rows[0]->findChild<QWidget*>("tbtnDownload")->isHidden());
    QCOMPARE(rows[0]->findChild<ToolButtonEx*>("tbtnOperator")->text(), QString("制作穹栖"));
}

void tst_YuanAnimationWgt::tenAPage()
{
    YuanAnimationWgt page;
    QVector<taskMessage> list = walkthroughs("w", 11);
    page.setTasks(list);
    QCOMPARE(shownNames(&page), names("w", 10));
    QCOMPARE(pagerButtons(&page), QStringList({"1", "2"}));
    const QList<FinishTaskWgt*> rows = rowsOf(&page);
    rows[0]->setChecked(true);
    rows[5]->setChecked(true);

    // Page 2 holds only w10, so the other rows hide, and the checks made on page 1 are cleared
    // rather than carried over.
    pagerOf(&page)->setCurPage(2, true);
    QCOMPARE(shownNames(&page), QStringList({"w10"}));
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i]->isHidden(), i >= 1);
        QVERIFY(!rows[i]->isChecked());
    }
    pagerOf(&page)->setCurPage(1, true);
    QCOMPARE(shownNames(&page), names("w", 10));
}

void tst_YuanAnimationWgt::shorterListShowsItsLastPage()
{
    YuanAnimationWgt page;
    QVector<taskMessage> list = walkthroughs("w", 25);
    page.setTasks(list);
    // Page 3 of 25 shows tasks 20 to 24. Twenty tasks make only two pages, so the current page
    // falls back to 2 and shows w10 to w19.
    pagerOf(&page)->setCurPage(3, true);
    QVector<taskMessage> shorter = walkthroughs("w", 20);
    page.setTasks(shorter);
    QCOMPARE(shownNames(&page), names("w", 20).mid(10));
    QCOMPARE(pagerOf(&page)->currentPage(), 2);
}

void tst_YuanAnimationWgt::search_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<int>("dateIndex");
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("expected");

    const QStringList all{"Hall-today", "hall-midnight", "Kitchen-yesterday", "Hall-old"};
    // dateIndex 0 is every date, 7 today and 6 yesterday. A keyword search only reaches back eight
    // days, so Hall-old drops out even though its name contains "-". The type filter only applies
    // together with a keyword.
    QTest::newRow("all dates, no keyword: the whole list, old ones too") << QString() << 0 << 0 << all;
    QTest::newRow("keyword on all dates: the eight days") << "-" << 0 << 0
                                                          << QStringList({"Hall-today", "hall-midnight", "Kitchen-yesterday"});
    QTest::newRow("keyword is case-sensitive") << "Hall" << 0 << 0 << QStringList({"Hall-today"});
    QTest::newRow("today includes its midnight") << QString() << 7 << 0 << QStringList({"Hall-today", "hall-midnight"});
    QTest::newRow("yesterday up to its last second") << QString() << 6 << 0 << QStringList({"Kitchen-yesterday"});
    QTest::newRow("type without a keyword changes nothing") << QString() << 0 << int(CoronaRender) << all;
    QTest::newRow("type with a keyword") << "-" << 0 << int(CoronaRender) << QStringList({"Kitchen-yesterday"});
    QTest::newRow("nothing found") << "garage" << 0 << 0 << QStringList();
}

void tst_YuanAnimationWgt::search()
{
    QFETCH(QString, keyword);
    QFETCH(int, dateIndex);
    QFETCH(int, type);
    QFETCH(QStringList, expected);
    const QDate today = QDate::currentDate();
    // Times sit on the day boundaries: one second past today's midnight, today's midnight itself,
    // yesterday's last second, and thirty days ago.
    QVector<taskMessage> list{
        walkthroughTask("Hall-today", QDateTime(today, QTime(0, 0, 1)).toMSecsSinceEpoch()),
        walkthroughTask("hall-midnight", today.startOfDay().toMSecsSinceEpoch()),
        walkthroughTask("Kitchen-yesterday", QDateTime(today.addDays(-1), QTime(23, 59, 59)).toMSecsSinceEpoch(),
                        CoronaRender),
        walkthroughTask("Hall-old", today.addDays(-30).startOfDay().toMSecsSinceEpoch()),
    };
    YuanAnimationWgt page;
    page.setTasks(list);
    tasklist::search(&page, keyword, dateIndex, type);
    QCOMPARE(shownNames(&page), expected);
    // The empty notice shows exactly when the search finds nothing, and the scroll area with the
    // pager only when it finds something.
    QCOMPARE(page.findChild<QWidget*>("widgetNullTask")->isHidden(), !expected.isEmpty());
    QCOMPARE(page.findChild<QWidget*>("scrollWidget")->isHidden(), expected.isEmpty());
    if (!expected.isEmpty())
        QCOMPARE(pagerButtons(&page), QStringList({"1"}));
}

void tst_YuanAnimationWgt::searchStartsAtFirstPage()
{
    YuanAnimationWgt page;
    // 120 tasks make 12 pages; after the search the page is back at 1, and page 12 shows scene110
    // to scene119.
    QVector<taskMessage> list = walkthroughs("scene", 120);
    page.setTasks(list);
    pagerOf(&page)->setCurPage(3, true);
    tasklist::search(&page, QStringLiteral("scene"), 0, 0);
    QCOMPARE(shownNames(&page), names("scene", 10));
    QCOMPARE(pagerOf(&page)->currentPage(), 1);
    // The search sets as many pages as it finds (the pager shows the first seven buttons).
    QCOMPARE(pagerButtons(&page).first(), QString("1"));
    pagerOf(&page)->setCurPage(12, true);
    QCOMPARE(shownNames(&page), names("scene", 120).mid(110));
}

void tst_YuanAnimationWgt::selectAllAndDownload()
{
    YuanAnimationWgt page;
    QVector<taskMessage> list = walkthroughs("w", 3);
    page.setTasks(list);
    page.slotTbtnDownloadSet();
    // Downloading with nothing checked journals no call.
    QVERIFY(calls(m_journal, "downloadResult", m_mark).isEmpty());

    page.slotCbxSelectAll(Qt::Checked);
    // A partial state from the select-all box neither checks nor clears any row.
    page.slotCbxSelectAll(Qt::PartiallyChecked); // changes nothing
    page.slotTbtnDownloadSet();
    // One downloadResult per checked task, in the list's newest-first order.
    QCOMPARE(orders(calls(m_journal, "downloadResult", m_mark)), QStringList({"O-w00", "O-w01", "O-w02"}));
    page.slotCbxSelectAll(Qt::Unchecked);
    for (FinishTaskWgt* row : rowsOf(&page))
        QVERIFY(!row->isChecked());
}

void tst_YuanAnimationWgt::mailWithNothingChecked()
{
    BoxRecorder boxes;
    YuanAnimationWgt page;
    QVector<taskMessage> list = walkthroughs("w", 2);
    page.setTasks(list);
    const int before = m_server.requests().size();
    // With nothing checked, no address prompt opens; a message box explains why, and no HTTP
    // request goes out.
    page.slotTbtnSendEmailSet();
    QVERIFY(!visiblePrompt());
    QCOMPARE(boxes.titles(), QStringList({"批量发送邮箱"}));
    QCOMPARE(boxes.boxes.first().text, QString("请先勾选需要发送到邮箱的任务"));
    QCOMPARE(m_server.requests().size(), before);
}

void tst_YuanAnimationWgt::mail_data()
{
    addMailReplyRows();
}

void tst_YuanAnimationWgt::mail()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, success);
    // Each data row from addMailReplyRows sets the status and body the mail route answers with,
    // and whether the page should report success.
    m_server.setRoute(ResultMailRequest::kPath, {body, TestHttpServer::Behaviour::Status, status});
    const int before = m_server.requests().size();
    BoxRecorder boxes;
    YuanAnimationWgt page;
    QVector<taskMessage> list = walkthroughs("w", 3);
    page.setTasks(list);
    rowsOf(&page)[0]->setChecked(true);
    rowsOf(&page)[2]->setChecked(true);
    page.slotTbtnSendEmailSet();
    EmailInputWgt* prompt = visiblePrompt();
    QVERIFY(prompt);
    // What is checked when the prompt opened is what goes.
    rowsOf(&page)[1]->setChecked(true);
    // Emitting the prompt's signal stands in for the user submitting an address; the prompt must
    // close.
    emit prompt->sglEmailText(QStringLiteral("a&b@example.com"));
    QVERIFY(!prompt->isVisible());
    // Only rows 0 and 2, checked before the prompt opened, are sent.
    checkBatchMail(m_server, boxes, before, success, QStringLiteral("O-w00,O-w02"));
}

void tst_YuanAnimationWgt::clearList_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("accepted") << true;
    QTest::newRow("declined") << false;
}

void tst_YuanAnimationWgt::clearList()
{
    QFETCH(bool, accept);
    BoxRecorder boxes;
    boxes.accept = accept;
    YuanAnimationWgt page;
    QVector<taskMessage> list = walkthroughs("w", 12);
    page.setTasks(list);
    // A search first fills the listed rows from the search result, so clearing is checked against
    // the searched list.
    tasklist::search(&page, QStringLiteral("w"), 0, 0);
    // The page's button starts hidden; a host reaches the slot through the button's click.
    const bool cleared = tasklist::clickClearList(&page, boxes, m_journal, m_mark, accept);
    // The helper reports its own failures; the rest of the case would only add noise.
    if (QTest::currentTestFailed())
        return;
    if (!cleared) {
        // Declining keeps all ten rows of the first page.
        QCOMPARE(shownNames(&page).size(), 10);
        return;
    }
    QVERIFY(page.findChild<QWidget*>("scrollWidget")->isHidden());
    // Clearing hides the list but leaves the heading at the full count of 12. No page still holds
    // a row, and select-all followed by download journals nothing.
    QCOMPARE(page.findChild<QLabel*>("labFinishedTips")->text(), countText(12));
    pagerOf(&page)->setCurPage(2, true);
    QVERIFY(shownNames(&page).isEmpty());
    page.slotCbxSelectAll(Qt::Checked);
    page.slotTbtnDownloadSet();
    QVERIFY(calls(m_journal, "downloadResult", m_mark).isEmpty());
}

void tst_YuanAnimationWgt::listFromAnotherThread()
{
    YuanAnimationWgt page;
    QVector<taskMessage> list = walkthroughs("bg", 4);
    // slotShowTask is called off the GUI thread, so the page's update may land after the thread
    // ends; the test polls until the names show.
    std::unique_ptr<QThread> sender(QThread::create([&page, &list] { page.slotShowTask(list); }));
    sender->start();
    QVERIFY(sender->wait(testwaits::kHangCapMs));
    QTRY_COMPARE_WITH_TIMEOUT(shownNames(&page), names("bg", 4), testwaits::kHangCapMs);
    QCOMPARE(page.findChild<QLabel*>("labFinishedTips")->text(), countText(4));
}

void tst_YuanAnimationWgt::screenshot()
{
    YuanAnimationWgt empty;
    empty.resize(951, 637);
    empty.show();
    QVERIFY(QTest::qWaitForWindowExposed(&empty, testwaits::kHangCapMs));
    // adjustWidth runs after the window is exposed, once the page has its real size.
    empty.adjustWidth();
    QVERIFY(QFileInfo(shots::save(&empty, QStringLiteral("walkthrough_list_empty"))).size() > 0);

    YuanAnimationWgt page;
    page.resize(1047, 800);
    QVector<taskMessage> list = walkthroughs("scene", 13);
    // One task with another renderer and one checked row give the screenshot more than one row
    // style.
    list[1].results.begin()->second.renderer = CoronaRender;
    page.setTasks(list);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page, testwaits::kHangCapMs));
    page.adjustWidth();
    rowsOf(&page)[1]->setChecked(true);
    QVERIFY(QFileInfo(shots::save(&page, QStringLiteral("walkthrough_list"))).size() > 0);
}

QTEST_MAIN(tst_YuanAnimationWgt)
#include "tst_yuananimationwgt.moc"
