// The action button of the task rows: its pop-up of task actions for each row kind, the choices
// it repeats, how the pop-up closes, and the button's own colours and paddings.
#include "CustomMenuWgt.h"
#include "FramelessPopup.h"
#include "TestWaits.h"
#include "ToolButtonEx.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <vector>

namespace {

// Tests the task-row action button and its pop-up of task actions by sending Qt events straight to
// the widgets, with no real pointer. Most cases build a Row (a window holding a ToolButtonEx), set
// a row kind, enable the menu and send an Enter event, then inspect the widget returned by
// popup(). Table-driven cases pair each kind with its visible items, pop-up height and offset, and
// each item with the single button signal it must repeat. Other cases check how the pop-up closes,
// the hover icons of its items, and the style sheet the button builds for its colour, padding and
// icon. They wait on animations with testwaits::kHangCapMs as the upper bound.
const char* const kButtonSignals[] = {
    "sglBtnOpenDir()", "sglBtnSendEmail()", "sglBtnBrowser()", "sglBtnSourceFile()", "sglBtnCancelTask()",
    "sglBtnCancelZipTask()", "sglBtnDeleteTask()", "sglRecoveryTask()", "sglJumpToAnimation()"};

// Collects the object names of the pop-up's QToolButton children that are not hidden, in the order
// findChildren returns them, so comparing against an expected list also checks the items' child
// order.
QStringList shownItems(CustomMenuWgt* popup)
{
    QStringList names;
    for (QToolButton* item : popup->findChildren<QToolButton*>())
        if (!item->isHidden())
            names << item->objectName();
    return names;
}

// Renders the icon at 22x22 and converts it to ARGB32, so two icons from different sources can be
// compared pixel by pixel with QImage equality; a null icon gives a null image.
QImage iconImage(const QIcon& icon)
{
    return icon.pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Sends a button-less mouse move straight to the widget, with the global position mapped from the
// widget. The widget's move handling runs before this returns; pos is in widget coordinates and
// may lie outside the widget.
void sendMove(QWidget* widget, const QPoint& pos)
{
    QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// A synthetic Enter, handled synchronously, stands in for the pointer arriving over the widget.
void enter(QWidget* widget)
{
    QEvent event(QEvent::Enter);
    QApplication::sendEvent(widget, &event);
}

void leave(QWidget* widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

// Records whether the pop-up was still visible when a button signal went out.
class EmissionProbe : public QObject
{
    Q_OBJECT
public:
    // Must be set before the connected signal fires, because record() dereferences it.
    QWidget* popup = nullptr;
    // One entry per emission, so a one-element list also proves the signal went out exactly once.
    QList<bool> popupVisible;
public slots:
    void record() { popupVisible << popup->isVisible(); }
};

} // namespace

class tst_ToolButtonEx : public QObject
{
    Q_OBJECT

private:
    // A window at fixed geometry with the button at a fixed place in it, so the pop-up position
    // the button computes is the same on every run; the window owns the button and deletes it.
    struct Row
    {
        QWidget window;
        ToolButtonEx* button = nullptr;
        Row()
        {
            window.setGeometry(300, 200, 600, 400);
            button = new ToolButtonEx(&window);
            button->setGeometry(350, 40, 80, 30);
            window.show();
        }
        // A coloured button of the given row kind with its pop-up on, and the pointer over it.
        CustomMenuWgt* hover(int kind)
        {
            // The order here is colour sheet, kind, enabling, then Enter, so the pop-up is
            // configured before the hover opens it.
            button->buildStyleSheet(QColor(62, 142, 247));
            button->setMenuType(kind);
            button->setMenuEnabled(true);
            enter(button);
            return button->popup();
        }
    };

private slots:
    // height and dx describe the shown pop-up: its height, and its x offset from the button's
    // mapped point. An empty item list means the pop-up must stay hidden, whether the menu is off
    // (kind 4 disabled), the kind lies past the table (5), or no kind is ever set (-1).
    void popupForEachKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QStringList>("items"); // empty: no pop-up
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("dx");

        // Order matters: the test compares against the visible children in sequence.
        const QStringList finished = {"tbtnOpenDir", "tbtnSendEmil", "tbtnBrowser", "tbtnSourceFile", "tbtnDeleteTask"};
        QTest::newRow("packing row") << 0 << true << QStringList{"tbtnCancelZipTask"} << 61 << -36;
        QTest::newRow("rendering row") << 1 << true << QStringList{"tbtnSendEmil", "tbtnCancelTask"} << 104 << -36;
        QTest::newRow("finished row") << 2 << true << finished << 231 << -200;
        QTest::newRow("recovery row: mode 4") << 3 << true << QStringList{"tbtnRecovery", "tbtnCancelZipTask"} << 104 << -36;
        QTest::newRow("walkthrough row: mode 3") << 4 << true
            << QStringList{"tbtnOpenDir", "tbtnSendEmil", "tbtnBrowser", "tbtnSourceFile", "tbtnMakeAnimation", "tbtnDeleteTask"}
            << 274 << -200;
        QTest::newRow("menu off") << 4 << false << QStringList() << 0 << 0;
        QTest::newRow("kind past the table") << 5 << true << QStringList() << 0 << 0;
        QTest::newRow("kind never set") << -1 << true << QStringList() << 0 << 0;
    }
    void popupForEachKind()
    {
        QFETCH(int, kind);
        QFETCH(bool, enabled);
        QFETCH(QStringList, items);
        QFETCH(int, height);
        QFETCH(int, dx);

        Row row;
        // With kind -1, setMenuType is never called, so the button's default kind is what gets
        // tested.
        if (kind >= 0)
            row.button->setMenuType(kind);
        row.button->setMenuEnabled(enabled);
        enter(row.button);

        CustomMenuWgt* popup = row.button->popup();
        QCOMPARE(popup->isVisible(), !items.isEmpty());
        // The button counts as hovered after Enter even when no pop-up opens.
        QVERIFY(row.button->isHovered());
        // Position and size checks only make sense for a shown pop-up.
        if (items.isEmpty())
            return;
        QCOMPARE(shownItems(popup), items);
        QCOMPARE(popup->visibleItemCount(), items.size());
        QCOMPARE(popup->height(), height);
        // The expected position keeps this point's y and shifts its x by dx, for example 200 px to
        // the left for a finished row.
        const QPoint p = row.button->mapToGlobal(row.button->pos());
        QCOMPARE(popup->pos(), QPoint(p.x() + dx, p.y()));
    }

    // staysOpen is true only for the re-upload and walkthrough items; every other item hides the
    // pop-up when chosen.
    void choicesAreRepeatedByTheButton_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("buttonSignal");
        QTest::addColumn<bool>("staysOpen");

        QTest::newRow("cancel packing") << 0 << "tbtnCancelZipTask" << "sglBtnCancelZipTask()" << false;
        QTest::newRow("mail from rendering row") << 1 << "tbtnSendEmil" << "sglBtnSendEmail()" << false;
        QTest::newRow("cancel rendering") << 1 << "tbtnCancelTask" << "sglBtnCancelTask()" << false;
        QTest::newRow("open folder") << 2 << "tbtnOpenDir" << "sglBtnOpenDir()" << false;
        QTest::newRow("browser download") << 2 << "tbtnBrowser" << "sglBtnBrowser()" << false;
        QTest::newRow("source file") << 2 << "tbtnSourceFile" << "sglBtnSourceFile()" << false;
        QTest::newRow("delete") << 2 << "tbtnDeleteTask" << "sglBtnDeleteTask()" << false;
        QTest::newRow("re-upload stays open") << 3 << "tbtnRecovery" << "sglRecoveryTask()" << true;
        QTest::newRow("cancel recovery") << 3 << "tbtnCancelZipTask" << "sglBtnCancelZipTask()" << false;
        QTest::newRow("walkthrough stays open") << 4 << "tbtnMakeAnimation" << "sglJumpToAnimation()" << true;
    }
    void choicesAreRepeatedByTheButton()
    {
        QFETCH(int, kind);
        QFETCH(QString, item);
        QFETCH(QString, buttonSignal);
        QFETCH(bool, staysOpen);

        Row row;
        CustomMenuWgt* popup = row.hover(kind);
        QVERIFY(popup->isVisible());

        // One spy per button signal. The "2" prefix is what Qt's SIGNAL() macro prepends, so
        // spies[i] stays in step with kButtonSignals[i].
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (const char* sig : kButtonSignals)
            spies.push_back(std::make_unique<QSignalSpy>(row.button, QByteArray("2") + sig));
        EmissionProbe probe;
        probe.popup = popup;
        const QMetaObject* meta = row.button->metaObject();
        // Connects the expected signal by meta-method to the probe. An unknown name gives index -1
        // and an invalid method, so connect returns false and the QVERIFY fails rather than the
        // spies silently seeing nothing.
        QVERIFY(QObject::connect(row.button, meta->method(meta->indexOfSignal(buttonSignal.toLatin1())), &probe,
                                 probe.metaObject()->method(probe.metaObject()->indexOfSlot("record()"))));

        QToolButton* button = popup->findChild<QToolButton*>(item);
        QVERIFY(button && !button->isHidden());
        button->click();

        // Only the signal named in the row fires, once; every other button signal stays at zero.
        for (size_t i = 0; i < spies.size(); ++i)
            QCOMPARE(spies[i]->count(), QString(kButtonSignals[i]) == buttonSignal ? 1 : 0);
        // The hiding items close the pop-up before the row hears of the choice.
        QCOMPARE(probe.popupVisible, QList<bool>{staysOpen});
        QCOMPARE(popup->isVisible(), staysOpen);
    }

    // Positions are in pop-up coordinates for the two-item rendering row, probing each border one
    // pixel inside and one outside.
    void pointerLeavingTheArea_data()
    {
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<bool>("closes");
        // Two items: the area ends 86 px down; 40 px above the pop-up still count.
        QTest::newRow("last row inside") << QPoint(50, 86) << false;
        QTest::newRow("below the items") << QPoint(50, 87) << true;
        QTest::newRow("strip above") << QPoint(50, -40) << false;
        QTest::newRow("above the strip") << QPoint(50, -41) << true;
        QTest::newRow("right edge") << QPoint(188, 20) << false;
        QTest::newRow("right of it") << QPoint(189, 20) << true;
        QTest::newRow("left of it") << QPoint(-1, 20) << true;
    }
    void pointerLeavingTheArea()
    {
        QFETCH(QPoint, pos);
        QFETCH(bool, closes);
        Row row;
        CustomMenuWgt* popup = row.hover(1);
        // The pop-up reports its pointer-driven close through sglTbtnRecover, which the button
        // uses to return to rest.
        QSignalSpy recover(popup, &CustomMenuWgt::sglTbtnRecover);

        sendMove(popup, pos);
        QCOMPARE(popup->isVisible(), !closes);
        QCOMPARE(recover.count(), closes ? 1 : 0);
        // Closing this way returns the button to rest.
        QCOMPARE(row.button->isHovered(), !closes);
    }

    void pressClosesAndReturnsTheButton()
    {
        Row row;
        CustomMenuWgt* popup = row.hover(2);
        QSignalSpy menuHide(popup, &CustomMenuWgt::sglMenuHide);

        // (-30, 300) lies outside the pop-up in its own coordinates. The press goes to the pop-up
        // itself, as Qt delivers presses outside a pop-up window to that pop-up.
        const QPoint outside(-30, 300);
        QMouseEvent press(QEvent::MouseButtonPress, outside, popup->mapToGlobal(outside), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(popup, &press);
        QVERIFY(!popup->isVisible());
        QCOMPARE(menuHide.count(), 1);
        // WA_NoMouseReplay keeps Qt from replaying the closing press to the widget beneath.
        QVERIFY(popup->testAttribute(Qt::WA_NoMouseReplay));
        QVERIFY(!row.button->isHovered());
        // The colour returns to white through an animation, so the test polls instead of checking
        // at once.
        QTRY_COMPARE_WITH_TIMEOUT(row.button->color(), QColor(255, 255, 255), testwaits::kHangCapMs);
    }

    // Leaving the button ends its hover but not the pop-up; only the pop-up's own area and press
    // rules close it.
    void leaveKeepsThePopupOpen()
    {
        Row row;
        CustomMenuWgt* popup = row.hover(0);
        leave(row.button);
        QVERIFY(popup->isVisible());
        QVERIFY(!row.button->isHovered());
    }

    // normal and hover are resource file names under :/res/; re-upload lists the same image twice
    // because its icon does not change.
    void itemIconsFollowThePointer_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("normal");
        QTest::addColumn<QString>("hover");
        QTest::newRow("open folder") << "tbtnOpenDir" << "open_dir.png" << "open_dir_hover.png";
        QTest::newRow("source file") << "tbtnSourceFile" << "cloud_download.png" << "cloud_source.png";
        QTest::newRow("walkthrough") << "tbtnMakeAnimation" << "full_view.png" << "full.png";
        QTest::newRow("cancel packing") << "tbtnCancelZipTask" << "delete_task.png" << "delete_task_hover.png";
        QTest::newRow("re-upload has one icon") << "tbtnRecovery" << "cloud_download.png" << "cloud_download.png";
    }
    void itemIconsFollowThePointer()
    {
        QFETCH(QString, item);
        QFETCH(QString, normal);
        QFETCH(QString, hover);
        // A stand-alone pop-up has every item as a child, whatever mode it is in.
        CustomMenuWgt popup;
        QToolButton* button = popup.findChild<QToolButton*>(item);
        QVERIFY(button);
        const QImage normalImage = iconImage(QIcon(":/res/" + normal));
        // Guards against a missing resource, which would make both sides null and compare equal.
        QVERIFY(!normalImage.isNull());
        QCOMPARE(iconImage(button->icon()), normalImage);
        enter(button);
        QCOMPARE(iconImage(button->icon()), iconImage(QIcon(":/res/" + hover)));
        leave(button);
        QCOMPARE(iconImage(button->icon()), normalImage);
    }

    void otherModeChangesNothing()
    {
        CustomMenuWgt popup;
        // Mode 7 is ignored, so the mode-2 layout stays: height 231 and five visible items, like
        // the finished row.
        popup.setMenuMode(2);
        popup.setMenuMode(7);
        QCOMPARE(popup.menuMode(), 2);
        QCOMPARE(popup.height(), 231);
        QCOMPARE(popup.visibleItemCount(), 5);
    }

    // paddingMember goes to setPaddingLeft; resting is the left padding in the sheet from
    // buildStyleSheet, animated the one after setColor. The two rows with icons and the texts
    // named for the settings button rest at 0, an icon-less button rests at 10, and any other text
    // with an icon rests at its own padding.
    void restingPadding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<int>("paddingMember");
        QTest::addColumn<int>("resting");
        QTest::addColumn<int>("animated");
        QTest::newRow("settings button text") << "更改" << ":/res/open_dir.png" << 10 << 0 << 10;
        QTest::newRow("settings button, own padding") << "打开路径" << ":/res/open_dir.png" << 6 << 0 << 6;
        QTest::newRow("no icon") << "下载" << "" << 4 << 10 << 4;
        QTest::newRow("icon and own padding") << "下载" << ":/res/open_dir.png" << 4 << 4 << 4;
    }
    void restingPadding()
    {
        QFETCH(QString, text);
        QFETCH(QString, icon);
        QFETCH(int, paddingMember);
        QFETCH(int, resting);
        QFETCH(int, animated);
        ToolButtonEx button;
        button.setButtonText(text);
        if (!icon.isEmpty())
            button.setIconPath(icon);
        button.setPaddingLeft(paddingMember);
        button.buildStyleSheet(QColor(62, 142, 247));
        QVERIFY2(button.styleSheet().contains(QString("padding-left:%1px;").arg(resting)), qPrintable(button.styleSheet()));
        // The resting sheet carries no background colour; one only appears once the colour
        // animation writes it.
        QVERIFY(!button.styleSheet().contains("background-color"));
        // setColor rebuilds the sheet with the stored padding, whatever the resting padding was.
        button.setColor(QColor(100, 100, 100));
        QVERIFY2(button.styleSheet().contains(QString("padding-left:%1px;").arg(animated)), qPrintable(button.styleSheet()));
    }

    // setTextAndIcon takes the whole ButtonStyle at once and places the text beside the icon.
    void styleAppliedInOneCall()
    {
        ToolButtonEx button;
        ButtonStyle style;
        style.text = "下载";
        style.color = QColor(17, 194, 109);
        style.iconPath = ":/res/cloud_download.png";
        style.hoverIconPath = ":/res/cloud_download_hover.png";
        style.fontSize = 14;
        style.paddingLeft = 4;
        button.setTextAndIcon(style);
        QCOMPARE(button.text(), QString("下载"));
        QCOMPARE(button.toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        // The padding is stored after the sheet: 4 px shows from the first animation frame.
        QVERIFY2(button.styleSheet().contains("padding-left:10px;"), qPrintable(button.styleSheet()));
        QVERIFY(button.styleSheet().contains("font-size:14px;"));
        QVERIFY(button.styleSheet().contains("color:rgb(17, 194, 109);"));
        QVERIFY(button.styleSheet().contains("border:1px solid rgb(17, 194, 109);"));

        enter(&button);
        // Entering swaps in the hover icon straight away, while the colours change only through
        // the animation.
        QCOMPARE(iconImage(button.icon()), iconImage(QIcon(style.hoverIconPath)));
        QVERIFY2(button.styleSheet().contains("padding-left:4px;"), qPrintable(button.styleSheet()));
        // The first enter after the sheet was built starts at the button colour itself.
        QVERIFY(button.styleSheet().contains("background-color:rgba(17, 194, 109, 255);"));
        // The text turns white once the background has reached the button colour.
        QTRY_VERIFY_WITH_TIMEOUT(button.styleSheet().contains("color:rgb(255, 255, 255);"), testwaits::kHangCapMs);

        leave(&button);
        QCOMPARE(iconImage(button.icon()), iconImage(QIcon(style.iconPath)));
        // Leaving restores the normal icon at once, then animates the background back to white and
        // the text to the button colour.
        QTRY_VERIFY2_WITH_TIMEOUT(button.styleSheet().contains("background-color:rgba(255, 255, 255, 255);"), qPrintable(button.styleSheet()), testwaits::kHangCapMs);
        QVERIFY(button.styleSheet().contains("color:rgb(17, 194, 109);"));
    }

    // The colour runs from the button colour to white on leave and back on enter. The enter leg
    // takes at least about 250 ms, with earliest() allowing timer slack. Calling slotReturnBack
    // twice in a row must still end on white and not hovered.
    void colourAnimatesBothWays()
    {
        ToolButtonEx button;
        button.buildStyleSheet(QColor(255, 76, 82));
        leave(&button);
        QTRY_COMPARE_WITH_TIMEOUT(button.color(), QColor(255, 255, 255), testwaits::kHangCapMs);
        QElapsedTimer clock;
        clock.start();
        enter(&button);
        QTRY_COMPARE_WITH_TIMEOUT(button.color(), QColor(255, 76, 82), testwaits::kHangCapMs);
        QVERIFY(clock.elapsed() >= testwaits::earliest(250));
        QVERIFY(button.styleSheet().contains("color:rgb(255, 255, 255);"));
        button.slotReturnBack();
        button.slotReturnBack();
        QTRY_COMPARE_WITH_TIMEOUT(button.color(), QColor(255, 255, 255), testwaits::kHangCapMs);
        QVERIFY(button.styleSheet().contains("color:rgb(255, 76, 82);"));
        QVERIFY(!button.isHovered());
    }

    // With no hover icon set, Enter keeps the normal icon. After the leave animation the padding
    // is 0 and does not go back to the stored value.
    void withoutHoverIconPaddingDropsForGood()
    {
        ToolButtonEx button;
        button.setIconPath(":/res/delete_task.png");
        button.buildStyleSheet(QColor(62, 142, 247));
        enter(&button);
        QCOMPARE(iconImage(button.icon()), iconImage(QIcon(":/res/delete_task.png")));
        leave(&button);
        QTRY_COMPARE_WITH_TIMEOUT(button.color(), QColor(255, 255, 255), testwaits::kHangCapMs);
        QVERIFY2(button.styleSheet().contains("padding-left:0px;"), qPrintable(button.styleSheet()));
    }

    // Without buildStyleSheet the button never writes a sheet, even through Enter and Leave, so
    // the platform style stays in force.
    void plainButtonKeepsThePlatformLook()
    {
        ToolButtonEx button;
        QCOMPARE(button.objectName(), QString("ToolButtonEx"));
        enter(&button);
        leave(&button);
        QCOMPARE(button.styleSheet(), QString());
    }

    // Every task row holds such buttons, and most never open their pop-ups: a pop-up window is
    // built when its button first opens it, once.
    void popupWindowBuiltWhenFirstOpened()
    {
        // Counts top-level CustomMenuWgt windows. The test compares against the count taken before
        // it starts, because earlier cases may leave such windows.
        const auto menuWindows = [] {
            int n = 0;
            for (QWidget* w : QApplication::topLevelWidgets())
                n += qobject_cast<CustomMenuWgt*>(w) ? 1 : 0;
            return n;
        };
        const int before = menuWindows();
        std::vector<std::unique_ptr<Row>> rows;
        for (int i = 0; i < 10; ++i) {
            rows.push_back(std::make_unique<Row>());
            rows.back()->button->setMenuType(2);
            // Only row 0 may open its pop-up; the other nine must never build one.
            rows.back()->button->setMenuEnabled(i == 0);
        }
        QCOMPARE(menuWindows(), before);
        // Entering a button whose menu is off builds no window.
        enter(rows[1]->button);
        QCOMPARE(menuWindows(), before);
        // Two open-and-leave rounds on the same button add exactly one window, so a pop-up is
        // built once and then reused.
        for (int i = 0; i < 2; ++i) {
            enter(rows[0]->button);
            QVERIFY(rows[0]->button->popup()->isVisible());
            leave(rows[0]->button);
            QCOMPARE(menuWindows(), before + 1);
        }
    }

    void popupGoesWithTheButton()
    {
        auto* button = new ToolButtonEx;
        QPointer<CustomMenuWgt> popup = button->popup();
        // The pop-up has no QObject parent, yet deleting the button must destroy it; the QPointer
        // turns null when it goes.
        QVERIFY(popup && !popup->parent());
        delete button;
        QVERIFY(popup.isNull());
    }
};

QTEST_MAIN(tst_ToolButtonEx)
#include "tst_toolbuttonex.moc"
