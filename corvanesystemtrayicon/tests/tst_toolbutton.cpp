/*
 * Tests ToolButton, a navigation tile whose icon label, caption label and TaskNumberWgt badge are
 * found by object name. initTestCase writes two 28×28 rounded-square pictures, one dim and one
 * bright, into a temporary directory. The tests read the tile's look back by sampling the centre
 * pixel of the shown icon and by comparing the caption's style sheet. The looks rows replay
 * sequences of enter, leave, press and state calls, then check brightness, selection and the
 * number of btnClicked signals. The badge tests count green and red pixels in the rendered badge.
 */
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "TaskNumberWgt.h"
#include "TestWaits.h"
#include "ToolButton.h"
#include "WidgetShots.h"

namespace {

const QColor kDim(90, 100, 110);
const QColor kBright(250, 200, 40);
const QColor kGreen(40, 167, 69);
const QColor kRed(255, 0, 0);
const QString kDimCaption = QStringLiteral("color:#76838f");
const QString kBrightCaption = QStringLiteral("color:#ffffff");

QLabel* icon(ToolButton& tile)
{
    return tile.findChild<QLabel*>("labIco");
}

QLabel* caption(ToolButton& tile)
{
    return tile.findChild<QLabel*>("labText");
}

TaskNumberWgt* badge(ToolButton& tile)
{
    return tile.findChild<TaskNumberWgt*>("wgtNum");
}

// Samples the centre of the icon pixmap, (14, 14) for the 28×28 pictures, which lies in the filled
// square and so gives exactly the dim or the bright colour. With no pixmap it returns an invalid
// QColor.
QColor shownIcon(ToolButton& tile)
{
    const QPixmap pixmap = icon(tile)->pixmap(Qt::ReturnByValue);
    if (pixmap.isNull())
        return {};
    return pixmap.toImage().pixelColor(pixmap.width() / 2, pixmap.height() / 2);
}

// Delivers a bare Enter or Leave event to the tile without moving the real pointer.
void send(ToolButton& tile, QEvent::Type type)
{
    QEvent event(type);
    QCoreApplication::sendEvent(&tile, &event);
}

} // namespace

class TestToolButton : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void freshTile();
    void looks_data();
    void looks();
    void pressOnChildSelectsTile();
    void badgeShowsCountOrTag();
    void iconMode_data();
    void iconMode();
    void screenshotOfTileWithBadge();

private:
    QString picture(const QString& name, const QColor& colour);

    // Holds the generated pictures for the whole run; QTemporaryDir removes it when the test
    // object is destroyed.
    QTemporaryDir dir;
    QString dimPath;
    QString brightPath;
};

QString TestToolButton::picture(const QString& name, const QColor& colour)
{
    QImage img(28, 28, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter painter(&img);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    // A filled 24×24 rounded square inset by 2 px, so the centre pixel is the plain colour, free
    // of antialiasing.
    painter.drawRoundedRect(QRect(2, 2, 24, 24), 5, 5);
    painter.end();
    const QString path = dir.filePath(name);
    img.save(path);
    return path;
}

void TestToolButton::initTestCase()
{
    // A failed check in initTestCase stops the whole test case, since no test would have its
    // pictures.
    QVERIFY(dir.isValid());
    dimPath = picture("dim.png", kDim);
    brightPath = picture("bright.png", kBright);
}

void TestToolButton::freshTile()
{
    ToolButton tile;
    QCOMPARE(tile.size(), QSize(123, 135));
    QCOMPARE(icon(tile)->geometry(), QRect(32, 19, 28, 28));
    QCOMPARE(badge(tile)->geometry(), QRect(50, 10, 17, 17));
    QVERIFY(!tile.isSelected());
    QVERIFY(tile.text().isEmpty());

    tile.setText("渲染中");
    QCOMPARE(tile.text(), QString("渲染中"));
    QCOMPARE(caption(tile)->text(), QString("渲染中"));

    // The selected picture waits for hover or selection.
    tile.setIconPath(dimPath);
    tile.setSelectedIconPath(brightPath);
    QCOMPARE(shownIcon(tile), kDim);

    // A caption too long for the label wraps inside it and is cut off, not grown.
    tile.setText("一个非常非常长的导航按钮标题");
    QCOMPARE(caption(tile)->size(), QSize(80, 16));
}

void TestToolButton::looks_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("bright");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<int>("clicks");

    // Each row gives the steps applied in order, then whether the bright picture and white caption
    // show, whether the tile is selected, and the btnClicked count.
    QTest::newRow("hover") << QStringList{"enter"} << true << false << 0;
    QTest::newRow("hover and leave") << QStringList{"enter", "leave"} << false << false << 0;
    QTest::newRow("pressed tile stays bright")
        << QStringList{"enter", "press", "leave"} << true << true << 1;
    // A press on a tile that is already selected still emits, so two presses give two signals.
    QTest::newRow("pressing the selected tile emits again")
        << QStringList{"selected", "enter", "press", "press"} << true << true << 2;
    // setNormalState clears the selection and dims the tile even while the pointer is over it;
    // only a fresh enter lights it again, as the next row shows.
    QTest::newRow("normal state under the pointer dims at once")
        << QStringList{"enter", "press", "normal"} << false << false << 1;
    QTest::newRow("and lights again only on the next enter")
        << QStringList{"enter", "press", "normal", "leave", "enter"} << true << false << 1;
    QTest::newRow("selected without a press survives hover")
        << QStringList{"selected", "enter", "leave"} << true << true << 0;
}

void TestToolButton::looks()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, bright);
    QFETCH(bool, selected);
    QFETCH(int, clicks);

    ToolButton tile;
    tile.setIconPath(dimPath);
    tile.setSelectedIconPath(brightPath);
    tile.show();
    QSignalSpy spy(&tile, &ToolButton::btnClicked);
    for (const QString& step : steps) {
        if (step == "enter")
            send(tile, QEvent::Enter);
        else if (step == "leave")
            send(tile, QEvent::Leave);
        else if (step == "press")
            QTest::mousePress(&tile, Qt::LeftButton, {}, QPoint(40, 40));
        else if (step == "normal")
            tile.setNormalState();
        else if (step == "selected")
            tile.setSelectedState();
    }
    QCOMPARE(shownIcon(tile), bright ? kBright : kDim);
    QCOMPARE(caption(tile)->styleSheet(), bright ? kBrightCaption : kDimCaption);
    QCOMPARE(tile.isSelected(), selected);
    QCOMPARE(spy.count(), clicks);
}

void TestToolButton::pressOnChildSelectsTile()
{
    ToolButton tile;
    tile.setIconPath(dimPath);
    tile.setSelectedIconPath(brightPath);
    tile.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tile, testwaits::kHangCapMs));
    QSignalSpy spy(&tile, &ToolButton::btnClicked);
    // The clicks land on the child labels rather than on the tile, yet each one emits btnClicked
    // and the tile ends up selected.
    QTest::mouseClick(icon(tile), Qt::LeftButton);
    QTest::mouseClick(caption(tile), Qt::LeftButton);
    QCOMPARE(spy.count(), 2);
    QVERIFY(tile.isSelected());
}

void TestToolButton::badgeShowsCountOrTag()
{
    ToolButton tile;
    auto greenOnBadge = [&] { return shots::count(shots::image(badge(tile)), kGreen, {}, 3); };
    auto redOnBadge = [&] { return shots::count(shots::image(badge(tile)), kRed, {}, 3); };

    // A fresh badge shows nothing; 0 is a count and paints green, and -1 hides it again.
    QCOMPARE(greenOnBadge(), 0);
    tile.setTaskNumber(0);
    QVERIFY(greenOnBadge() > 100);
    tile.setTaskNumber(-1);
    QCOMPARE(greenOnBadge(), 0);

    tile.setTaskNumber(4);
    // The tag resizes the badge to the given 32×14 and replaces the green count with red.
    tile.setBadgeText("New", 32, 14);
    QCOMPARE(badge(tile)->size(), QSize(32, 14));
    QCOMPARE(greenOnBadge(), 0);
    QVERIFY(redOnBadge() > 200);

    // The badge keeps the tag's size, and the number comes back in it.
    tile.setBadgeText("", 32, 14);
    QCOMPARE(badge(tile)->size(), QSize(32, 14));
    QCOMPARE(redOnBadge(), 0);
    QVERIFY(greenOnBadge() > 200);
}

void TestToolButton::iconMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("calls");
    QTest::addColumn<QRect>("geometry");

    // Mode 0 keeps the 28×28 icon place however often the path is set. In mode 1 the icon is 25
    // wide, and a second setIconPath call moves it 2 px further right, from x 34 to 36.
    QTest::newRow("mode 0") << 0 << 2 << QRect(32, 19, 28, 28);
    QTest::newRow("mode 1, one call") << 1 << 1 << QRect(34, 19, 25, 28);
    QTest::newRow("mode 1, two calls") << 1 << 2 << QRect(36, 19, 25, 28);
}

void TestToolButton::iconMode()
{
    QFETCH(int, mode);
    QFETCH(int, calls);
    QFETCH(QRect, geometry);

    ToolButton tile;
    tile.setIconMode(mode);
    for (int i = 0; i < calls; ++i)
        tile.setIconPath(dimPath);
    QCOMPARE(icon(tile)->geometry(), geometry);
}

void TestToolButton::screenshotOfTileWithBadge()
{
    ToolButton tile;
    tile.setText("已完成");
    tile.setIconPath(dimPath);
    tile.setSelectedIconPath(brightPath);
    tile.setTaskNumber(3);
    const QImage img = shots::image(&tile);
    shots::save(&tile, "tool_button_count");
    // More than 5000 of the tile's 123×135 = 16605 pixels must be the background colour, and the
    // green count must show where the badge sits at (50, 10).
    QVERIFY(shots::count(img, QColor(38, 50, 56), {}, 2) > 5000);
    QVERIFY(shots::count(img, kGreen, QRect(50, 10, 17, 17), 3) > 100);

    // This second screenshot is only saved, not checked: selected state, a new caption and a tag.
    tile.setSelectedState();
    tile.setText("优化工具箱");
    tile.setBadgeText("New", 32, 14);
    shots::save(&tile, "tool_button_tag");
}

QTEST_MAIN(TestToolButton)
#include "tst_toolbutton.moc"
