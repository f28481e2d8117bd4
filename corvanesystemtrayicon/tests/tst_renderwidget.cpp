// The rendering page: paging, search, selection and batch e-mail over the pushed task lists, and
// the live packing, upload and recovery rows above the tasks, driven through the session.
#include "DesktopShell.h"
#include "EmailInputWgt.h"
#include "NullTaskWgt.h"
#include "PageChangeWgt.h"
#include "ProgramFolder.h"
#include "RenderTaskWgt.h"
#include "RenderTestSupport.h"
#include "RenderWidget.h"
#include "ResultMailRequest.h"
#include "ScrollAreaWgt.h"
#include "ServiceUrl.h"
#include "TestWaits.h"
#include "ToolButtonEx.h"
#include "CustomMenuWgt.h"
#include "WidgetShots.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QUrlQuery>
#include <QWheelEvent>

#include "../../utils/tests/TestHttpServer.cpp"

using namespace rendertest;

namespace {

// Base time stamp in milliseconds for every test task. Tests add offsets to make a scene newer
// than the listed tasks, or subtract them to make it older.
constexpr qint64 kBase = 1700000000000LL;

// Tasks named s00, s01, ... with s00 the newest.
QVector<taskMessage> tasks(int count)
{
    // Index i gets stamp kBase - i * 1000, so s00 carries the largest stamp. Names are zero-padded
    // to two digits (i = 7 gives "s07"), so two lists built with the same count share their first
    // names.
    QVector<taskMessage> list;
    for (int i = 0; i < count; ++i)
        list << task(QString("s%1").arg(i, 2, 10, QChar('0')).toStdString(), kBase - i * 1000);
    return list;
}

ScrollAreaWgt* area(RenderWidget& page)
{
    // findChild returns null when no child has that name, and the callers dereference the result
    // at once. The page must therefore build a ScrollAreaWgt named "scrollWidget".
    return page.findChild<ScrollAreaWgt*>("scrollWidget");
}

bool placeholderShown(RenderWidget& page)
{
    // isHidden reflects only an explicit hide. This check works on pages that were never shown,
    // where isVisible would be false for every child.
    return !page.findChild<NullTaskWgt*>("widgetNullTask")->isHidden();
}

// The rows in the scroll area, top to bottom.
QList<RenderTaskWgt*> rows(RenderWidget& page)
{
    // rowWidgets also holds the pager as its last entry, so the qobject_cast keeps only the task
    // rows and drops the pager.
    QList<RenderTaskWgt*> out;
    for (QWidget* w : area(page)->rowWidgets())
        if (auto* row = qobject_cast<RenderTaskWgt*>(w))
            out << row;
    return out;
}

// The ten pooled task rows: the last ten rows of the area.
QList<RenderTaskWgt*> poolRows(RenderWidget& page)
{
    const QList<RenderTaskWgt*> all = rows(page);
    // With no packing, upload or recovery rows, the area holds exactly the ten pooled rows, and
    // mid(0) returns all of them.
    return all.mid(all.size() - RenderWidget::kRowsPerPage);
}

// Names shown by the pool rows that are not hidden.
QStringList shownTaskNames(RenderWidget& page)
{
    // A short page leaves trailing pool rows hidden. For example, 11 tasks on page 2 show one row
    // and hide nine, so only visible rows are counted.
    QStringList names;
    for (RenderTaskWgt* row : poolRows(page))
        if (!row->isHidden())
            names << labelText(row, "labTaskName");
    return names;
}

QStringList namesOf(const QVector<taskMessage>& list, int from, int count)
{
    // The loop stops at the list's end, so asking past it returns only the tail.
    // namesOf(tasks(12), 10, 10) yields s10 and s11.
    QStringList names;
    for (int i = from; i < from + count && i < list.size(); ++i)
        names << QString::fromStdString(list[i].taskName);
    return names;
}

// The rows above the pool: packing, upload and recovery rows, top to bottom.
QList<RenderTaskWgt*> liveRows(RenderWidget& page)
{
    const QList<RenderTaskWgt*> all = rows(page);
    // Everything above the pool. This is empty until a packing, upload or recovery row has been
    // added.
    return all.mid(0, all.size() - RenderWidget::kRowsPerPage);
}

// The pager keeps its first button even with no pages.
int shownPageButtons(RenderWidget& page)
{
    // Buttons btn1 to btn7 are counted by object name, and each lookup is dereferenced, so the
    // pager must own all seven. An empty list still counts 1.
    int n = 0;
    for (int i = 1; i <= 7; ++i)
        if (!page.findChild<QPushButton*>(QString("btn%1").arg(i))->isHidden())
            ++n;
    return n;
}

PageChangeWgt* pager(RenderWidget& page)
{
    // The page holds a single PageChangeWgt, so the first match is the pager.
    return page.findChild<PageChangeWgt*>();
}

void choose(RenderTaskWgt* row, const char* item)
{
    // item is the object name of a QToolButton inside the popup of the row's operator button.
    // Clicking it runs that row action directly.
    row->findChild<ToolButtonEx*>("tbtnOperator")->popup()->findChild<QToolButton*>(QLatin1String(item))->click();
}

void runSearch(RenderWidget& page, const QString& keyword, int type)
{
    // The combo index is used as the task type. Index 0 matches every type, as search_data shows.
    page.findChild<QLineEdit*>("txtKeyWord")->setText(keyword);
    page.findChild<QComboBox*>("cbxRenderType")->setCurrentIndex(type);
    page.findChild<QToolButton*>("tbtnSearch")->click();
}

} // namespace

// A QtTest class. initTestCase runs once, init and cleanup run around each private slot, and the
// slots run in declared order.
class tst_RenderWidget final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void construction();
    void paging_data();
    void paging();
    void lastEntryOfATaskIsShown();
    void pushedListKeepsOrLeavesThePage();
    void listFromAnotherThread();
    void search_data();
    void search();
    void selectAll();
    void pageChangeClearsSelection();
    void batchMail_data();
    void batchMail();
    void batchMailNeedsBalance();
    void batchMailNeedsACheckedRow();
    void resizeRows();
    void pagingNeverScrollsPastThePager();

    void packingAndUpload();
    void samePackingTimeMakesOneRow();
    void uploadFailure();
    void uploadReachesHundredReturnsToPageOne();
    void packingDuringSearch();
    void cancelLastPackingRowShowsPlaceholder();
    void hideTaskRow();
    void recoveryRows();
    void packingSupersedesRecoveryRows();
    void resumeOnceAndFailedResume();
    void removeAllRecoveryRows();
    void sceneFromThePlugIn();
    void screenshot();

private:
    // Replaces the whole session state with one logged-in account holding this balance.
    void setBalance(float balance);

    // One temporary directory for the whole run. It holds the journal, the program folder and the
    // recovery log read by resumeOnceAndFailedResume.
    QTemporaryDir dir_;
    // Starts with an empty path and is reassigned in initTestCase once dir_ exists. Tests compare
    // its members() with the calls they expect.
    Journal journal_{QString()};
    // Installed as the current DesktopShell. Tests read its requests to see which pages the widget
    // asked to open.
    FakeDesktopShell shell_;
};

void tst_RenderWidget::initTestCase()
{
    // A failed QVERIFY here ends initTestCase, and QtTest then runs none of the tests.
    QVERIFY(dir_.isValid());
    journal_ = Journal(dir_.filePath("journal.jsonl"));
    // Set once for the run. init clears its recorded requests before each test.
    DesktopShell::setCurrent(&shell_);
}

void tst_RenderWidget::setBalance(float balance)
{
    // reset drops any state an earlier test set, such as recovery tasks or step timings, because a
    // fresh SessionState is built here.
    SessionState state;
    SessionAccount account;
    account.account = "tester";
    // userId 4711 and sessionKey "sk" are the values batchMail expects in the request body.
    account.userId = 4711;
    account.balance = balance;
    // The '&' in the jump token checks that the top-up URL carries it encoded:
    // batchMailNeedsBalance decodes it back to "jt&1".
    account.jumpToken = "jt&1";
    account.sessionKey = "sk";
    state.accounts << account;
    state.loggedInAccount = account.account;
    Session::instance()->reset(state);
}

void tst_RenderWidget::init()
{
    // A positive balance lets batch mail through unless a test lowers it again.
    setBalance(10.0f);
    // resumeOnceAndFailedResume reads recovery.bat from this folder.
    ProgramFolder::setPathForTests(dir_.path());
    // Clears the requests so per-test counts, such as the single top-up request, start from zero.
    shell_.requests.clear();
    // Restarts recording, so members() lists only the calls made during this test.
    journal_.start();
}

void tst_RenderWidget::cleanup()
{
    // Detaches the session's journal from the file before the next test sets things up again.
    Session::instance()->journal().setPath(QString());
}

// ---- tasks ----

void tst_RenderWidget::construction()
{
    RenderWidget page;
    QCOMPARE(page.size(), QSize(1111, 643));
    QVERIFY(placeholderShown(page));
    QVERIFY(area(page)->isHidden());
    // Before any live row exists, the area holds only the ten pooled rows.
    QCOMPARE(rows(page).size(), 10);
    for (RenderTaskWgt* row : rows(page))
        QVERIFY(row->isHidden());
    QCOMPARE(shownPageButtons(page), 1);
    // The pager stands below the rows.
    QCOMPARE(area(page)->rowWidgets().last(), static_cast<QWidget*>(pager(page)));
    // Items are indexed by TaskType values, so the combo order must follow that enum.
    auto* types = page.findChild<QComboBox*>("cbxRenderType");
    QCOMPARE(types->count(), 4);
    QCOMPARE(types->itemText(TaskType::CoronaRender), QString("    CR渲染"));
    QCOMPARE(page.findChild<QToolButton*>("tbtnSendEmailSet")->text(), QString("批量发送邮箱"));
}

void tst_RenderWidget::paging_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("page");
    // The expected first index is (page - 1) * 10. For 25 tasks on page 3 that is 20, and 25 - 20
    // leaves 5 rows.
    QTest::addColumn<int>("firstShown"); // list index of the first row shown
    QTest::addColumn<int>("rowsShown");

    // Zero tasks still report one page, because the pager keeps its first button.
    QTest::newRow("none") << 0 << 1 << 1 << 0 << 0;
    QTest::newRow("one") << 1 << 1 << 1 << 0 << 1;
    QTest::newRow("ten") << 10 << 1 << 1 << 0 << 10;
    QTest::newRow("eleven, page 1") << 11 << 2 << 1 << 0 << 10;
    QTest::newRow("eleven, page 2") << 11 << 2 << 2 << 10 << 1;
    QTest::newRow("twenty-five, page 3") << 25 << 3 << 3 << 20 << 5;
    QTest::newRow("twenty, page 2") << 20 << 2 << 2 << 10 << 10;
}

void tst_RenderWidget::paging()
{
    QFETCH(int, count);
    QFETCH(int, pages);
    QFETCH(int, page);
    QFETCH(int, firstShown);
    QFETCH(int, rowsShown);

    RenderWidget widget;
    const QVector<taskMessage> list = tasks(count);
    // The list is pushed oldest first, yet the names are expected newest first. The page therefore
    // orders rows by time stamp, not by push order.
    QVector<taskMessage> shuffled = list;
    std::reverse(shuffled.begin(), shuffled.end());
    widget.setTaskList(shuffled, false);
    QCOMPARE(shownPageButtons(widget), pages);
    QCOMPARE(placeholderShown(widget), count == 0);
    QCOMPARE(area(widget)->isHidden(), count == 0);
    // Only pages past the first need switching, since a pushed list opens on page 1.
    if (page != 1)
        pager(widget)->setCurPage(page, true);
    QCOMPARE(shownTaskNames(widget), namesOf(list, firstShown, rowsShown));
}

void tst_RenderWidget::lastEntryOfATaskIsShown()
{
    RenderWidget page;
    taskMessage t = task("multi.max", kBase);
    // Drops the results task() built, so the row can only pick from the three entries added below.
    t.results.clear();
    t.results["b"] = entry("O-b");
    t.results["c"] = entry("O-c");
    t.results["a"] = entry("O-a");
    page.setTaskList({t}, false);
    QCOMPARE(shownTaskNames(page), QStringList{"multi.max"});
    // Of keys b, c and a, the row shows the entry under "c", the last in key order, although "a"
    // was added last.
    QCOMPARE(poolRows(page).first()->orderNoText(), QString("O-c"));
    QCOMPARE(poolRows(page).first()->taskType(), int(RenderRowKind::Render));
}

void tst_RenderWidget::pushedListKeepsOrLeavesThePage()
{
    RenderWidget page;
    const QVector<taskMessage> list = tasks(25);
    page.setTaskList(list, false);
    pager(page)->setCurPage(2, true);
    // tasks(15) and tasks(10) below share their names with list, so namesOf(list, ...) also
    // describes those shorter lists.
    QCOMPARE(shownTaskNames(page), namesOf(list, 10, 10));

    // A new list that still reaches page 2 stays there.
    page.setTaskList(tasks(15), false);
    QCOMPARE(shownTaskNames(page), namesOf(list, 10, 5));
    QCOMPARE(pager(page)->currentPage(), 2);

    // Exactly ten: page 2 no longer exists, page 1 shows.
    page.setTaskList(tasks(10), false);
    QCOMPARE(shownTaskNames(page), namesOf(list, 0, 10));
    QCOMPARE(pager(page)->currentPage(), 1);

    // From page 3, a list of twelve shows its last page and the pager says so.
    page.setTaskList(list, false);
    pager(page)->setCurPage(3, true);
    // 12 tasks make only two pages. Page 3 is clamped to the last page, and the pager follows to 2
    // with two buttons.
    page.setTaskList(tasks(12), false);
    QCOMPARE(shownTaskNames(page), namesOf(list, 10, 2));
    QCOMPARE(pager(page)->currentPage(), 2);
    QCOMPARE(shownPageButtons(page), 2);
}

void tst_RenderWidget::listFromAnotherThread()
{
    RenderWidget page;
    const QVector<taskMessage> list = tasks(3);
    // The page is captured by reference and the list by copy, so the worker thread calls
    // setTaskList on a widget owned by the main thread.
    QThread* pusher = QThread::create([&page, list] { page.setTaskList(list, false); });
    pusher->start();
    // The wait is bounded so a stuck call fails the test instead of hanging it.
    QVERIFY(pusher->wait(testwaits::kHangCapMs));
    delete pusher;
    // Taken over on the page's own thread.
    QTRY_COMPARE_WITH_TIMEOUT(shownTaskNames(page), namesOf(list, 0, 3), testwaits::kHangCapMs);
}

void tst_RenderWidget::search_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("shown");

    // Type 2 keeps only Corona tasks. "xabcx" shows that the keyword matches anywhere in the name.
    QTest::newRow("abc, Corona") << "abc" << 2 << QStringList{"abc-corona-1.max", "xabcx-corona.max"};
    QTest::newRow("abc, all types") << "abc" << 0 << QStringList{"abc-corona-1.max", "abc-vray.max", "xabcx-corona.max"};
    // Upper-case "ABC" finds only the upper-case name, so the match is case-sensitive.
    QTest::newRow("case-sensitive") << "ABC" << 0 << QStringList{"ABC-vray.max"};
    // The only type-3 task, convert.max, lacks "abc", so the search finds nothing and the
    // placeholder shows.
    QTest::newRow("conversion") << "abc" << 3 << QStringList();
    QTest::newRow("CJK keyword") << "夜景" << 0 << QStringList{"夜景.max"};
    // With no keyword, the type is ignored and all six tasks show, in stamp order.
    QTest::newRow("empty keyword ignores the type") << "" << 3
        << QStringList{"abc-corona-1.max", "abc-vray.max", "ABC-vray.max", "xabcx-corona.max", "夜景.max", "convert.max"};
}

void tst_RenderWidget::search()
{
    QFETCH(QString, keyword);
    QFETCH(int, type);
    QFETCH(QStringList, shown);

    RenderWidget page;
    QVector<taskMessage> list;
    // Stamps fall by one per task, so list order is display order. The third argument of task() is
    // a state and the fourth a type.
    list << task("abc-corona-1.max", kBase, 17, TaskType::CoronaRender) << task("abc-vray.max", kBase - 1, 17, 1)
         << task("ABC-vray.max", kBase - 2, 17, 1) << task("xabcx-corona.max", kBase - 3, 17, 2)
         << task("夜景.max", kBase - 4, 17, 1) << task("convert.max", kBase - 5, 8, TaskType::ModelConversion);
    page.setTaskList(list, false);

    runSearch(page, keyword, type);
    QCOMPARE(shownTaskNames(page), shown);
    QCOMPARE(shownPageButtons(page), 1);
    QCOMPARE(placeholderShown(page), shown.isEmpty());

    // A pushed list keeps the search's results and pages.
    page.setTaskList(tasks(30), false);
    QCOMPARE(shownTaskNames(page), keyword.isEmpty() ? namesOf(tasks(30), 0, 10) : shown);
    QCOMPARE(shownPageButtons(page), keyword.isEmpty() ? 3 : 1);
}

void tst_RenderWidget::selectAll()
{
    RenderWidget page;
    page.setTaskList(tasks(4), false);
    auto* all = page.findChild<QCheckBox*>("cbxSelectAll");
    all->setChecked(true);
    QList<bool> checked;
    for (RenderTaskWgt* row : poolRows(page))
        checked << row->isChecked();
    // Only the four rows holding tasks are checked. The six hidden pool rows stay unchecked.
    QCOMPARE(checked, (QList<bool>{true, true, true, true, false, false, false, false, false, false}));
    all->setChecked(false);
    for (RenderTaskWgt* row : poolRows(page))
        QVERIFY(!row->isChecked());
}

void tst_RenderWidget::pageChangeClearsSelection()
{
    RenderWidget page;
    page.setTaskList(tasks(15), false);
    page.findChild<QCheckBox*>("cbxSelectAll")->setChecked(true);
    // A pushed list keeps the marks.
    page.setTaskList(tasks(15), false);
    QVERIFY(poolRows(page).first()->isChecked());
    pager(page)->setCurPage(2, true);
    // The page change also unchecks select-all, so it does not claim rows on the new page.
    QVERIFY(!page.findChild<QCheckBox*>("cbxSelectAll")->isChecked());
    for (RenderTaskWgt* row : poolRows(page))
        QVERIFY(!row->isChecked());
}

void tst_RenderWidget::batchMail_data()
{
    // The shared rows supply status, body and told, the reply and the box it should raise, under
    // this dialog title.
    mailReplyRows("批量发送邮箱");
}

void tst_RenderWidget::batchMail()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, told);

    TestHttpServer server;
    QVERIFY(serveMail(server, status, body));
    // A balance of exactly zero must still allow mail. Only a negative balance is refused, as
    // batchMailNeedsBalance shows with -0.01.
    setBalance(0.0f);

    RenderWidget page;
    page.setTaskList(tasks(4), false);
    // Rows 0 and 2 hold s00 and s02, whose order numbers O-s00 and O-s02 form taskMapping.
    poolRows(page)[0]->check();
    poolRows(page)[2]->check();
    BoxAnswers boxes;

    page.findChild<QToolButton*>("tbtnSendEmailSet")->click();
    QVERIFY(submitEmail("a@b.test"));
    // No box yet: the reply arrives asynchronously, so the box appears only inside the QTRY below.
    QCOMPARE(boxes.seen, QStringList());

    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen, QStringList{told}, testwaits::kHangCapMs);
    QCOMPARE(server.requests().size(), 1);
    // The body is form-encoded: the comma joining order numbers becomes %2C and '@' becomes %40.
    QCOMPARE(server.requests().first().body,
             QByteArray("userId=4711&taskMapping=O-s00%2CO-s02&email=a%40b.test&sessionKey=sk"));
}

void tst_RenderWidget::batchMailNeedsBalance()
{
    setBalance(-0.01f);
    RenderWidget page;
    page.setTaskList(tasks(2), false);
    poolRows(page)[0]->check();
    BoxAnswers boxes;
    // Both answers to the low-balance box must end without the e-mail prompt.
    for (bool confirm : {false, true}) {
        boxes.confirm = confirm;
        page.findChild<QToolButton*>("tbtnSendEmailSet")->click();
        QVERIFY(!shownPrompt());
    }
    QCOMPARE(boxes.seen, (QStringList{"余额不足提示|您的余额不足，请前往充值", "余额不足提示|您的余额不足，请前往充值"}));
    // Only the confirmed box leads to the top-up page.
    QCOMPARE(shell_.requests.size(), 1);
    // The recorded request carries four characters ahead of the URL, which are dropped before
    // parsing.
    const QUrl url(shell_.requests.first().mid(4));
    QCOMPARE(url.path(), QString("/member/passport/auth"));
    const QUrlQuery query(url);
    // FullyDecoded restores the '&' that had to be encoded for the token to survive as one query
    // value.
    QCOMPARE(query.queryItemValue("token", QUrl::FullyDecoded), QString("jt&1"));
    QCOMPARE(query.queryItemValue("uid"), QString("4711"));
    QCOMPARE(query.queryItemValue("redirect", QUrl::FullyDecoded), QString("/member/acount/pay"));
}

void tst_RenderWidget::batchMailNeedsACheckedRow()
{
    RenderWidget page;
    page.setTaskList(tasks(2), false);
    BoxAnswers boxes;
    page.findChild<QToolButton*>("tbtnSendEmailSet")->click();
    // With no checked row, the box shows instead of the e-mail prompt.
    QVERIFY(!shownPrompt());
    QCOMPARE(boxes.seen, QStringList{"批量发送邮箱|请先勾选需要发送到邮箱的任务"});
}

// However fast the user pages, the list is never left scrolled past the pager into empty space,
// whether it was scrolled down before the page changed or after.
void tst_RenderWidget::pagingNeverScrollsPastThePager()
{
    RenderWidget page;
    page.resize(1014, 620);
    page.show();
    // Geometry is only meaningful once the window is exposed, so the test waits before pushing
    // tasks.
    QVERIFY(QTest::qWaitForWindowExposed(&page, testwaits::kHangCapMs));
    page.setTaskList(tasks(25), false);
    page.resizeRows();
    ScrollAreaWgt* list = area(page);
    QWidget* content = list->findChild<QWidget*>("centerWgt");
    QWidget* view = list->findChild<QWidget*>("bkWgt");
    // Room in the view below the pager; the layout leaves 10 px below it at the end.
    auto emptyBelowPager = [&] {
        // The pager bottom in content coordinates, plus one and the content's y offset (negative
        // when scrolled), gives its position in the view. For example, view 500, bottom 1199 and y
        // -710 give 500 - 490 = 10 px of empty space.
        return view->height() - (pager(page)->geometry().bottom() + 1 + content->y());
    };
    auto wheelToTheBottom = [&] {
        // 110 downward notches of -120 each are sent synchronously to the area, enough to reach
        // the end of 25 tasks.
        for (int i = 0; i < 110; ++i) {
            QWheelEvent event(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(list, &event);
        }
    };
    auto click = [&](const char* button) { pager(page)->findChild<QPushButton*>(QLatin1String(button))->click(); };

    wheelToTheBottom();
    QVERIFY(content->y() < 0);
    QVERIFY2(emptyBelowPager() <= 10, qPrintable(QString::number(emptyBelowPager())));
    // Two clicks go from page 1 to page 3, which shows five rows. The content shrinks while the
    // old scroll offset still points far down.
    click("btnNext");
    click("btnNext");
    QCOMPARE(shownTaskNames(page).size(), 5);
    // The layout may settle after queued events, so the check polls instead of reading once.
    QTRY_VERIFY2_WITH_TIMEOUT(emptyBelowPager() <= 10, qPrintable(QString::number(emptyBelowPager())), testwaits::kHangCapMs);
    wheelToTheBottom();
    QVERIFY2(emptyBelowPager() <= 10, qPrintable(QString::number(emptyBelowPager())));
    // Going back and jumping again in quick succession checks that a page change made before the
    // layout settles still ends inside the pager.
    click("btnPre");
    click("btn3");
    QTRY_VERIFY2_WITH_TIMEOUT(emptyBelowPager() <= 10, qPrintable(QString::number(emptyBelowPager())), testwaits::kHangCapMs);
    click("btn1");
    wheelToTheBottom();
    click("btn3");
    QTRY_VERIFY2_WITH_TIMEOUT(emptyBelowPager() <= 10, qPrintable(QString::number(emptyBelowPager())), testwaits::kHangCapMs);
    // The content must also never be pushed below the view's top.
    QVERIFY(content->y() <= 0);
}

void tst_RenderWidget::resizeRows()
{
    RenderWidget page;
    page.setTaskList(tasks(3), false);
    page.show();
    QWidget* content = page.findChild<QWidget*>("centerWgt");
    // Calling resizeRows at an unchanged size must leave the content width as it was.
    const int before = content->width();
    page.resizeRows();
    QCOMPARE(content->width(), before);
    // The page asks for its width less 32 px, more than its margins leave beside the scroll bar:
    // the content takes the room there and no more.
    QWidget* bar = page.findChild<QWidget*>("verticalScrollBar");
    for (int width : {1112, 1400}) {
        page.resize(width, 643);
        page.resizeRows();
        // For example, with a 10 px scroll bar, a 1400 px page gives 1400 - 40 - 10 = 1350 px of
        // content.
        QTRY_COMPARE_WITH_TIMEOUT(content->width(), width - 40 - bar->width(), testwaits::kHangCapMs);
        // The content's right edge meets the bar's left edge, so the content neither overlaps nor
        // falls short of the bar.
        QCOMPARE(content->mapTo(&page, QPoint(content->width(), 0)).x(), bar->mapTo(&page, QPoint(0, 0)).x());
    }
}

// ---- packing, upload and recovery rows ----

void tst_RenderWidget::packingAndUpload()
{
    RenderWidget page;
    page.show();
    page.setTaskList(tasks(3), false);
    const qint64 t = kBase + 5000;

    // The session's phases, as the main window relays them.
    page.updateZipTask("Z1", "scene.max", t, TaskState::Packing, 0);
    QCOMPARE(liveRows(page).size(), 1);
    RenderTaskWgt* row = liveRows(page).first();
    QCOMPARE(labelText(row, "labTaskName"), QString("scene.max"));
    QCOMPARE(labelText(row, "labStatus"), QString("打包中"));
    QCOMPARE(labelText(row, "labProgress"), QString("1%"));
    QVERIFY(row->isVisible());

    page.updateZipTask("Z1", "scene.max", t, TaskState::Packing, 60);
    QCOMPARE(labelText(row, "labProgress"), QString("60%"));
    // The packed-and-waiting phase turns the packing row into an upload row rather than adding a
    // second one.
    page.updateZipTask("Z1", "scene.max", t, TaskState::PackedWaitingUpload, 100);
    QCOMPARE(labelText(row, "labStatus"), QString("打包完成，上传排队中..."));
    QCOMPARE(row->taskType(), int(RenderRowKind::Upload));

    // The upload id U1 differs from the zip id Z1, yet this phase reaches the same row, so upload
    // phases are matched by time stamp.
    page.updateUploadTask("U1", 500, t, TaskState::Uploading, 50);
    QCOMPARE(labelText(row, "labStatus"), QString("上传中  1.00Kb/s"));
    QCOMPARE(labelText(row, "labProgress"), QString("50%"));
    // A phase of an unknown time stamp changes nothing.
    page.updateUploadTask("U1", 500, t + 1, TaskState::Uploading, 70);
    QCOMPARE(labelText(row, "labProgress"), QString("50%"));

    page.updateUploadTask("U1", 500, t, TaskState::Uploaded, 100);
    QCOMPARE(labelText(row, "labStatus"), QString("上传完成，云端杀毒中..."));
    QVERIFY(row->isVisible());
    // The finished row is hidden only later, so the test waits for it.
    QTRY_VERIFY_WITH_TIMEOUT(row->isHidden(), testwaits::kHangCapMs);
    QCOMPARE(shownTaskNames(page), namesOf(tasks(3), 0, 3));
    // The hidden row is kept in the area and does not disturb the task rows below it.
    QCOMPARE(liveRows(page).size(), 1);
}

void tst_RenderWidget::samePackingTimeMakesOneRow()
{
    RenderWidget page;
    page.updateZipTask("Z1", "a.max", kBase, TaskState::Packing, 0);
    // The same id and stamp update the existing row to 30% instead of adding one.
    page.updateZipTask("Z1", "a.max", kBase, TaskState::Packing, 30);
    page.updateZipTask("Z2", "b.max", kBase + 1, TaskState::Packing, 0);
    const QList<RenderTaskWgt*> live = liveRows(page);
    QCOMPARE(live.size(), 2);
    // The newest at the top.
    QCOMPARE(labelText(live[0], "labTaskName"), QString("b.max"));
    QCOMPARE(labelText(live[1], "labProgress"), QString("30%"));
    // Live rows alone are enough to hide the placeholder, although no task row shows.
    QVERIFY(!placeholderShown(page));
    QCOMPARE(shownTaskNames(page), QStringList());
}

void tst_RenderWidget::uploadFailure()
{
    RenderWidget page;
    page.updateZipTask("Z1", "a.max", kBase, TaskState::Packing, 0);
    page.updateUploadTask("U1", 4096, kBase, TaskState::Uploading, 10);
    // A failed phase shows the failure status in red, whatever the progress value.
    page.updateUploadTask("U1", 4096, kBase, TaskState::UploadFailed, -100);
    QCOMPARE(labelText(liveRows(page).first(), "labStatus"), QString("<font color=\"red\">上传失败</font>"));
}

void tst_RenderWidget::uploadReachesHundredReturnsToPageOne()
{
    RenderWidget page;
    QVector<taskMessage> list = tasks(15);
    // The session lists the scene being uploaded under the same time stamp.
    list << task("up.max", kBase + 9000, TaskState::Uploading);
    page.setTaskList(list, false);
    page.updateZipTask("Z1", "up.max", kBase + 9000, TaskState::Packing, 0);
    pager(page)->setCurPage(2, true);
    page.updateUploadTask("U1", 2048, kBase + 9000, TaskState::Uploading, 99);
    // 99% leaves the page as it is. Only reaching 100 with the uploaded phase returns to page 1.
    QCOMPARE(pager(page)->currentPage(), 2);
    page.updateUploadTask("U1", 2048, kBase + 9000, TaskState::Uploaded, 100);
    // Back on page 1, without the uploaded scene among the tasks.
    QCOMPARE(pager(page)->currentPage(), 1);
    // The uploaded scene is left out, so the 15 other tasks fill two pages.
    QCOMPARE(shownTaskNames(page), namesOf(tasks(15), 0, 10));
    QCOMPARE(shownPageButtons(page), 2);
}

void tst_RenderWidget::packingDuringSearch()
{
    RenderWidget page;
    page.setTaskList(tasks(5), false);
    // Search "s01" over all types leaves one task shown.
    runSearch(page, "s01", 0);
    page.updateZipTask("Z1", "a.max", kBase + 1, TaskState::Packing, 0);
    page.updateZipTask("Z2", "b.max", kBase + 2, TaskState::Packing, 0);
    page.updateZipTask("Z3", "c.max", kBase + 3, TaskState::Packing, 0);
    // Every scene gets its row at once, and its phases reach it while the search is shown.
    QStringList names;
    for (RenderTaskWgt* row : liveRows(page))
        names << labelText(row, "labTaskName");
    // Each new row goes on top, so the newest c.max leads.
    QCOMPARE(names, (QStringList{"c.max", "b.max", "a.max"}));
    page.updateZipTask("Z2", "b.max", kBase + 2, TaskState::Packing, 70);
    QCOMPARE(labelText(liveRows(page)[1], "labProgress"), QString("70%"));
    QCOMPARE(shownTaskNames(page), QStringList{"s01"});

    runSearch(page, "", 0);
    // Clearing the search brings back all five tasks and keeps the three live rows.
    QCOMPARE(liveRows(page).size(), 3);
    QCOMPARE(shownTaskNames(page), namesOf(tasks(5), 0, 5));
}

void tst_RenderWidget::cancelLastPackingRowShowsPlaceholder()
{
    RenderWidget page;
    page.updateZipTask("Z1", "a.max", kBase, TaskState::Packing, 0);
    QVERIFY(!placeholderShown(page));
    RenderTaskWgt* row = liveRows(page).first();
    // Cancelling the last live row with no tasks listed shows the placeholder and hides the whole
    // area.
    choose(row, "tbtnCancelZipTask");
    QVERIFY(row->isHidden());
    QVERIFY(placeholderShown(page));
    QVERIFY(area(page)->isHidden());
    // The calls must come in this order. init started the journal, so nothing from earlier tests
    // is listed.
    QCOMPARE(journal_.members(),
             (QStringList{"writeClientLog", "cancelZipOrUploadTask", "removeUploadTaskQueue", "removeUploadTask"}));

    // With a task listed, the page stays.
    page.setTaskList(tasks(1), false);
    page.updateZipTask("Z2", "b.max", kBase + 1, TaskState::Packing, 0);
    choose(liveRows(page).first(), "tbtnCancelZipTask");
    QVERIFY(!placeholderShown(page));
}

void tst_RenderWidget::hideTaskRow()
{
    RenderWidget page;
    page.updateZipTask("Z1", "a.max", kBase, TaskState::Packing, 0);
    RenderTaskWgt* row = liveRows(page).first();
    // An id with no row is ignored.
    page.hideTaskRow("nobody");
    QVERIFY(!row->isHidden());
    // The zip id finds the row.
    page.hideTaskRow("Z1");
    QVERIFY(row->isHidden());
    // The job was given up: the page is empty again.
    QVERIFY(placeholderShown(page));
    page.updateZipTask("Z2", "b.max", kBase + 1, TaskState::Packing, 0);
    QVERIFY(!placeholderShown(page));
}

void tst_RenderWidget::recoveryRows()
{
    RenderWidget page;
    page.setTaskList(tasks(2), false);
    page.updateZipTask("Z1", "a.max", kBase, TaskState::Packing, 0);
    // sglRecoverUpload takes the scene name, the recovery id and the time stamp.
    emit Session::instance()->sglRecoverUpload("lost-1.max", "R1", kBase - 100);
    emit Session::instance()->sglRecoverUpload("lost-2.max", "R2", kBase - 200);
    // The same upload reported again makes no second row.
    emit Session::instance()->sglRecoverUpload("lost-2.max", "R2", kBase - 200);

    QStringList top;
    for (RenderTaskWgt* row : liveRows(page))
        top << labelText(row, "labTaskName") + "/" + labelText(row, "labStatus");
    // Rows are ordered by arrival, not by stamp. Each recovery row was added on top of the packing
    // row, although its stamp is older.
    QCOMPARE(top, (QStringList{"lost-2.max/上传中断，请尝试重传", "lost-1.max/上传中断，请尝试重传", "a.max/打包中"}));

    // Dropping one takes it off the page's lists; the other stays.
    RenderTaskWgt* second = liveRows(page)[0];
    choose(second, "tbtnCancelZipTask");
    QVERIFY(second->isHidden());
    // Dropping a recovery row records a removal call rather than the zip or upload cancel calls.
    QCOMPARE(journal_.members(), (QStringList{"writeClientLog", "removeRocoveryTask"}));
    QVERIFY(!liveRows(page)[1]->isHidden());
}

void tst_RenderWidget::packingSupersedesRecoveryRows()
{
    RenderWidget page;
    emit Session::instance()->sglRecoverUpload("scene.max", "R1", kBase - 100);
    emit Session::instance()->sglRecoverUpload("scene.max", "R2", kBase - 200);
    emit Session::instance()->sglRecoverUpload("other.max", "R3", kBase - 300);
    // Packing a scene hides every recovery row with the same name (both R1 and R2) and keeps rows
    // of other scenes.
    page.updateZipTask("Z1", "scene.max", kBase, TaskState::Packing, 0);
    QStringList shownRows;
    for (RenderTaskWgt* row : liveRows(page))
        if (!row->isHidden())
            shownRows << labelText(row, "labTaskName") + "/" + labelText(row, "labStatus");
    QCOMPARE(shownRows, (QStringList{"scene.max/打包中", "other.max/上传中断，请尝试重传"}));
}

void tst_RenderWidget::resumeOnceAndFailedResume()
{
    SessionState state = Session::instance()->state();
    SessionRecovery gone;
    gone.taskName = "gone.max";
    gone.taskId = "R5";
    gone.timeStamp = kBase;
    // A non-resumable task makes the session refuse the resume later in this test.
    gone.resumable = false;
    state.recoveryTasks << gone;
    Session::instance()->setState(state);

    RenderWidget page;
    // The page must already exist here, since its row comes from this call.
    Session::instance()->getRecoveryTask();
    QCOMPARE(liveRows(page).size(), 1);
    RenderTaskWgt* row = liveRows(page).first();
    QVERIFY(!placeholderShown(page));
    BoxAnswers boxes;
    // Restarting drops the entries made while setting up, so only the clicks below are counted.
    journal_.start();

    for (int i = 0; i < 3; ++i)
        choose(row, "tbtnRecovery");
    // Three clicks send the resume request only once, while the log below still records all three
    // clicks.
    QCOMPARE(journal_.members(), QStringList{"recoveryTask"});

    // The session answers that it cannot resume.
    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen, QStringList{"任务提示|当前任务已经无法恢复,请在3Dmax中重新提交"}, testwaits::kHangCapMs);
    // Refusal hides the row, records the removal and, with no tasks listed, brings back the
    // placeholder.
    QTRY_VERIFY_WITH_TIMEOUT(row->isHidden(), testwaits::kHangCapMs);
    QCOMPARE(journal_.members(), (QStringList{"recoveryTask", "removeRocoveryTask"}));
    QVERIFY(placeholderShown(page));
    // An absent file reads as an empty array, so the count is 0 and the comparison fails instead
    // of the test crashing.
    const QString log = QString::fromLocal8Bit([this] {
        QFile f(dir_.filePath("recovery.bat"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }());
    QCOMPARE(log.count("客户端点击【重传】按钮"), 3);
}

void tst_RenderWidget::removeAllRecoveryRows()
{
    RenderWidget page;
    // None: nothing changes.
    Session::instance()->clearRecoveryTask();
    QCOMPARE(rows(page).size(), 10);

    QList<QPointer<RenderTaskWgt>> recovery;
    for (int i = 0; i < 3; ++i) {
        emit Session::instance()->sglRecoverUpload(QString("lost-%1.max").arg(i), QString("R%1").arg(i), kBase + i);
        // Each new recovery row is on top. A QPointer nulls itself when its widget is deleted.
        recovery << liveRows(page).first();
    }
    page.updateZipTask("Z1", "a.max", kBase + 10, TaskState::Packing, 0);
    QCOMPARE(liveRows(page).size(), 4);

    Session::instance()->clearRecoveryTask();
    QCOMPARE(liveRows(page).size(), 1);
    QCOMPARE(labelText(liveRows(page).first(), "labTaskName"), QString("a.max"));
    // The rows are deleted later, not at once, so the test polls until every pointer is null.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(recovery.begin(), recovery.end(), [](const QPointer<RenderTaskWgt>& r) { return r.isNull(); }), testwaits::kHangCapMs);
    // The scroll area still lays out and pages what remains.
    page.setTaskList(tasks(12), false);
    pager(page)->setCurPage(2, true);
    // Paging after the removal checks that the area's row list was rebuilt without the deleted
    // rows.
    QCOMPARE(shownTaskNames(page), namesOf(tasks(12), 10, 2));

    emit Session::instance()->sglRecoverUpload("later.max", "R9", kBase + 20);
    // A later recovery row still goes on top, above the packing row.
    QCOMPARE(liveRows(page).size(), 2);
    QCOMPARE(labelText(liveRows(page).first(), "labTaskName"), QString("later.max"));
}

void tst_RenderWidget::sceneFromThePlugIn()
{
    SessionState state = Session::instance()->state();
    // Short step times let the whole pack, upload and render flow finish within the hang cap.
    state.timing.packingStepMs = 20;
    state.timing.uploadStepMs = 20;
    state.timing.renderStepMs = 250;
    state.timing.progressStep = 25;
    Session::instance()->setState(state);

    RenderWidget page;
    page.show();
    // What the live row and the first task row show, noted after every phase the session relays:
    // a phase that passes between two looks of a wait is seen all the same.
    QStringList transfer; // the live row's status, as it changed
    QStringList service;  // the first task row's name, status and renderer while shown, as they changed
    // Only a change is appended, so repeated looks at the same text collapse into one entry.
    const auto note = [](QStringList& seen, const QString& now) {
        if (seen.isEmpty() || seen.last() != now)
            seen << now;
    };
    // An empty string stands for the first pool row being hidden, which marks when the task enters
    // and leaves the rows.
    const auto look = [&] {
        if (const QList<RenderTaskWgt*> live = liveRows(page); !live.isEmpty())
            note(transfer, labelText(live.first(), "labStatus"));
        const RenderTaskWgt* first = poolRows(page).first();
        note(service, first->isHidden() ? QString()
                                        : QStringList{labelText(first, "labTaskName"), labelText(first, "labStatus"),
                                                      labelText(first, "labRanderWay")}.join('/'));
    };
    // Wired as the main window wires it: phases relayed as they come, running tasks by value.
    Session* session = Session::instance();
    // The lambdas use the relay as context, so the connections end with it when the test returns.
    QObject relay;
    connect(session, &Session::sglZipTask, &relay, [&](QString id, QString name, qlonglong time, int s, int p) {
        page.updateZipTask(id, name, time, s, p);
        look();
    });
    connect(session, &Session::sglUploadTask, &relay, [&](QString id, qlonglong size, qlonglong time, int s, int p) {
        page.updateUploadTask(id, size, time, s, p);
        look();
    });
    // A direct connection runs the handler in the emitting thread. It keeps tasks below Finished
    // and those converting walkthroughs, so a finished task leaves the rows.
    connect(session, &Session::sglTaskAsset, &relay, [&](QVector<taskMessage>& pushed) {
        QVector<taskMessage> running;
        for (const taskMessage& t : pushed)
            if (t.state < TaskState::Finished || t.state == TaskState::WalkthroughConverting)
                running << t;
        page.setTaskList(running, false);
        look();
    }, Qt::DirectConnection);

    QTemporaryDir scene;
    QFile file(scene.filePath("scene.max"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A 300 KiB scene file gives the packing and upload phases something to move.
    file.write(QByteArray(300 * 1024, 'x'));
    file.close();
    session->onMaxPluginPostTask("scene.max", scene.path().toStdString(), R"({"renderer":"corona","cameras":["Cam1"]})", "");

    // The scene is packed and uploaded in its own row above the tasks, then runs among the task
    // rows until it is finished and leaves them.
    QTRY_VERIFY_WITH_TIMEOUT(service.size() > 1 && service.last().isEmpty(), testwaits::kHangCapMs);
    // Upload speed varies between runs, so any "上传中  n.nnKb/s" or Mb/s text is noted as one phase.
    const QRegularExpression speed(QStringLiteral("^上传中  \\d+\\.\\d\\d[KM]b/s$"));
    QStringList phases;
    for (const QString& status : qAsConst(transfer))
        note(phases, speed.match(status).hasMatch() ? QStringLiteral("上传中  (speed)") : status);
    QCOMPARE(phases, (QStringList{"打包中", "打包完成，上传排队中...", "上传中  (speed)", "上传完成，云端杀毒中..."}));
    QCOMPARE(service, (QStringList{"", "scene.max/开始调度任务/Corona", "scene.max/渲染环境准备中/Corona",
                                   "scene.max/开始校验用户文件/Corona", "scene.max/开始解压用户文件/Corona",
                                   "scene.max/渲染中/Corona", "scene.max/渲染完成，开始保存结果/Corona",
                                   "scene.max/渲染结果回传/Corona", ""}));
    RenderTaskWgt* row = liveRows(page).first();
    QCOMPARE(labelText(row, "labTaskName"), QString("scene.max"));
    QTRY_VERIFY_WITH_TIMEOUT(row->isHidden(), testwaits::kHangCapMs);
    QTRY_VERIFY_WITH_TIMEOUT(placeholderShown(page), testwaits::kHangCapMs);
    // Resetting to the current state stops the session from carrying this flow further into the
    // next test.
    session->reset(Session::instance()->state());
}

void tst_RenderWidget::screenshot()
{
    RenderWidget page;
    page.resize(1111, 1100);
    page.show();
    QVector<taskMessage> list;
    // The fifth argument is the order number. The fields set below fill the expanded details of
    // the first row.
    taskMessage vray = task("城市夜景_v3.max", kBase, TaskState::Rendering, TaskType::VRayRender, "2024030500017");
    vray.currentCharge = 3.42f;
    vray.rescheduled = true;
    vray.results["a"].renderColorChannel = true;
    vray.results["a"].photonRatio = 2.0f;
    vray.results["a"].savePath = "/home/user/渲染结果/城市夜景_v3";
    vray.results["a"].hasWalkthrough = true;
    taskMessage corona = task("客厅_corona.max", kBase - 1000, TaskState::CheckingFiles, TaskType::CoronaRender);
    taskMessage conversion = task("old_scene.max", kBase - 2000, TaskState::PreparingEnvironment, 3);
    conversion.results["a"].cameraName = "2018";
    taskMessage waiting = task("bedroom.max", kBase - 3000, TaskState::Uploaded, TaskType::VRayRender);
    list << vray << corona << conversion << waiting;
    page.setTaskList(list, false);

    emit Session::instance()->sglRecoverUpload("中断的场景.max", "R1", kBase - 5000);
    page.updateZipTask("Z1", "卧室_打包.max", kBase + 1000, TaskState::Packing, 0);
    // Z1 stays packing at 35%, while Z2 reaches 100 and moves on to upload under the same stamp.
    page.updateZipTask("Z1", "卧室_打包.max", kBase + 1000, TaskState::Packing, 35);
    page.updateZipTask("Z2", "厨房.max", kBase + 2000, TaskState::Packing, 0);
    page.updateZipTask("Z2", "厨房.max", kBase + 2000, TaskState::Packing, 100);
    page.updateUploadTask("U2", 50 * 1024 * 1024, kBase + 2000, TaskState::Uploading, 20);
    page.resizeRows();

    RenderTaskWgt* first = poolRows(page).first();
    // Expanding the first row must grow it to 308 px before the picture is taken.
    first->findChild<QPushButton*>("btnShowWgt")->click();
    QTRY_COMPARE_WITH_TIMEOUT(first->height(), 308, testwaits::kHangCapMs);
    // A short wait lets the expanded row paint before the screenshot.
    QTest::qWait(50);
    const QString path = shots::save(&page, "rendering_page");
    QVERIFY(QFile::exists(path));
    qInfo("screenshot: %s", qPrintable(path));
}

// QTEST_MAIN creates the application and runs the slots. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(tst_RenderWidget)
#include "tst_renderwidget.moc"
