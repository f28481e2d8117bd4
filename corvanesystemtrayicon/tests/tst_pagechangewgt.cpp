/*
 * Tests the pager widget: seven numbered buttons, btn1 to btn7, between the << and >> buttons. The
 * buttons show a window of page numbers around the current page. The helpers read which numbers
 * are visible and which button is checked, so each test drives the pager through setPageCount,
 * setCurPage and clicks, then compares the results. sglCurPage is spied on to show that clicks
 * emit the page number, while setPageCount and setCurPage(…, false) stay silent. The last test
 * shows that a slot connected to that signal may change the pager, and that its change survives.
 */
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "PageChangeWgt.h"
#include "WidgetShots.h"

namespace {

QPushButton* button(PageChangeWgt& pager, const QString& name)
{
    // Same lookup-and-assert pattern as for labels: a missing object name stops the test at this
    // point.
    auto* b = pager.findChild<QPushButton*>(name);
    Q_ASSERT(b);
    return b;
}

QPushButton* numbered(PageChangeWgt& pager, int i)
{
    // The numbered buttons are named btn1 to btn7, counted left to right from 1.
    return button(pager, QStringLiteral("btn%1").arg(i));
}

// The numbers the user sees, left to right.
QStringList shownNumbers(PageChangeWgt& pager)
{
    QStringList texts;
    for (int i = 1; i <= 7; ++i) {
        // isVisibleTo(&pager) judges hiding relative to the pager itself, so it works in tests
        // that never show the pager.
        if (numbered(pager, i)->isVisibleTo(&pager))
            texts << numbered(pager, i)->text();
    }
    return texts;
}

QString checkedName(PageChangeWgt& pager)
{
    // Returns the first checked button in left-to-right order, or an empty string if none is
    // checked.
    for (int i = 1; i <= 7; ++i) {
        if (numbered(pager, i)->isChecked())
            return numbered(pager, i)->objectName();
    }
    return {};
}

QStringList range(int first, int last)
{
    // An inclusive range as strings. For example, range(3, 8) gives "3" to "8", six entries.
    QStringList texts;
    for (int n = first; n <= last; ++n)
        texts << QString::number(n);
    return texts;
}

QList<int> emitted(const QSignalSpy& spy)
{
    QList<int> pages;
    // Collects the page argument of each recorded emission, in order.
    for (const QList<QVariant>& args : spy)
        pages << args.at(0).toInt();
    return pages;
}

} // namespace

class TestPageChangeWgt : public QObject
{
    Q_OBJECT

private slots:
    void freshPagerShowsItsForm();
    void windowAroundPage_data();
    void windowAroundPage();
    void zeroPagesKeepsOnlyFirstButton();
    void clickEmitsShownNumber_data();
    void clickEmitsShownNumber();
    void prevAndNext_data();
    void prevAndNext();
    void sameCountKeepsPage();
    void newCountReturnsToFirstPageSilently();
    void buttonComingBackShowsCurrentNumber();
    void receiverMayChangePagerFromSlot();
};

void TestPageChangeWgt::freshPagerShowsItsForm()
{
    PageChangeWgt pager;
    // Before any setPageCount, the form's own size and all seven numbers 1 to 7 are shown, with
    // page 1 current.
    QCOMPARE(pager.size(), QSize(698, 105));
    QCOMPARE(shownNumbers(pager), range(1, 7));
    QCOMPARE(button(pager, "btnPre")->text(), QString("<<"));
    QCOMPARE(button(pager, "btnNext")->text(), QString(">>"));
    QCOMPARE(pager.currentPage(), 1);
    // The << button, the middle numbered button and the >> button are each fixed at 36×36.
    for (const char* name : {"btnPre", "btn4", "btnNext"}) {
        QCOMPARE(button(pager, name)->minimumSize(), QSize(36, 36));
        QCOMPARE(button(pager, name)->maximumSize(), QSize(36, 36));
    }
}

void TestPageChangeWgt::windowAroundPage_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("checked");

    QTest::newRow("1 page") << 1 << 1 << range(1, 1) << "btn1";
    QTest::newRow("3 pages, page 2") << 3 << 2 << range(1, 3) << "btn2";
    QTest::newRow("7 pages, page 7") << 7 << 7 << range(1, 7) << "btn7";
    // Up to seven pages, every page is shown. Above that, an odd count shows seven buttons with
    // the page on btn4, so 9 pages at page 5 shows 2 to 8. An even count shows six buttons with
    // the page on btn3, so 10 pages at page 5 shows 3 to 8. Near either end the window stops at 1
    // or at the count, and the checked button moves instead: 10 pages at page 9 shows 5 to 10 with
    // btn5 checked.
    QTest::newRow("8 pages show six") << 8 << 1 << range(1, 6) << "btn1";
    QTest::newRow("8 pages, page 8") << 8 << 8 << range(3, 8) << "btn6";
    QTest::newRow("9 pages, page 1") << 9 << 1 << range(1, 7) << "btn1";
    QTest::newRow("9 pages, page 5") << 9 << 5 << range(2, 8) << "btn4";
    QTest::newRow("9 pages, page 8") << 9 << 8 << range(3, 9) << "btn6";
    QTest::newRow("10 pages, page 2") << 10 << 2 << range(1, 6) << "btn2";
    QTest::newRow("10 pages, page 5") << 10 << 5 << range(3, 8) << "btn3";
    QTest::newRow("10 pages, page 9") << 10 << 9 << range(5, 10) << "btn5";
    QTest::newRow("10 pages, page 10") << 10 << 10 << range(5, 10) << "btn6";
    QTest::newRow("31 pages, page 23") << 31 << 23 << range(20, 26) << "btn4";
    QTest::newRow("100 pages, page 50") << 100 << 50 << range(48, 53) << "btn3";
}

void TestPageChangeWgt::windowAroundPage()
{
    QFETCH(int, count);
    QFETCH(int, page);
    QFETCH(QStringList, shown);
    QFETCH(QString, checked);

    PageChangeWgt pager;
    // The spy is attached before setPageCount, so the zero count below covers both calls.
    QSignalSpy spy(&pager, &PageChangeWgt::sglCurPage);
    pager.setPageCount(count);
    pager.setCurPage(page, false);
    QCOMPARE(shownNumbers(pager), shown);
    QCOMPARE(checkedName(pager), checked);
    QCOMPARE(pager.currentPage(), page);
    QCOMPARE(spy.count(), 0);
}

void TestPageChangeWgt::zeroPagesKeepsOnlyFirstButton()
{
    PageChangeWgt pager;
    pager.setPageCount(5);
    pager.setCurPage(4, false);
    // Zero pages collapses the pager to btn1 showing "1", and the current page becomes 1.
    pager.setPageCount(0);
    QCOMPARE(shownNumbers(pager), QStringList{"1"});
    QCOMPARE(pager.currentPage(), 1);
    // Nothing was numbered or checked anew: the last check stays where it was.
    QCOMPARE(checkedName(pager), QString("btn4"));
}

void TestPageChangeWgt::clickEmitsShownNumber_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("clicked");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("shownAfter");

    QTest::newRow("small list") << 5 << 1 << 3 << 3 << range(1, 5);
    QTest::newRow("window 20-26, btn4") << 31 << 23 << 4 << 23 << range(20, 26);
    // A click emits the number shown on the button, not its position, and the window then
    // recentres. With 31 pages the window is 20 to 26, and btn7 shows 26; after the click the
    // window is 23 to 29, with 26 on btn4.
    QTest::newRow("window 20-26, btn7") << 31 << 23 << 7 << 26 << range(23, 29);
    QTest::newRow("window 20-26, btn1") << 31 << 23 << 1 << 20 << range(17, 23);
    QTest::newRow("six-wide window, last") << 10 << 9 << 6 << 10 << range(5, 10);
}

void TestPageChangeWgt::clickEmitsShownNumber()
{
    QFETCH(int, count);
    QFETCH(int, page);
    QFETCH(int, clicked);
    QFETCH(int, expected);
    QFETCH(QStringList, shownAfter);

    PageChangeWgt pager;
    // The pager is shown so the synthesized mouse click reaches the button.
    pager.show();
    pager.setPageCount(count);
    pager.setCurPage(page, false);
    QSignalSpy spy(&pager, &PageChangeWgt::sglCurPage);
    QPushButton* b = numbered(pager, clicked);
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    QCOMPARE(emitted(spy), QList<int>{expected});
    QCOMPARE(shownNumbers(pager), shownAfter);
    // The checked button must be the one now showing the emitted number: its index in shownAfter
    // plus one.
    QCOMPARE(numbered(pager, 1 + shownAfter.indexOf(QString::number(expected)))->isChecked(), true);
}

void TestPageChangeWgt::prevAndNext_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("expected");

    // << and >> stop at the first and last page without emitting. With zero pages, neither ever
    // emits.
    QTest::newRow("prev on page 1") << 5 << 1 << QStringList{"btnPre"} << QList<int>{};
    QTest::newRow("next on last page") << 5 << 5 << QStringList{"btnNext"} << QList<int>{};
    QTest::newRow("next with no pages") << 0 << 1 << QStringList{"btnNext", "btnNext", "btnNext"}
                                        << QList<int>{};
    QTest::newRow("prev with no pages") << 0 << 1 << QStringList{"btnPre"} << QList<int>{};
    // From page 1 of 3, >> emits 2 and then 3, and the third press does nothing.
    QTest::newRow("next stops at the end") << 3 << 1 << QStringList{"btnNext", "btnNext", "btnNext"}
                                           << QList<int>{2, 3};
    QTest::newRow("prev stops at the start") << 9 << 3 << QStringList{"btnPre", "btnPre", "btnPre"}
                                             << QList<int>{2, 1};
    QTest::newRow("there and back") << 12 << 6 << QStringList{"btnNext", "btnPre", "btnPre"}
                                    << QList<int>{7, 6, 5};
}

void TestPageChangeWgt::prevAndNext()
{
    QFETCH(int, count);
    QFETCH(int, page);
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, expected);

    PageChangeWgt pager;
    pager.setPageCount(count);
    pager.setCurPage(page, false);
    QSignalSpy spy(&pager, &PageChangeWgt::sglCurPage);
    for (const QString& step : steps)
        button(pager, step)->click();
    QCOMPARE(emitted(spy), expected);
    // When nothing was emitted, the page must be unchanged.
    if (!expected.isEmpty())
        QCOMPARE(pager.currentPage(), expected.last());
    else
        QCOMPARE(pager.currentPage(), page);
}

void TestPageChangeWgt::sameCountKeepsPage()
{
    PageChangeWgt pager;
    pager.setPageCount(9);
    pager.setCurPage(5, false);
    // Setting the same count again keeps the page, the window and the checked button.
    pager.setPageCount(9);
    QCOMPARE(pager.currentPage(), 5);
    QCOMPARE(shownNumbers(pager), range(2, 8));
    QCOMPARE(checkedName(pager), QString("btn4"));
    shots::save(&pager, "pager_9_pages_page_5");
}

void TestPageChangeWgt::newCountReturnsToFirstPageSilently()
{
    PageChangeWgt pager;
    pager.setPageCount(9);
    pager.setCurPage(5, false);
    QSignalSpy spy(&pager, &PageChangeWgt::sglCurPage);
    // A different count resets to page 1 without emitting.
    pager.setPageCount(4);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(pager.currentPage(), 1);
    QCOMPARE(shownNumbers(pager), range(1, 4));
    QCOMPARE(checkedName(pager), QString("btn1"));
}

// A short even list hides btn7; when a long odd list brings it back it must not show the number
// it had in an older list.
void TestPageChangeWgt::buttonComingBackShowsCurrentNumber()
{
    PageChangeWgt pager;
    pager.setPageCount(31);
    // The last page of 31, an odd count, gives seven buttons showing 25 to 31, so btn7 shows "31".
    pager.setCurPage(31, false);
    QCOMPARE(shownNumbers(pager), range(25, 31));
    pager.setPageCount(4);
    QCOMPARE(shownNumbers(pager), range(1, 4));
    // Nine pages is odd, so btn7 comes back and must now show "7".
    pager.setPageCount(9);
    QCOMPARE(shownNumbers(pager), range(1, 7));
    QCOMPARE(checkedName(pager), QString("btn1"));

    QSignalSpy spy(&pager, &PageChangeWgt::sglCurPage);
    // The emitted 7 shows the button's text was renumbered and did not keep "31".
    numbered(pager, 7)->click();
    QCOMPARE(emitted(spy), QList<int>{7});
}

void TestPageChangeWgt::receiverMayChangePagerFromSlot()
{
    PageChangeWgt pager;
    pager.setPageCount(9);

    // The signal goes out before the buttons change, and the slot may select another page.
    QString checkedDuringSignal;
    // The lambda captures by reference. The connection handle is kept so this slot can be removed
    // before the second scenario.
    auto jump = connect(&pager, &PageChangeWgt::sglCurPage, &pager, [&](int) {
        checkedDuringSignal = checkedName(pager);
        pager.setCurPage(8, false);
    });
    button(pager, "btnNext")->click();
    // While the signal for >> from page 1 is emitted, btn1 is still checked.
    QCOMPARE(checkedDuringSignal, QString("btn1"));
    // The slot's jump to page 8 is kept: the pager does not bring back page 2 after the slot
    // returns. Eight of nine pages gives 3 to 9, with btn6 checked.
    QCOMPARE(pager.currentPage(), 8);
    QCOMPARE(shownNumbers(pager), range(3, 9));
    QCOMPARE(checkedName(pager), QString("btn6"));
    // Removes the first slot, so only the page-count slot reacts to the next click.
    disconnect(jump);

    // ... or hand it a new list.
    connect(&pager, &PageChangeWgt::sglCurPage, &pager, [&](int) { pager.setPageCount(3); });
    // Clicking btn2 emits, and the slot's setPageCount(3) then resets the pager to page 1 of 3.
    numbered(pager, 2)->click();
    QCOMPARE(pager.currentPage(), 1);
    QCOMPARE(shownNumbers(pager), range(1, 3));
    QCOMPARE(checkedName(pager), QString("btn1"));
}

// Same QTEST_MAIN and moc include pattern as the placeholder test.
QTEST_MAIN(TestPageChangeWgt)
#include "tst_pagechangewgt.moc"
