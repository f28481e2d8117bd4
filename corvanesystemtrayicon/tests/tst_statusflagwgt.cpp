/*
 * Tests StatusFlagWgt, a 94×94 widget with a ribbon across its top-left corner and a child check
 * box named "checkBox". Each test renders the widget to an image through the shots helpers and
 * counts pixels near a given colour in a set region. The ribbon checks look at the 48×48 corner,
 * the text check at a strip inside the ribbon band, and the check-box checks at the box's own
 * geometry. One test counts paint events with an event filter to show that changing the text and
 * colour does not repaint by itself.
 */
#include <QCheckBox>
#include <QtTest>

#include "StatusFlagWgt.h"
#include "TestWaits.h"
#include "WidgetShots.h"

namespace {

const QColor kBlue(0x3E, 0x8E, 0xF7);
const QColor kRed(0xE5, 0x39, 0x35);
const QColor kWhite(Qt::white);

// The ribbon runs across the top-left corner, between the lines x + y = 22 and x + y = 47.
const QRect kCorner(0, 0, 48, 48);
// Geometry that the check box must have in a fresh flag; the picture checks also scan this area
// for the box's blue.
const QRect kBox(24, 30, 21, 21);

// Counts pixels near colour only in the strip 25 ≤ x + y ≤ 44, which lies three pixels inside each
// edge of the ribbon band (22 + 3, 47 − 3), so antialiased edges and the background beside them
// are never counted. For example (10, 20) gives 30 and is tested, while (0, 23) lies on the band
// edge and is skipped.
int countOnRibbon(const QImage& img, const QColor& colour, int tolerance)
{
    int n = 0;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x) {
            if (x + y >= 25 && x + y <= 44 && shots::near(img.pixel(x, y), colour, tolerance))
                ++n;
        }
    }
    return n;
}

// Event filter that counts only the Paint events reaching the watched object; returning false lets
// every event through unchanged.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

class TestStatusFlagWgt : public QObject
{
    Q_OBJECT

private slots:
    void freshFlagReadsDone();
    void textAndColourShowAtNextPaint();
    void checkStates_data();
    void checkStates();
    void checkBoxShowsItsPictures();
};

void TestStatusFlagWgt::freshFlagReadsDone()
{
    StatusFlagWgt flag;
    QCOMPARE(flag.size(), QSize(94, 94));
    QVERIFY(!flag.isChecked());
    auto* box = flag.findChild<QCheckBox*>("checkBox");
    QVERIFY(box);
    QCOMPARE(box->geometry(), kBox);

    const QImage img = shots::image(&flag);
    shots::save(&flag, "status_flag_done");
    // Most of the corner band is ribbon, its text is white, and nothing of it lies outside.
    QVERIFY2(shots::count(img, kBlue, kCorner, 2) > 400, "no ribbon in the corner");
    QVERIFY2(countOnRibbon(img, kWhite, 60) > 15, "no text on the ribbon");
    // The bottom-right quarter, from (48, 48) to the far corner, must hold no blue at all.
    QCOMPARE(shots::count(img, kBlue, QRect(48, 48, 46, 46), 2), 0);

    // The text is "完成": another text paints differently, the same text identically.
    StatusFlagWgt other;
    other.setText("失败");
    QVERIFY(shots::image(&other) != img);
    other.setText("完成");
    QCOMPARE(shots::image(&other), img);
}

void TestStatusFlagWgt::textAndColourShowAtNextPaint()
{
    StatusFlagWgt flag;
    PaintCounter counter;
    flag.installEventFilter(&counter);
    flag.show();
    // Waits until the window is really exposed, capped by the hang limit, so that the paints of
    // the first exposure can be drained before counting starts.
    QVERIFY(QTest::qWaitForWindowExposed(&flag, testwaits::kHangCapMs));
    // The paints of showing the window go first.
    testwaits::handlePending();
    // The count is reset after draining, so only paints caused by the two setters below are
    // counted.
    counter.paints = 0;
    flag.setText("失败");
    flag.setColor(kRed.rgb());
    // An update asked for now would be painted here.
    testwaits::handlePending();
    // Zero paints shows that the setters only store the new values, which reach the screen at
    // whatever paint comes next.
    QCOMPARE(counter.paints, 0);

    const QImage img = shots::image(&flag);
    shots::save(&flag, "status_flag_failed");
    // The rendered image still shows a red ribbon and no blue, so the stored colour is what any
    // later paint uses.
    QVERIFY(shots::count(img, kRed, kCorner, 2) > 400);
    QCOMPARE(shots::count(img, kBlue, kCorner, 2), 0);
}

void TestStatusFlagWgt::checkStates_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("checked");

    QTest::newRow("unchecked") << int(Qt::Unchecked) << false;
    // A partly checked box must read as checked through the flag.
    QTest::newRow("partly checked") << int(Qt::PartiallyChecked) << true;
    QTest::newRow("checked") << int(Qt::Checked) << true;
}

void TestStatusFlagWgt::checkStates()
{
    QFETCH(int, state);
    QFETCH(bool, checked);

    StatusFlagWgt flag;
    auto* box = flag.findChild<QCheckBox*>("checkBox");
    // Without tristate the box could not take the PartiallyChecked row's state.
    box->setTristate(true);
    box->setCheckState(Qt::CheckState(state));
    QCOMPARE(flag.isChecked(), checked);

    // Setting the opposite state through the flag must also reach the child box.
    flag.setChecked(!checked);
    QCOMPARE(flag.isChecked(), !checked);
    QCOMPARE(box->isChecked(), !checked);
}

void TestStatusFlagWgt::checkBoxShowsItsPictures()
{
    StatusFlagWgt flag;
    flag.setChecked(true);
    // Tolerance 4 over the box's 21×21 area (441 pixels): checked must turn more than 150 of them
    // blue, and unchecked fewer than 20.
    const int checkedBlue = shots::count(shots::image(&flag), kBlue, kBox, 4);
    shots::save(&flag, "status_flag_checked");
    flag.setChecked(false);
    const int uncheckedBlue = shots::count(shots::image(&flag), kBlue, kBox, 4);
    // The failure message carries the actual count, so a changed picture can be judged from the
    // log.
    QVERIFY2(checkedBlue > 150, qPrintable(QString::number(checkedBlue)));
    QVERIFY2(uncheckedBlue < 20, qPrintable(QString::number(uncheckedBlue)));
}

QTEST_MAIN(TestStatusFlagWgt)
#include "tst_statusflagwgt.moc"
