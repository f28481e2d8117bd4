#include <QLabel>
#include <QScrollBar>
#include <QtTest>

#include "ScrollAreaWgt.h"
#include "TestWaits.h"

namespace {

constexpr int kRowHeight = 76;

QWidget* content(ScrollAreaWgt& area)
{
    return area.findChild<QWidget*>("centerWgt");
}

QScrollBar* scrollBar(ScrollAreaWgt& area)
{
    return area.findChild<QScrollBar*>("verticalScrollBar");
}

// How far the content is scrolled up, as the user sees it.
int scrolled(ScrollAreaWgt& area)
{
    return -content(area)->y();
}

QWidget* makeRow(const QString& name)
{
    auto* row = new QLabel(name);
    row->setObjectName(name);
    row->setFixedHeight(kRowHeight);
    return row;
}

// Rows 76 px high and 10 px apart: the step is 86 x rows / 100.
void addRows(ScrollAreaWgt& area, int count)
{
    for (int i = 0; i < count; ++i)
        area.addWidget(makeRow(QStringLiteral("row%1").arg(i)));
}

void wheel(ScrollAreaWgt& area, int notches, bool down)
{
    for (int i = 0; i < notches; ++i) {
        QWheelEvent event(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, down ? -120 : 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&area, &event);
        QVERIFY(event.isAccepted());
    }
}

// A view as short as the area gets (its scroll bar's least height): with the row counts used, the
// end of the rows stays below it, so the steps and limits of the scroll bar alone decide how far
// the content goes.
void showShort(ScrollAreaWgt& area, int width = 784)
{
    area.resize(width, 1);
    area.show();
}

QStringList names(const QList<QWidget*>& rows)
{
    QStringList list;
    for (QWidget* row : rows)
        list << row->objectName();
    return list;
}

} // namespace

class TestScrollAreaWgt : public QObject
{
    Q_OBJECT

private slots:
    void freshAreaIsAtTop();
    void newestRowOnTop();
    void wheelMovesInSteps_data();
    void wheelMovesInSteps();
    void wheelStaysWithinBounds_data();
    void wheelStaysWithinBounds();
    void scrollBarMovesContent();
    void clampToRows_data();
    void clampToRows();
    void resizeContentKeepsScrollBar();
    void contentStaysBesideTheScrollBar();
    void neverScrolledPastTheEnd();
    void rowsCanBeMovedAndRemoved();
    void deletedRowsAreForgotten();
};

void TestScrollAreaWgt::freshAreaIsAtTop()
{
    ScrollAreaWgt area;
    area.show();
    QCOMPARE(scrolled(area), 0);
    QCOMPARE(scrollBar(area)->value(), 0);
    QCOMPARE(scrollBar(area)->minimum(), 0);
    QCOMPARE(scrollBar(area)->maximum(), 100);
    QCOMPARE(content(area)->width(), 960);
    QVERIFY(area.rowWidgets().isEmpty());
}

void TestScrollAreaWgt::newestRowOnTop()
{
    ScrollAreaWgt area;
    area.show();
    QWidget* a = makeRow("A");
    QWidget* b = makeRow("B");
    QWidget* c = makeRow("C");
    area.addWidget(a);
    area.addWidget(b);
    area.addWidget(c);
    QCOMPARE(names(area.rowWidgets()), (QStringList{"C", "B", "A"}));
    QTRY_VERIFY_WITH_TIMEOUT(c->y() < b->y() && b->y() < a->y(), testwaits::kHangCapMs);
    QCOMPARE(c->y(), 0);
    QVERIFY(a->isVisible() && b->isVisible() && c->isVisible());
}

void TestScrollAreaWgt::wheelMovesInSteps_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("notches");
    QTest::addColumn<int>("expectedScroll");
    QTest::addColumn<int>("expectedBar");

    // 6 rows: step 5, so each notch is exactly 25 px.
    QTest::newRow("one notch, step 5") << 6 << 1 << 25 << 5;
    QTest::newRow("four notches, step 5") << 6 << 4 << 100 << 20;
    // 10 rows: step 8; each notch snaps 25 px down to a multiple of 8.
    QTest::newRow("one notch, step 8") << 10 << 1 << 24 << 3;
    QTest::newRow("three notches, step 8") << 10 << 3 << 72 << 9;
    // 1 row: less than 100 px above the tips, the content stays at the top.
    QTest::newRow("short list") << 1 << 5 << 0 << 0;
    QTest::newRow("no rows") << 0 << 3 << 0 << 0;
}

void TestScrollAreaWgt::wheelMovesInSteps()
{
    QFETCH(int, rows);
    QFETCH(int, notches);
    QFETCH(int, expectedScroll);
    QFETCH(int, expectedBar);

    ScrollAreaWgt area;
    showShort(area);
    addRows(area, rows);
    wheel(area, notches, true);
    QCOMPARE(scrolled(area), expectedScroll);
    QCOMPARE(scrollBar(area)->value(), expectedBar);
}

void TestScrollAreaWgt::wheelStaysWithinBounds_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("maxScroll");
    QTest::addColumn<int>("oneNotchUp");

    // Up 25 px from the bottom, then snapped down to a multiple of the step.
    QTest::newRow("step 6") << 8 << 600 << 570;
    QTest::newRow("step 8") << 10 << 800 << 768;
    QTest::newRow("step 12") << 15 << 1200 << 1164;
}

void TestScrollAreaWgt::wheelStaysWithinBounds()
{
    QFETCH(int, rows);
    QFETCH(int, maxScroll);
    QFETCH(int, oneNotchUp);

    ScrollAreaWgt area;
    showShort(area);
    addRows(area, rows);
    // A notch never moves less than one step, so 100 notches reach the bottom.
    wheel(area, 110, true);
    QCOMPARE(scrolled(area), maxScroll);
    QCOMPARE(scrollBar(area)->value(), 100);

    wheel(area, 1, false);
    QCOMPARE(scrolled(area), oneNotchUp);

    wheel(area, 110, false);
    QCOMPARE(scrolled(area), 0);
    QCOMPARE(scrollBar(area)->value(), 0);
}

void TestScrollAreaWgt::scrollBarMovesContent()
{
    ScrollAreaWgt area;
    showShort(area);
    addRows(area, 10);
    scrollBar(area)->setValue(40);
    QCOMPARE(scrolled(area), 320);
    // The wheel goes on from where the bar left the content.
    wheel(area, 1, true);
    QCOMPARE(scrolled(area), 344);
}

void TestScrollAreaWgt::clampToRows_data()
{
    QTest::addColumn<int>("shownRows");
    QTest::addColumn<int>("barValue");
    QTest::addColumn<int>("clampRows");
    QTest::addColumn<int>("expectedScroll");
    QTest::addColumn<int>("expectedBar");

    // 10 rows: step 8.
    QTest::newRow("within the limit") << 10 << 12 << 3 << 96 << 12;
    QTest::newRow("past the limit, snapped to the step") << 10 << 63 << 3 << 200 << 25;
    QTest::newRow("exactly at the limit") << 10 << 100 << 10 << 800 << 100;
    // 3 rows: step 2; limit 202 is a multiple of it.
    QTest::newRow("page of three rows") << 3 << 100 << 3 << 200 << 100;
    QTest::newRow("one row pulls back to top") << 10 << 50 << 1 << 24 << 3;
    QTest::newRow("no rows pulls back to top") << 10 << 50 << 0 << 0 << 0;
}

void TestScrollAreaWgt::clampToRows()
{
    QFETCH(int, shownRows);
    QFETCH(int, barValue);
    QFETCH(int, clampRows);
    QFETCH(int, expectedScroll);
    QFETCH(int, expectedBar);

    ScrollAreaWgt area;
    showShort(area);
    addRows(area, shownRows);
    scrollBar(area)->setValue(barValue);
    area.clampToRows(clampRows);
    QCOMPARE(scrolled(area), expectedScroll);
    QCOMPARE(scrollBar(area)->value(), expectedBar);
}

void TestScrollAreaWgt::resizeContentKeepsScrollBar()
{
    ScrollAreaWgt area;
    showShort(area, 1006);
    addRows(area, 10);
    scrollBar(area)->setValue(30);
    QCOMPARE(scrolled(area), 240);

    area.resizeContent(1000);
    QCOMPARE(content(area)->width(), 968);
    QCOMPARE(scrolled(area), 0);
    QCOMPARE(scrollBar(area)->value(), 30);

    // The next wheel notch goes on from the offset, not from the top.
    wheel(area, 1, true);
    QCOMPARE(scrolled(area), 264);
}

// A page asks for more than the room its margins leave: the content stays beside the scroll bar,
// and follows the area when it is resized.
void TestScrollAreaWgt::contentStaysBesideTheScrollBar()
{
    ScrollAreaWgt area;
    area.resize(974, 600);
    area.show();
    addRows(area, 3);
    QWidget* bar = scrollBar(area);
    area.resizeContent(1014);
    QTRY_COMPARE_WITH_TIMEOUT(content(area)->width(), bar->x(), testwaits::kHangCapMs);
    QVERIFY(content(area)->mapTo(&area, QPoint(content(area)->width(), 0)).x() <= bar->x());

    area.resize(1300, 600);
    QTRY_COMPARE_WITH_TIMEOUT(content(area)->width(), 1014 - 32, testwaits::kHangCapMs);
    area.resize(800, 600);
    QTRY_COMPARE_WITH_TIMEOUT(content(area)->width(), bar->x(), testwaits::kHangCapMs);
}

// In a 400 px view, ten rows end at 860 px: the content goes no further than 460 px, rounded down
// to the step of 8, by wheel or bar, and comes back when rows are hidden.
void TestScrollAreaWgt::neverScrolledPastTheEnd()
{
    ScrollAreaWgt area;
    area.resize(784, 400);
    area.show();
    addRows(area, 10);
    wheel(area, 110, true);
    QCOMPARE(scrolled(area), 456);
    QCOMPARE(scrollBar(area)->value(), 57);

    wheel(area, 1, false);
    scrollBar(area)->setValue(100);
    QCOMPARE(scrolled(area), 456);
    QCOMPARE(scrollBar(area)->value(), 57);

    // Seven rows go (another page): the three left fit the view.
    const QList<QWidget*> rows = area.rowWidgets();
    for (int i = 0; i < 7; ++i)
        rows[i]->hide();
    QTRY_COMPARE_WITH_TIMEOUT(scrolled(area), 0, testwaits::kHangCapMs);
    QCOMPARE(scrollBar(area)->value(), 0);
}

void TestScrollAreaWgt::rowsCanBeMovedAndRemoved()
{
    ScrollAreaWgt area;
    area.show();
    QWidget* a = makeRow("A");
    QWidget* b = makeRow("B");
    QWidget* c = makeRow("C");
    area.addWidget(a);
    area.addWidget(b);
    area.addWidget(c);

    QVERIFY(area.moveWidget(a, 0));
    QCOMPARE(names(area.rowWidgets()), (QStringList{"A", "C", "B"}));
    QVERIFY(area.moveWidget(a, 99));
    QCOMPARE(names(area.rowWidgets()), (QStringList{"C", "B", "A"}));

    // Adding a row again moves it to the top instead of listing it twice.
    area.addWidget(b);
    QCOMPARE(names(area.rowWidgets()), (QStringList{"B", "C", "A"}));

    QVERIFY(area.removeWidget(c));
    QCOMPARE(names(area.rowWidgets()), (QStringList{"B", "A"}));
    QVERIFY(!c->isVisible());
    QVERIFY(!area.removeWidget(c));
    QVERIFY(!area.moveWidget(c, 0));

    QLabel stranger;
    QVERIFY(!area.removeWidget(&stranger));
    QVERIFY(!area.removeWidget(nullptr));
    delete c;
    QTRY_COMPARE_WITH_TIMEOUT(b->y(), 0, testwaits::kHangCapMs);
    QCOMPARE(a->y(), 86);
}

// A page may delete rows it placed here; the area must neither list nor measure them after.
void TestScrollAreaWgt::deletedRowsAreForgotten()
{
    ScrollAreaWgt area;
    area.show();
    QWidget* a = makeRow("A");
    QWidget* b = makeRow("B");
    area.addWidget(a);
    area.addWidget(b);
    delete b;
    QCOMPARE(names(area.rowWidgets()), QStringList{"A"});

    QVERIFY(QMetaObject::invokeMethod(&area, "slotGetWidth"));
    QCOMPARE(scrollBar(area)->maximum(), kRowHeight);

    // Eleven rows: step 9.
    addRows(area, 10);
    wheel(area, 2, true);
    QCOMPARE(scrolled(area), 36);
}

QTEST_MAIN(TestScrollAreaWgt)
#include "tst_scrollareawgt.moc"
