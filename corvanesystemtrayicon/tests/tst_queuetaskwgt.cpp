/*
 * Tests the QueueTaskWgt spinner: its defaults and properties, that its animation runs on one
 * timer and turns 6 degrees a tick, how a delay change and a stop act, and what it paints when
 * stopped. initTestCase must run first. It writes an 80x80 picture of four coloured quadrants into
 * a temporary folder, and the painting tests load that file and check pixels of a grabbed 100x100
 * image against those colours. The timing tests install a TimerLog event filter on the spinner and
 * read the timer ids and times it collected.
 */
#include <QElapsedTimer>
#include <QPainter>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include "QueueTaskWgt.h"
#include "TestWaits.h"
#include "WidgetShots.h"

namespace {

// The colour of each quadrant, drawn by initTestCase and looked for again in the grabbed images.
const QColor kTopLeft(220, 20, 20);
const QColor kTopRight(20, 200, 20);
const QColor kBottomLeft(20, 20, 220);
const QColor kBottomRight(230, 200, 20);

// Records the timer events the spinner gets, so the tests can tell its timers apart.
class TimerLog : public QObject
{
public:
    // ids and times are appended together, so index i of both lists describes the same timer
    // event.
    QList<int> ids;
    QList<qint64> times;
    QElapsedTimer clock;

    // The clock starts when the log is made, so times count milliseconds from then, not from the
    // spinner's start.
    TimerLog() { clock.start(); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer) {
            ids << static_cast<QTimerEvent*>(event)->timerId();
            times << clock.elapsed();
        }
        // Returning false passes the event on to the spinner, so logging never stops the
        // animation.
        return false;
    }
};

} // namespace

class TestQueueTaskWgt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startValues();
    void startTwiceRunsOneTimer();
    void turnsSixDegreesATick();
    void delayChange_data();
    void delayChange();
    void stopKeepsAngle();
    void stoppedShowsPictureAcrossWidget();
    void displayedWhenStoppedShowsTurnedPictureAndMark();
    void colourChangesNothingVisible();
    void logoPicture();

private:
    // The folder lives as long as the test object, so the picture stays on disk through every
    // test.
    QTemporaryDir dir;
    QString quadrants;
};

void TestQueueTaskWgt::initTestCase()
{
    QVERIFY(dir.isValid());
    // Four 40x40 fills cover the 80x80 image exactly, one colour to each quadrant.
    QImage img(80, 80, QImage::Format_ARGB32);
    QPainter painter(&img);
    painter.fillRect(0, 0, 40, 40, kTopLeft);
    painter.fillRect(40, 0, 40, 40, kTopRight);
    painter.fillRect(0, 40, 40, 40, kBottomLeft);
    painter.fillRect(40, 40, 40, 40, kBottomRight);
    painter.end();
    quadrants = dir.filePath("quadrants.png");
    QVERIFY(img.save(quadrants));
}

void TestQueueTaskWgt::startValues()
{
    QueueTaskWgt spinner;
    QVERIFY(!spinner.isAnimated());
    QCOMPARE(spinner.animationDelay(), 20);
    QCOMPARE(spinner.property("delay").toInt(), 20);
    QCOMPARE(spinner.property("displayedWhenStopped").toBool(), false);
    QCOMPARE(spinner.property("color").value<QColor>(), QColor(Qt::green));
    QCOMPARE(spinner.currentAngle(), 0);
    QCOMPARE(spinner.sizeHint(), QSize(25, 25));
    QCOMPARE(spinner.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(spinner.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(spinner.focusPolicy(), Qt::NoFocus);

    // setProperty returns true only for a declared Q_PROPERTY, so this also shows that "delay" is
    // a real, writable property.
    QVERIFY(spinner.setProperty("delay", 35));
    QCOMPARE(spinner.animationDelay(), 35);
    // A new delay alone does not start the animation.
    QVERIFY(!spinner.isAnimated());
}

void TestQueueTaskWgt::startTwiceRunsOneTimer()
{
    QueueTaskWgt spinner;
    TimerLog log;
    spinner.installEventFilter(&log);
    spinner.startAnimation();
    // 18 degrees means at least three ticks have run.
    QTRY_VERIFY_WITH_TIMEOUT(spinner.currentAngle() >= 18, testwaits::kHangCapMs);
    spinner.startAnimation();
    // A second start while running resets the angle to 0 and leaves the animation running.
    QCOMPARE(spinner.currentAngle(), 0);
    QVERIFY(spinner.isAnimated());
    QTRY_VERIFY_WITH_TIMEOUT(log.ids.size() >= 10, testwaits::kHangCapMs);
    // Every logged tick carries one timer id, so the second start left no second timer running
    // beside the first.
    QCOMPARE(QSet<int>(log.ids.begin(), log.ids.end()).size(), 1);
}

void TestQueueTaskWgt::turnsSixDegreesATick()
{
    QueueTaskWgt spinner;
    TimerLog log;
    spinner.installEventFilter(&log);
    spinner.startAnimation();
    // Past a full turn the angle wraps and stays a multiple of 6 below 360.
    QTRY_VERIFY_WITH_TIMEOUT(log.ids.size() >= 65, testwaits::kHangCapMs);
    spinner.stopAnimation();
    // Example: 65 ticks give 390 degrees, which wraps to 30. The log size is read after the stop,
    // so a tick handled between the wait and the stop is counted too.
    QCOMPARE(spinner.currentAngle(), (log.ids.size() * 6) % 360);
}

void TestQueueTaskWgt::delayChange_data()
{
    QTest::addColumn<bool>("running");
    QTest::newRow("while running") << true;
    QTest::newRow("while stopped") << false;
}

void TestQueueTaskWgt::delayChange()
{
    QFETCH(bool, running);

    QueueTaskWgt spinner;
    TimerLog log;
    spinner.installEventFilter(&log);
    if (running) {
        spinner.startAnimation();
        // Two ticks prove the old timer was running before the delay changes.
        QTRY_VERIFY_WITH_TIMEOUT(log.ids.size() >= 2, testwaits::kHangCapMs);
    }
    // Taken before the timer runs at the new delay. Ticks are timed from the timer's start, not
    // from when the last one was handled, so only a span from the start has a lower bound: one
    // tick handled late on a busy machine makes the gap to the next one short.
    const qint64 start = log.clock.elapsed();
    spinner.setAnimationDelay(50);
    QCOMPARE(spinner.animationDelay(), 50);
    // Changing the delay keeps the running state as it was.
    QCOMPARE(spinner.isAnimated(), running);
    if (!running)
        spinner.startAnimation();

    // before is the index of the first tick logged at the new delay.
    const int before = log.ids.size();
    QTRY_VERIFY_WITH_TIMEOUT(log.ids.size() >= before + 6, testwaits::kHangCapMs);
    const QList<int> after = log.ids.mid(before);
    // One timer, and six ticks take no less than six times 50 ms (a coarse timer may be 5 % early).
    QCOMPARE(QSet<int>(after.begin(), after.end()).size(), 1);
    // The sixth tick after the change. 6 * 47 = 282 ms is the 300 ms lower bound less the 5 %
    // allowance, since 50 * 0.95 = 47.5.
    const qint64 span = log.times.at(before + 5) - start;
    QVERIFY2(span >= 6 * 47, qPrintable(QString::number(span)));
}

void TestQueueTaskWgt::stopKeepsAngle()
{
    QueueTaskWgt spinner;
    spinner.startAnimation();
    // 30 degrees is five ticks.
    QTRY_VERIFY_WITH_TIMEOUT(spinner.currentAngle() >= 30, testwaits::kHangCapMs);
    spinner.stopAnimation();
    QVERIFY(!spinner.isAnimated());
    const int angle = spinner.currentAngle();
    // 60 ms is three ticks at the default 20 ms delay, so a timer that was still running would
    // show.
    QTest::qWait(60);
    QCOMPARE(spinner.currentAngle(), angle);
    // Stopping a stopped spinner keeps it stopped.
    spinner.stopAnimation();
    QVERIFY(!spinner.isAnimated());
}

void TestQueueTaskWgt::stoppedShowsPictureAcrossWidget()
{
    QueueTaskWgt spinner;
    spinner.setAttribute(Qt::WA_TranslucentBackground);
    spinner.setFixedSize(100, 100);
    spinner.setPixmap(quadrants);
    const QImage img = shots::image(&spinner);
    shots::save(&spinner, "spinner_stopped");
    // Points 2 px in from each corner: the stopped picture reaches the widget's edges.
    QVERIFY(shots::near(img.pixel(2, 2), kTopLeft, 4));
    QVERIFY(shots::near(img.pixel(97, 2), kTopRight, 4));
    QVERIFY(shots::near(img.pixel(2, 97), kBottomLeft, 4));
    QVERIFY(shots::near(img.pixel(97, 97), kBottomRight, 4));
    QCOMPARE(shots::count(img, Qt::white, {}, 30), 0);
}

void TestQueueTaskWgt::displayedWhenStoppedShowsTurnedPictureAndMark()
{
    QueueTaskWgt spinner;
    spinner.setAttribute(Qt::WA_TranslucentBackground);
    spinner.setFixedSize(100, 100);
    spinner.setPixmap(quadrants);
    spinner.setDisplayedWhenStopped(true);
    const QImage img = shots::image(&spinner);
    shots::save(&spinner, "spinner_displayed_when_stopped");
    // The picture keeps to an 80 px square about the centre, turned, with the mark on it.
    QCOMPARE(qAlpha(img.pixel(2, 2)), 0);
    QCOMPARE(qAlpha(img.pixel(97, 97)), 0);
    // Near-white pixels in the central band are the mark drawn on the picture.
    QVERIFY(shots::count(img, Qt::white, QRect(25, 35, 50, 30), 40) > 20);
    // Turned by -30 degrees: straight above the centre lies the top-right quadrant.
    QVERIFY(shots::near(img.pixel(50, 20), kTopRight, 4));

    // Stopped, it keeps the angle it had when it stopped.
    spinner.startAnimation();
    // 60 degrees is ten ticks, so the new angle differs from the starting one.
    QTRY_VERIFY_WITH_TIMEOUT(spinner.currentAngle() >= 60, testwaits::kHangCapMs);
    spinner.stopAnimation();
    const QImage turned = shots::image(&spinner);
    QVERIFY(turned != img);
    QTest::qWait(40);
    // After 40 ms, two default ticks, the stopped image is unchanged.
    QCOMPARE(shots::image(&spinner), turned);
}

void TestQueueTaskWgt::colourChangesNothingVisible()
{
    QueueTaskWgt spinner;
    spinner.setFixedSize(100, 100);
    spinner.setPixmap(quadrants);
    spinner.setDisplayedWhenStopped(true);
    const QImage before = shots::image(&spinner);
    spinner.setColor(Qt::red);
    QCOMPARE(spinner.color(), QColor(Qt::red));
    // The colour is stored, yet the image does not change.
    QCOMPARE(shots::image(&spinner), before);
}

void TestQueueTaskWgt::logoPicture()
{
    // The logo must be in the test's resources. This test only saves a shot of it and checks no
    // pixels.
    QVERIFY(!QPixmap(":/res/logo-only.png").isNull());
    QueueTaskWgt spinner;
    spinner.setFixedSize(100, 100);
    spinner.setPixmap(":/res/logo-only.png");
    spinner.setDisplayedWhenStopped(true);
    shots::save(&spinner, "spinner_logo");
}

QTEST_MAIN(TestQueueTaskWgt)
#include "tst_queuetaskwgt.moc"
