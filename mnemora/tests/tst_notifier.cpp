/*
 * Checks that GuiDbErrorNotifier, when show is called from another thread, puts up a message box
 * owned by the GUI thread. The box must have the caption as its title, the text as its body and
 * only an OK button, and clicking OK must delete it.
 */
#include "DbErrorNotifier.h"
#include "TestWaits.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <thread>

using testwaits::kHangCapMs;

class TestNotifier final : public QObject
{
    Q_OBJECT

private slots:
    void boxIsShownOnTheGuiThread();
};

void TestNotifier::boxIsShownOnTheGuiThread()
{
    GuiDbErrorNotifier notifier;
    // Called from a thread of its own, as the database worker calls it.
    std::thread worker([&] { notifier.show(QStringLiteral("insert exec"), QStringLiteral("UNIQUE constraint failed")); });
    worker.join();

    QMessageBox* box = nullptr;
    // Polls the top-level widgets until a visible QMessageBox appears or kHangCapMs passes.
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if ((box = qobject_cast<QMessageBox*>(w)) && box->isVisible())
                return true;
        return false;
    }(), kHangCapMs);
    QCOMPARE(box->thread(), QApplication::instance()->thread());
    QCOMPARE(box->windowTitle(), QStringLiteral("insert exec"));
    QCOMPARE(box->text(), QStringLiteral("UNIQUE constraint failed"));
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    // The QPointer turns null once the box is deleted, which is what the last wait checks after OK
    // is clicked.
    QPointer<QMessageBox> guard(box);
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kHangCapMs);
}

QTEST_MAIN(TestNotifier)
#include "tst_notifier.moc"
