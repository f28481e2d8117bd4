/*
 * Tests TaskNumberWgt, a badge that paints either a green count or a red text tag, by rendering it
 * at fixed sizes and counting pixels near green, red and white. The data rows cover no count (-1),
 * a zero count, narrow and wide counts, a tag, and a tag set over a count, which must win. Two
 * further tests check that clearing the tag brings the count back and that a long tag paints only
 * inside its 32×14 area.
 */
#include <QtTest>

#include "TaskNumberWgt.h"
#include "WidgetShots.h"

namespace {
const QColor kGreen(40, 167, 69);
const QColor kRed(255, 0, 0);
const QColor kWhite(Qt::white);
} // namespace

class TestTaskNumberWgt : public QObject
{
    Q_OBJECT

private slots:
    void badgeLook_data();
    void badgeLook();
    void emptyLabelBringsCountBack();
    void longLabelIsClippedToTag();
};

void TestTaskNumberWgt::badgeLook_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("green");
    QTest::addColumn<bool>("red");

    // With -1 and no label the badge must paint nothing at all.
    QTest::newRow("nothing") << QSize(17, 17) << -1 << QString() << false << false;
    QTest::newRow("zero is a count") << QSize(17, 17) << 0 << QString() << true << false;
    QTest::newRow("count") << QSize(17, 17) << 7 << QString() << true << false;
    QTest::newRow("wide count") << QSize(30, 17) << 128 << QString() << true << false;
    QTest::newRow("label") << QSize(32, 14) << -1 << QString("New") << false << true;
    QTest::newRow("label wins over count") << QSize(32, 14) << 12 << QString("New") << false << true;
}

void TestTaskNumberWgt::badgeLook()
{
    QFETCH(QSize, size);
    QFETCH(int, number);
    QFETCH(QString, label);
    QFETCH(bool, green);
    QFETCH(bool, red);

    TaskNumberWgt badge;
    // A translucent background keeps unpainted pixels transparent, so countPainted can tell
    // whether anything was drawn.
    badge.setAttribute(Qt::WA_TranslucentBackground);
    badge.setFixedSize(size);
    badge.setNumber(number);
    // A null label means the row sets no tag, so setLabel is called only for the tag rows.
    if (!label.isNull())
        badge.setLabel(label, 32);
    const QImage img = shots::image(&badge);
    shots::save(&badge, QString("badge_%1").arg(QTest::currentDataTag()).replace(' ', '_'));

    // More than a third of the area in one colour counts as the badge's fill; for a 17×17 badge
    // that means more than 96 of its 289 pixels.
    const int pixels = size.width() * size.height();
    QCOMPARE(shots::count(img, kGreen, {}, 3) > pixels / 3, green);
    QCOMPARE(shots::count(img, kRed, {}, 3) > pixels / 3, red);
    // The count or the label is written in white on it.
    QCOMPARE(shots::count(img, kWhite, {}, 80) > 3, green || red);
    if (!green && !red)
        QCOMPARE(shots::countPainted(img), 0);
}

void TestTaskNumberWgt::emptyLabelBringsCountBack()
{
    TaskNumberWgt badge;
    badge.setFixedSize(32, 14);
    badge.setNumber(3);
    badge.setLabel("New", 32);
    QVERIFY(shots::count(shots::image(&badge), kGreen, {}, 3) == 0);
    // An empty tag must drop the tag and show the count set earlier, green with no red left.
    badge.setLabel(QString(), 32);
    QVERIFY(shots::count(shots::image(&badge), kGreen, {}, 3) > 100);
    QCOMPARE(shots::count(shots::image(&badge), kRed, {}, 3), 0);
}

void TestTaskNumberWgt::longLabelIsClippedToTag()
{
    TaskNumberWgt badge;
    badge.setAttribute(Qt::WA_TranslucentBackground);
    badge.setFixedSize(120, 20);
    badge.setLabel("WWWWWWWWWWWWWWWW", 32);
    const QImage img = shots::image(&badge);
    shots::save(&badge, "badge_long_label");
    // Even with this overlong text the tag fills its 32×14 area, while the columns from x 33 and
    // the rows from y 15 stay unpainted.
    QVERIFY(shots::count(img, kRed, QRect(0, 0, 32, 14), 3) > 100);
    QCOMPARE(shots::countPainted(img, QRect(33, 0, 87, 20)), 0);
    QCOMPARE(shots::countPainted(img, QRect(0, 15, 120, 5)), 0);
}

QTEST_MAIN(TestTaskNumberWgt)
#include "tst_tasknumberwgt.moc"
