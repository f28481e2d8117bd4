/*
 * Checks HLineEx, a line whose blue highlight grows outward from the centre over a grey base and
 * shrinks back. Most cases tick the animation by hand with step(), one call per tick, so step
 * counts and end positions are exact. Only timerDrivesAnimation lets the widget's own timer run.
 * Pixel checks grab the widget into an image and count pixels within a colour tolerance of kGrey
 * or kBlue.
 */
#include <QtTest>

#include "HLineEx.h"
#include "TestWaits.h"
#include "WidgetShots.h"

namespace {

const QColor kGrey(0xE4, 0xEA, 0xEC);
const QColor kBlue(0x3E, 0x8E, 0xF7);

void step(HLineEx& line)
{
    // Calls the slot by name through the meta-object system, which works whatever its access;
    // QVERIFY fails the case if no such invokable exists.
    QVERIFY(QMetaObject::invokeMethod(&line, "slotTimeOut"));
}

// Steps taken until the animation stops on its own; the timer never gets to fire meanwhile.
int runToEnd(HLineEx& line)
{
    int steps = 0;
    // The 10000 cap turns a line that never stops into a wrong count instead of a hung test.
    while (line.isAnimating() && steps < 10000) {
        step(line);
        ++steps;
    }
    return steps;
}

// Blue pixels on the highlight's second row, which the grey base line does not reach.
int blueAt(HLineEx& line, int from, int to)
{
    // One row, to - from + 1 pixels wide, with a colour tolerance of 6: 0 to 399 covers all 400
    // columns of a line resized to width 400.
    return shots::count(shots::image(&line), kBlue, QRect(from, 1, to - from + 1, 1), 6);
}

} // namespace

class TestHLineEx : public QObject
{
    Q_OBJECT

private slots:
    void restingLineIsGrey();
    void expandAndCollapse();
    void collapseWithoutHighlightEndsAtOnce();
    void expandWhenExpandedEndsAtOnce();
    void switchingModeReverses();
    void firstExpansionStartsFromConstructedEnds();
    void timerDrivesAnimation();
    void instancesAreIndependent();
};

void TestHLineEx::restingLineIsGrey()
{
    HLineEx line;
    QCOMPARE(line.size(), QSize(400, 300));
    QCOMPARE(line.firstEnd(), 200);
    QCOMPARE(line.secondEnd(), 200);
    QVERIFY(!line.isHighlighted());
    line.resize(300, 4);
    const QImage img = shots::image(&line);
    QCOMPARE(shots::count(img, kGrey, QRect(0, 0, 300, 1), 0), 300);
    QCOMPARE(shots::count(img, kBlue, {}, 40), 0);
}

void TestHLineEx::expandAndCollapse()
{
    HLineEx line;
    line.startExpand();
    // The expected numbers fit 3 pixels per tick: 66 ticks bring firstEnd from 200 to 398, and the
    // 67th ends at 400 and stops.
    QCOMPARE(runToEnd(line), 67);
    QVERIFY(line.isHighlighted());
    QCOMPARE(line.firstEnd(), 400);
    QCOMPARE(line.secondEnd(), 0);
    line.resize(400, 4);
    QVERIFY(blueAt(line, 0, 399) >= 398);
    shots::save(&line, "underline_expanded");

    line.startCollapse();
    QCOMPARE(runToEnd(line), 67);
    QVERIFY(!line.isHighlighted());
    QCOMPARE(line.firstEnd(), 200);
    QCOMPARE(line.secondEnd(), 200);
    QCOMPARE(blueAt(line, 0, 399), 0);
}

void TestHLineEx::collapseWithoutHighlightEndsAtOnce()
{
    HLineEx line;
    line.startCollapse();
    QCOMPARE(runToEnd(line), 1);
    QVERIFY(!line.isHighlighted());
    QCOMPARE(line.firstEnd(), 200);
    QCOMPARE(line.secondEnd(), 200);
}

void TestHLineEx::expandWhenExpandedEndsAtOnce()
{
    HLineEx line;
    line.startExpand();
    runToEnd(line);
    line.startExpand();
    QCOMPARE(runToEnd(line), 1);
    QVERIFY(line.isHighlighted());
    QCOMPARE(line.firstEnd(), 400);
    QCOMPARE(line.secondEnd(), 0);
}

void TestHLineEx::switchingModeReverses()
{
    HLineEx line;
    line.startExpand();
    for (int i = 0; i < 10; ++i)
        step(line);
    QCOMPARE(line.firstEnd(), 230);
    line.startCollapse();
    step(line);
    // firstEnd drops from 230 to 227 and secondEnd reaches 173; the 27 pixels left to the centre
    // 200 take the 9 ticks counted below.
    QCOMPARE(line.firstEnd(), 227);
    QCOMPARE(line.secondEnd(), 173);
    QVERIFY(line.isHighlighted());
    QCOMPARE(runToEnd(line), 9);
    QVERIFY(!line.isHighlighted());
}

void TestHLineEx::firstExpansionStartsFromConstructedEnds()
{
    HLineEx line;
    line.resize(600, 4);
    line.startExpand();
    step(line);
    // Resizing does not move the ends: the first tick starts from 200, the centre of the
    // constructed width 400, not from 300.
    QCOMPARE(line.firstEnd(), 203);
    QCOMPARE(line.secondEnd(), 197);
    // Drawn from the centre (300) out to both ends, which both lie left of it.
    QVERIFY(blueAt(line, 199, 298) >= 98);
    QCOMPARE(blueAt(line, 302, 599), 0);
    QCOMPARE(blueAt(line, 0, 194), 0);

    runToEnd(line);
    QCOMPARE(line.firstEnd(), 600);
    line.startCollapse();
    runToEnd(line);
    // A full collapse settles the ends on the centre of the current width, 600 / 2 = 300, and the
    // next expansion starts from there.
    QCOMPARE(line.firstEnd(), 300);
    line.startExpand();
    step(line);
    QCOMPARE(line.firstEnd(), 303);
    QCOMPARE(line.secondEnd(), 297);
}

void TestHLineEx::timerDrivesAnimation()
{
    HLineEx line;
    line.resize(120, 4);
    line.show();
    line.startExpand();
    QVERIFY(line.isAnimating());
    QTRY_VERIFY_WITH_TIMEOUT(!line.isAnimating(), testwaits::kHangCapMs);
    QCOMPARE(line.firstEnd(), 120);
    QCOMPARE(line.secondEnd(), 0);

    // Resuming goes on in the mode it is in.
    line.startCollapse();
    QTRY_VERIFY_WITH_TIMEOUT(line.firstEnd() < 120, testwaits::kHangCapMs);
    line.resumeAnimation();
    QTRY_VERIFY_WITH_TIMEOUT(!line.isAnimating(), testwaits::kHangCapMs);
    // The resumed collapse ends at the centre of width 120, which is 60.
    QCOMPARE(line.firstEnd(), 60);
    QVERIFY(!line.isHighlighted());
}

void TestHLineEx::instancesAreIndependent()
{
    QWidget form;
    auto* first = new HLineEx(&form);
    auto* second = new HLineEx(&form);
    first->setObjectName("wgtHline");
    second->setObjectName("wgtHline2");
    first->startExpand();
    runToEnd(*first);
    QVERIFY(first->isHighlighted());
    QVERIFY(!second->isHighlighted());
    QVERIFY(!second->isAnimating());
    QCOMPARE(second->firstEnd(), 200);
}

QTEST_MAIN(TestHLineEx)
#include "tst_hlineex.moc"
