// The tray's model-conversion dialog on its own: its form, its choice, its drag.

#include "ClientStartup.h"
#include "MXZHOFD.h"
#include "TestWaits.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QTranslator>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTimer>
#include <QtTest>

// Registers Qt::MouseButton with the meta-type system so the drag test's data table can hold it in
// a column and QFETCH can read it back.
Q_DECLARE_METATYPE(Qt::MouseButton)

class TestMXZHOFD final : public QObject
{
    Q_OBJECT

private slots:
    void builtAsStated();
    void closeRejectsAndKeepsChoice();
    void cancelledChooserKeepsEarlierFile();
    void chooserSpeaksChinese();
    void drag_data();
    void drag();

private:
    // Runs the dialog; act gets it once shown and must end it.
    static int run(MXZHOFD& dialog, const std::function<void()>& act)
    {
        // The zero-delay timer fires only once exec() has started its own event loop and shown the
        // dialog, so act finds the dialog live; exec() then returns whatever result act ended it
        // with.
        QTimer::singleShot(0, &dialog, act);
        return dialog.exec();
    }
    // Answers the file chooser the dialog opens with text typed into its name field, or cancels.
    static void answerChooser(MXZHOFD& dialog, const QString& typed)
    {
        // Polling is needed because the click that opens the chooser does not return until the
        // chooser closes; the timer keeps checking every 20 ms from inside that nested loop, and
        // being parented to the dialog it goes with the dialog at the latest.
        auto* poll = new QTimer(&dialog);
        QObject::connect(poll, &QTimer::timeout, [poll, &dialog, typed] {
            auto* chooser = dialog.findChild<QFileDialog*>();
            // Until the chooser exists and is on screen there is nothing to answer, so this tick
            // just waits for the next.
            if (!chooser || !chooser->isVisible())
                return;
            // Stopped and scheduled for deletion before answering, so one poll answers exactly one
            // chooser and a later answerChooser call must arm its own.
            poll->deleteLater();
            poll->stop();
            // An empty string means cancel: rejecting through the QDialog base closes the chooser
            // with no selection.
            if (typed.isEmpty()) {
                static_cast<QDialog*>(chooser)->reject();
                return;
            }
            // Typing into the name field of Qt's widget-based chooser and accepting selects that
            // path as if the user had entered it.
            chooser->findChild<QLineEdit*>("fileNameEdit")->setText(typed);
            static_cast<QDialog*>(chooser)->accept();
        });
        poll->start(20);
    }
};

void TestMXZHOFD::builtAsStated()
{
    MXZHOFD dialog(nullptr);
    // Masking the window flags checks that both bits are set while letting other flags be present
    // too.
    QCOMPARE(dialog.size(), QSize(508, 276));
    QCOMPARE(dialog.windowFlags() & (Qt::FramelessWindowHint | Qt::ToolTip), Qt::FramelessWindowHint | Qt::ToolTip);
    // The version box must list these nine entries in this order and start on the first, the path
    // field must be read-only, and both getters must be empty before the dialog has run.
    auto* versions = dialog.findChild<QComboBox*>("cbMaxVersion");
    QStringList entries;
    for (int i = 0; i < versions->count(); ++i)
        entries << versions->itemText(i);
    QCOMPARE(entries, (QStringList{"Max 2010", "Max 2011", "Max 2012", "Max 2013", "Max 2014", "Max 2015",
                                   "Max 2016", "Max 2017", "Max 2018"}));
    QCOMPARE(versions->currentText(), QStringLiteral("Max 2010"));
    QVERIFY(dialog.findChild<QLineEdit*>("leFilePath")->isReadOnly());
    QVERIFY(dialog.maxFilePath().empty());
    QVERIFY(dialog.maxVersion().empty());

    // Submitted at once: accepted, the first version, no file.
    QCOMPARE(run(dialog, [&] { dialog.findChild<QPushButton*>("pbOK")->click(); }), int(QDialog::Accepted));
    QCOMPARE(dialog.maxVersion(), std::string("Max 2010"));
    QVERIFY(dialog.maxFilePath().empty());
}

void TestMXZHOFD::closeRejectsAndKeepsChoice()
{
    // One dialog is run three times, so what an earlier run stored is still visible during and
    // after the next.
    MXZHOFD dialog(nullptr);
    auto* versions = dialog.findChild<QComboBox*>("cbMaxVersion");
    QCOMPARE(run(dialog, [&] {
                 versions->setCurrentText("Max 2016");
                 dialog.findChild<QPushButton*>("pbOK")->click();
             }),
             int(QDialog::Accepted));
    // The second run picks another version but leaves by the close button, so the version accepted
    // in the first run must survive.
    QCOMPARE(run(dialog, [&] {
                 versions->setCurrentText("Max 2012");
                 dialog.findChild<QPushButton*>("pbClose")->click();
             }),
             int(QDialog::Rejected));
    // Closing stores nothing.
    QCOMPARE(dialog.maxVersion(), std::string("Max 2016"));
    // Escape also ends the dialog as a rejection.
    QCOMPARE(run(dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); }), int(QDialog::Rejected));
}

void TestMXZHOFD::cancelledChooserKeepsEarlierFile()
{
    // A real, empty file in a temporary folder, so the chooser has an existing path to accept.
    QTemporaryDir dir;
    const QString scene = dir.filePath("scene.max");
    QFile file(scene);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    MXZHOFD dialog(nullptr);
    auto* select = dialog.findChild<QPushButton*>("pbSelect");
    auto* shown = dialog.findChild<QLineEdit*>("leFilePath");
    // Each answerChooser is armed just before the click it answers, because the click blocks until
    // that chooser closes: the first chooser gets the scene path, the second is cancelled, then OK
    // accepts the dialog.
    run(dialog, [&] {
        answerChooser(dialog, scene);
        select->click();
        answerChooser(dialog, QString());
        select->click();
        dialog.findChild<QPushButton*>("pbOK")->click();
    });
    // The cancelled second choice leaves both the stored path and the shown text at the file
    // picked first.
    QCOMPARE(QString::fromStdString(dialog.maxFilePath()), scene);
    QCOMPARE(shown->text(), scene);
}

// With Qt's own translations beside the program's, the chooser's own words are Chinese too, and
// so are the sizes and dates of what it lists, whatever the system's locale.
void TestMXZHOFD::chooserSpeaksChinese()
{
    QTranslator qt;
    QVERIFY2(ClientStartup::loadQtTranslation(qt), "Qt's Chinese translations are not installed");
    QCoreApplication::installTranslator(&qt);
    // A six-byte file with a set modification time, so the chooser's size and date columns show
    // known values.
    QFile scene(QDir::home().filePath(QStringLiteral("scene.max")));
    QVERIFY(scene.open(QIODevice::WriteOnly));
    QCOMPARE(scene.write("6bytes"), 6);
    QVERIFY(scene.flush());
    QVERIFY(scene.setFileTime(QDateTime(QDate(2026, 12, 15), QTime(9, 8)), QFileDevice::FileModificationTime));
    scene.close();
    MXZHOFD dialog(nullptr);
    QStringList texts;
    // The select click blocks in the chooser, so the poll is started first; once it has read the
    // texts it rejects the chooser and then the dialog, which lets both the click and exec()
    // return.
    run(dialog, [&] {
        auto* poll = new QTimer(&dialog);
        QObject::connect(poll, &QTimer::timeout, [poll, &dialog, &texts] {
            auto* chooser = dialog.findChild<QFileDialog*>();
            auto* list = chooser ? chooser->findChild<QTreeView*>(QStringLiteral("treeView")) : nullptr;
            // Until it is shown and has listed the scene.
            if (!list || !chooser->isVisible() || list->model()->rowCount(list->rootIndex()) != 1)
                return;
            poll->stop();
            poll->deleteLater();
            texts << chooser->findChild<QLabel*>("lookInLabel")->text()
                  << chooser->findChild<QLabel*>("fileTypeLabel")->text()
                  << chooser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->text();
            // Columns 0 to 3 of the single row give the name, size, type and modification time as
            // the chooser shows them.
            for (int column = 0; column < 4; ++column)
                texts << list->model()->index(0, column, list->rootIndex()).data().toString();
            static_cast<QDialog*>(chooser)->reject();
            dialog.reject();
        });
        poll->start(20);
        dialog.findChild<QPushButton*>("pbSelect")->click();
    });
    // The translator is a local, so it is removed before the function ends and the application is
    // not left pointing at a destroyed object.
    QCoreApplication::removeTranslator(&qt);
    // In order: the look-in label, the file-type label, the Cancel button, then the row's name,
    // size, type and time.
    QCOMPARE(texts, (QStringList{"查找范围：", "文件类型：", "取消", "scene.max", "6 字节", "max 文件", "2026/12/15 上午9:08"}));
}

void TestMXZHOFD::drag_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QPoint>("moved");

    // A left-button drag moves the window by the cursor's total travel, (30, 20) from the press
    // point; a right-button drag must leave it where it was.
    QTest::newRow("left button") << Qt::LeftButton << QPoint(30, 20);
    QTest::newRow("right button") << Qt::RightButton << QPoint(0, 0);
}

void TestMXZHOFD::drag()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(QPoint, moved);

    MXZHOFD dialog(nullptr);
    dialog.move(100, 100);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, testwaits::kHangCapMs));
    // Taken after the window is exposed, so only movement caused by the drag is measured.
    const QPoint start = dialog.pos();
    const QPoint at(200, 20);
    // Where the cursor is on the screen, whatever the window did meanwhile.
    const QPoint origin = dialog.mapToGlobal(QPoint());
    // Each event gets its global point from the fixed origin but its local point from the window's
    // current place, as a real cursor would once the window follows it; a move event carries no
    // button of its own in Qt, only the held buttons.
    const auto send = [&](QEvent::Type type, const QPoint& offset, Qt::MouseButtons buttons) {
        const QPoint global = origin + offset;
        QMouseEvent event(type, dialog.mapFromGlobal(global), global, type == QEvent::MouseMove ? Qt::NoButton : button,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &event);
    };
    // Press at (200, 20), move by (10, 5) then (30, 20), release with nothing held: with the left
    // button the window should end 30 right and 20 down of start.
    send(QEvent::MouseButtonPress, at, button);
    send(QEvent::MouseMove, at + QPoint(10, 5), button);
    send(QEvent::MouseMove, at + QPoint(30, 20), button);
    send(QEvent::MouseButtonRelease, at + QPoint(30, 20), Qt::NoButton);
    QCOMPARE(dialog.pos() - start, moved);
    // After the release, moving does nothing.
    send(QEvent::MouseMove, at + QPoint(60, 60), Qt::NoButton);
    QCOMPARE(dialog.pos() - start, moved);
}

QTEST_MAIN(TestMXZHOFD)
#include "tst_MXZHOFD.moc"
