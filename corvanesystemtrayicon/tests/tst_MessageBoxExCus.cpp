/*
 * Drives the static show functions of MessageBoxExCus through its observer hook, which hands the
 * test each box once it is on screen, and checks title, message, buttons, size, result and
 * title-bar colour for every kind, plus where box and mask land over the main page rectangle. The
 * global mainPageRect is reset before each test, and afterwards the observer is cleared and every
 * box closed and awaited, so nothing leaks into the next test. The observer has to answer the box
 * itself, since the info, question and error calls block until their box ends, while a warning
 * returns at once and its box is shown later from the event loop. Composed screenshots are saved
 * per data row.
 */
#include "MainPageGeometry.h"
#include "MaskWidget.h"
#include "MessageBoxExCus.h"
#include "TestWaits.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

namespace {

// One value per show function; QuestionEx is the question whose two button texts the caller gives.
enum class Kind { Info, Warning, Error, Question, QuestionEx };
// The four ways the test ends a box: confirm button, cancel button, the title bar's cross, or the
// Escape key.
enum class Answer { Sure, Cancel, Cross, Escape };

QString screenshotFolder()
{
    // The CORVANE_SCREENSHOT_DIR environment variable overrides the default screenshots folder
    // under the build directory.
    return qEnvironmentVariable("CORVANE_SCREENSHOT_DIR", QStringLiteral(CORVANE_BINARY_DIR "/screenshots"));
}

// What the user sees: the mask, with the box over it where it is.
QImage screenOf(MessageBoxExCus* box)
{
    MaskWidget* mask = box->maskWidget();
    QImage image(mask->size(), QImage::Format_ARGB32);
    // White underneath, so the translucent mask blends to a known grey that kinds() can test.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setOpacity(mask->windowOpacity());
    painter.drawPixmap(0, 0, mask->grab());
    painter.setOpacity(1.0);
    // Box and mask are both top-level windows, so the box's place inside the picture is the
    // difference of their screen positions.
    painter.drawPixmap(box->pos() - mask->pos(), box->grab());
    return image;
}

QPushButton* button(MessageBoxExCus* box, const char* name)
{
    return box->findChild<QPushButton*>(name);
}

QString text(MessageBoxExCus* box, const char* name)
{
    return box->findChild<QLabel*>(name)->text();
}

void answer(MessageBoxExCus* box, Answer how)
{
    switch (how) {
    case Answer::Sure: button(box, "btnSure")->click(); break;
    case Answer::Cancel: button(box, "btnCancel")->click(); break;
    case Answer::Cross: button(box, "btnClose")->click(); break;
    case Answer::Escape: QTest::keyClick(box, Qt::Key_Escape); break;
    }
}

} // namespace

// Registers the local enums and MainPageRect so they can serve as data-table columns.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(MainPageRect)

class tst_MessageBoxExCus : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void kinds_data();
    void kinds();
    void placedOverMainPage_data();
    void placedOverMainPage();
    void secondErrorBoxIsDropped();
    void warningStaysAfterItsMaskCloses();

private:
    // Waits until every box of the test is gone, so that the next starts from a clean screen.
    static void waitForBoxesGone();
};

void tst_MessageBoxExCus::init()
{
    // Every test starts from a default MainPageRect, so a rect set by placedOverMainPage cannot
    // move the boxes of the next test.
    mainPageRect = MainPageRect();
}

void tst_MessageBoxExCus::cleanup()
{
    // The observer captures the finished test's locals by reference, so it is cleared before any
    // close could call it.
    MessageBoxExCus::setObserver({});
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<MessageBoxExCus*>(widget))
            box->close();
    // Closed boxes may leave the window list only later, so cleanup waits until none is left.
    waitForBoxesGone();
}

void tst_MessageBoxExCus::waitForBoxesGone()
{
    // A mask counts as well as a box, because the mask is a separate top-level window.
    QTRY_VERIFY_WITH_TIMEOUT(
        [] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (qobject_cast<MessageBoxExCus*>(widget) || qobject_cast<MaskWidget*>(widget))
                    return false;
            return true;
        }(),
        testwaits::kHangCapMs);
}

void tst_MessageBoxExCus::kinds_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Answer>("how");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QColor>("titleColour");
    QTest::addColumn<QString>("sureText");
    QTest::addColumn<QString>("cancelText");   // empty: no cancel button

    // Expected title-bar colours: blue for info and questions, orange for warning, red for error.
    const QColor blue(62, 142, 247), orange(0xEB, 0x67, 0x09), red(0xFF, 0x4C, 0x52);
    // Only confirming an info box returns true; closing it by the cross or Escape gives false.
    QTest::newRow("information confirmed") << Kind::Info << Answer::Sure << true << blue << "确认" << "";
    QTest::newRow("information closed by the cross") << Kind::Info << Answer::Cross << false << blue << "确认" << "";
    QTest::newRow("information closed by Escape") << Kind::Info << Answer::Escape << false << blue << "确认" << "";
    // Warning and error rows expect false because kinds() never assigns returned for those calls.
    QTest::newRow("warning") << Kind::Warning << Answer::Sure << false << orange << "确认" << "";
    QTest::newRow("error") << Kind::Error << Answer::Sure << false << red << "确认" << "";
    QTest::newRow("question confirmed") << Kind::Question << Answer::Sure << true << blue << "确认" << "取消";
    QTest::newRow("question cancelled") << Kind::Question << Answer::Cancel << false << blue << "确认" << "取消";
    // The QuestionEx rows take both texts from the row, one long pair and one short, so kinds()
    // can show the buttons stay 100 wide either way.
    QTest::newRow("own buttons confirmed") << Kind::QuestionEx << Answer::Sure << true << blue
                                           << "立即重新上传全部文件" << "稍后在任务列表中处理";
    QTest::newRow("own buttons by Escape") << Kind::QuestionEx << Answer::Escape << false << blue << "重传" << "放弃";
}

void tst_MessageBoxExCus::kinds()
{
    QFETCH(Kind, kind);
    QFETCH(Answer, how);
    QFETCH(bool, result);
    QFETCH(QColor, titleColour);
    QFETCH(QString, sureText);
    QFETCH(QString, cancelText);

    const QString title = QStringLiteral("柯梵");
    const QString message = QStringLiteral("任务提交失败, 请检查网络连接后重试。场景文件较大时上传需要几分钟, 请耐心等待");
    // Counts observer calls, so the test knows exactly one box was shown.
    int seen = 0;
    MessageBoxExCus::setObserver([&](MessageBoxExCus* box) {
        ++seen;
        // Let the slide-in end first, so the picture shows the box where it rests.
        if (kind != Kind::Warning)
            QTRY_COMPARE_WITH_TIMEOUT(box->pos(), MessageBoxExCus::restingPos(), testwaits::kHangCapMs);
        QCOMPARE(text(box, "labTitle"), title);
        QCOMPARE(text(box, "labMessage"), message);
        QCOMPARE(button(box, "btnSure")->text(), sureText);
        // An empty cancelText in the row means the cancel button must be hidden.
        QCOMPARE(button(box, "btnCancel")->isVisible(), !cancelText.isEmpty());
        if (!cancelText.isEmpty())
            QCOMPARE(button(box, "btnCancel")->text(), cancelText);
        if (kind == Kind::QuestionEx) {
            QCOMPARE(button(box, "btnSure")->width(), 100);
            QCOMPARE(button(box, "btnCancel")->width(), 100);
        }
        QVERIFY(box->isModal());
        // 316 by 180 for every kind, the size whose halves, 158 and 90, placedOverMainPage
        // subtracts from the page centre.
        QCOMPARE(box->size(), QSize(316, 180));

        const QImage screen = screenOf(box);
        const QPoint boxAt = box->pos() - box->maskWidget()->pos();
        // Inside the title bar, left of the title; the mask beside the box.
        QCOMPARE(screen.pixelColor(boxAt + QPoint(13, 15)), titleColour);
        // Pixel (5, 5) lies on the mask only, white under translucency, so it must be a neutral
        // grey with red within 3 of 85.
        const QColor mask = screen.pixelColor(5, 5);
        QVERIFY2(qAbs(mask.red() - 85) < 4 && mask.red() == mask.green() && mask.green() == mask.blue(),
                 qPrintable(mask.name()));
        QVERIFY(QDir().mkpath(screenshotFolder()));
        // For example the row "question confirmed" is saved as messagebox_question_confirmed.png.
        const QString name = screenshotFolder() + "/messagebox_" + QString(QTest::currentDataTag()).replace(' ', '_');
        screen.save(name + ".png");
        // Under a real X server, also the screen as the window system composed it.
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            QGuiApplication::primaryScreen()->grabWindow(0).save(name + "_xcb.png");
        // Ending the box from inside the observer is what lets a blocking show call return.
        answer(box, how);
    });

    bool returned = false;
    switch (kind) {
    case Kind::Info: returned = MessageBoxExCus::showInfo(title, message); break;
    case Kind::Warning: MessageBoxExCus::showWarning(title, message); break;
    case Kind::Error: MessageBoxExCus::showError(title, message); break;
    case Kind::Question: returned = MessageBoxExCus::showQuestion(title, message); break;
    case Kind::QuestionEx: returned = MessageBoxExCus::showQuestionEx(title, message, sureText, cancelText); break;
    }
    // A warning returns before its observer has run, so the test waits for that call; the other
    // kinds have already run it when they return.
    if (kind == Kind::Warning)
        QTRY_COMPARE_WITH_TIMEOUT(seen, 1, testwaits::kHangCapMs);
    QCOMPARE(seen, 1);
    QCOMPARE(returned, result);
    waitForBoxesGone();
}

void tst_MessageBoxExCus::placedOverMainPage_data()
{
    QTest::addColumn<MainPageRect>("rect");
    // With no main window yet, the default MainPageRect still decides where mask and box go.
    QTest::newRow("before any main window") << MainPageRect();
    QTest::newRow("moved main window") << MainPageRect{240, 130, 1112, 692};
    // Odd width and height test integer halving: 1001 / 2 = 500 and 667 / 2 = 333, so the box
    // should rest at (-7 + 500 - 158, 3 + 333 - 90) = (335, 246).
    QTest::newRow("odd size, integer halves") << MainPageRect{-7, 3, 1001, 667};
}

void tst_MessageBoxExCus::placedOverMainPage()
{
    QFETCH(MainPageRect, rect);
    mainPageRect = rect;
    QRect maskGeometry;
    QPoint start;
    QPoint rest;
    MessageBoxExCus::setObserver([&](MessageBoxExCus* box) {
        start = box->pos();
        // Start position and mask geometry are read on entry, before waiting out the slide-in.
        maskGeometry = box->maskWidget()->geometry();
        QVERIFY(box->maskWidget()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(box->pos(), MessageBoxExCus::restingPos(), testwaits::kHangCapMs);
        rest = box->pos();
        answer(box, Answer::Sure);
    });
    MessageBoxExCus::showInfo("t", "m");
    QCOMPARE(maskGeometry, QRect(rect.x, rect.y, rect.width, rect.height));
    // For the moved window: (1112 / 2 + 240 - 158, 692 / 2 + 130 - 90) = (638, 386), the box
    // centred on the page.
    QCOMPARE(rest, QPoint(rect.width / 2 + rect.x - 158, rect.height / 2 + rect.y - 90));
    // The slide-in comes from 160 px higher; the first frame may already have moved a little.
    QVERIFY2(start.y() < rest.y() - 100, qPrintable(QString::number(start.y())));
    // The slide is vertical only, so the start already has the resting x.
    QCOMPARE(start.x(), rest.x());
    waitForBoxesGone();
}

void tst_MessageBoxExCus::secondErrorBoxIsDropped()
{
    QStringList shown;
    bool nestedReturned = false;
    MessageBoxExCus::setObserver([&](MessageBoxExCus* box) {
        shown << text(box, "labMessage");
        // Only the first box opens a nested error, or each shown box would open another.
        if (shown.size() == 1) {
            // Reaching the next line proves this call came back while the first error was still
            // open, without blocking.
            MessageBoxExCus::showError("second", "while the first is open");
            nestedReturned = true;
            int boxes = 0;
            for (QWidget* widget : QApplication::topLevelWidgets())
                boxes += qobject_cast<MessageBoxExCus*>(widget) && widget->isVisible();
            // Counting visible boxes shows the nested error added none.
            QCOMPARE(boxes, 1);
        }
        answer(box, Answer::Sure);
    });
    MessageBoxExCus::showError("first", "one");
    QVERIFY(nestedReturned);
    // Once the first box is gone errors show again, so the observer sees "one" and this message
    // but never the dropped one.
    MessageBoxExCus::showError("third", "after the first closed");
    QCOMPARE(shown, (QStringList{"one", "after the first closed"}));
    waitForBoxesGone();
}

void tst_MessageBoxExCus::warningStaysAfterItsMaskCloses()
{
    // A QPointer turns null when the box is deleted, so the test can both wait for the box to
    // appear and check it is freed.
    QPointer<MessageBoxExCus> box;
    MessageBoxExCus::setObserver([&](MessageBoxExCus* shown) { box = shown; });
    MessageBoxExCus::showWarning("warning", "returns at once");
    QVERIFY(!box);   // the observer runs from the event loop: the call came back first
    QTRY_VERIFY_WITH_TIMEOUT(box, testwaits::kHangCapMs);
    QVERIFY(box->isVisible());
    // The mask hides on its own while the warning stays; the 50 ms wait then confirms the box was
    // not hidden right after.
    QTRY_VERIFY_WITH_TIMEOUT(!box->maskWidget()->isVisible(), testwaits::kHangCapMs);
    QTest::qWait(50);
    QVERIFY(box->isVisible());
    // Slide-in and slide-out ran together; the later one left the box 160 px above the centre.
    QCOMPARE(box->pos(), MessageBoxExCus::raisedPos());
    QImage shot = box->grab().toImage();
    QVERIFY(QDir().mkpath(screenshotFolder()));
    shot.save(screenshotFolder() + "/messagebox_warning_at_rest.png");
    answer(box, Answer::Cross);
    QTRY_VERIFY_WITH_TIMEOUT(!box, testwaits::kHangCapMs);   // released once closed
}

// QTEST_MAIN builds a QApplication, which the boxes and masks, being widgets, need.
QTEST_MAIN(tst_MessageBoxExCus)
#include "tst_MessageBoxExCus.moc"
