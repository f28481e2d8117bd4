// The frameless pop-ups: the system shadow cleared once per class, the customer-service panel,
// the notification picture window and the small notices.
#include "AutoMessageWgt.h"
#include "CustomMenuWgt.h"
#include "CustomerWgt.h"
#include "DesktopShell.h"
#include "FinishedTaskNotifyWgt.h"
#include "NotifyPicWgt.h"
#include "ServiceUrl.h"
#include "TestWaits.h"
#include "WindowClassShadow.h"
#include "modelUpdateWgt.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>

namespace {

// Encodes a solid-colour image as PNG in memory, giving a real picture body that the window can
// decode.
QByteArray pngBytes(const QSize& size, const QColor& colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Sends only a left-button press, straight to the widget, at a widget-local point that may lie
// outside the widget's rectangle; no release follows.
void pressAt(QWidget* widget, const QPoint& pos)
{
    QMouseEvent press(QEvent::MouseButtonPress, pos, widget->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

} // namespace

class tst_Popups : public QObject
{
    Q_OBJECT

private slots:
    // The fake is made current, then overwritten with a fresh value, which drops any requests left
    // by the previous test; being a member, it outlives every pop-up made in the test.
    void init() { DesktopShell::setCurrent(&shell_); shell_ = FakeDesktopShell(); }
    // Unset so that nothing goes on calling into the fake once the tests are done.
    void cleanup() { DesktopShell::setCurrent(nullptr); }

    // First, before any pop-up of this process has a native window.
    void systemShadowClearedOncePerClass()
    {
        // The fake records the window of each class whose shadow it was asked to clear.
        FakeWindowClassShadow shadow;
        WindowClassShadow::setCurrent(&shadow);
        {
            CustomerWgt panelA;
            CustomerWgt panelB;
            CustomMenuWgt menu;
            AutoMessageWgt message;
            panelA.show();
            panelB.show();
            menu.show();
            message.show();
            // Four pop-ups are shown but only three windows are recorded, because the second
            // CustomerWgt shares the first one's class.
            QCOMPARE(shadow.windows.size(), 3);
            QVERIFY(shadow.windows.contains(panelA.internalWinId()));
            QVERIFY(!shadow.windows.contains(panelB.internalWinId()));
        }
        // Even after both panels are gone, a new panel adds nothing, so the once-per-class record
        // outlives the instances.
        CustomerWgt later;
        later.show();
        QCOMPARE(shadow.windows.size(), 3);
        // Unset so that later tests do not record into this local fake after it is destroyed.
        WindowClassShadow::setCurrent(nullptr);
    }

    void customerPanelSlidesInEachTime()
    {
        CustomerWgt panel;
        panel.show();
        QWidget* inner = panel.findChild<QWidget*>("widget");
        QVERIFY(inner);
        QCOMPARE(panel.width(), 230);
        for (int round = 0; round < 2; ++round) {
            // slideIn puts the inner widget one panel width to the right, at x 230, and an
            // animation brings it back to 0; the second round checks that it starts from 230
            // again.
            panel.slideIn();
            QCOMPARE(inner->pos(), QPoint(230, 0));
            QTRY_COMPARE_WITH_TIMEOUT(inner->pos(), QPoint(0, 0), testwaits::kHangCapMs);
        }
    }

    void customerPanelOpensTheChatAndStaysOpen()
    {
        CustomerWgt panel;
        panel.show();
        // The click sends one request through the shell; the request string has a four-character
        // prefix (as in "url " of pictureClicks), so mid(4) leaves the address.
        panel.findChild<QToolButton*>("tbtnCustomer")->click();
        QCOMPARE(shell_.requests.size(), 1);
        const QUrl chat(shell_.requests.first().mid(4));
        QCOMPARE(chat.scheme(), QString("https"));
        QCOMPARE(QUrlQuery(chat).queryItemValue("_type"), QString("wpa"));
        QCOMPARE(QUrlQuery(chat).queryItemValue("qidian"), QString("true"));
        // Asking for the chat does not close the panel.
        QVERIFY(panel.isVisible());
    }

    void customerPanelShowsTheNumberFromTheSettings()
    {
        // The number is written before the panel is built because the panel reads it in its
        // constructor; it is removed straight afterwards so that the value does not stay in the
        // user's settings.
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Brisol", "Corvane");
        store.setValue(ServiceUrl::kQQNumberKey, "12345<b>6");
        store.sync();
        CustomerWgt panel;
        store.remove(ServiceUrl::kQQNumberKey);
        const QString info = panel.findChild<QLabel*>("labInfo")->text();
        // The angle bracket in the stored number comes out escaped inside the bold markup, so the
        // setting cannot add markup of its own to the label.
        QVERIFY2(info.contains("QQ号码：<b>12345&lt;b&gt;6</b>"), qPrintable(info));
        QVERIFY(info.contains("早上9:30-晚上23:00"));
    }

    void pressOutsideClosesWithoutReplay()
    {
        CustomerWgt panel;
        // A press to the left of the panel closes it, and WA_NoMouseReplay keeps Qt from replaying
        // that press to whatever lies beneath.
        panel.resize(230, 500);
        panel.show();
        pressAt(&panel, QPoint(-20, 40));
        QVERIFY(!panel.isVisible());
        QVERIFY(panel.testAttribute(Qt::WA_NoMouseReplay));
    }

    void pictureShownAndKeptInTheCache()
    {
        // The pictures are fetched through the network access manager from files of their own.
        QTemporaryDir served;
        QVERIFY(served.isValid());
        // Writes a file whose file address the window then fetches.
        auto serve = [&](const QString& name, const QByteArray& bytes) {
            QFile file(served.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        };
        serve("first.png", pngBytes(QSize(40, 30), Qt::red));
        serve("junk.png", "<html>not a picture</html>");
        auto url = [&](const QString& name) { return QUrl::fromLocalFile(served.filePath(name)).toString(); };

        NotifyPicWgt window;
        window.show();
        QLabel* picture = window.findChild<QLabel*>("labPic");
        window.setPicture(url("first.png"), "https://www.example.test/first");
        // A fetch counts as finished once the window's network access manager is gone, which it
        // waits for rather than a fixed delay.
        QTRY_VERIFY_WITH_TIMEOUT(window.findChildren<QNetworkAccessManager*>().isEmpty(), testwaits::kHangCapMs);
        QCOMPARE(picture->pixmap(Qt::ReturnByValue).size(), QSize(40, 30));
        // The picture is saved under the cache location set by XDG_CACHE_HOME and not beside the
        // program.
        const QString file = NotifyPicWgt::pictureFile();
        QVERIFY2(file.startsWith(qEnvironmentVariable("XDG_CACHE_HOME")), qPrintable(file));
        QCOMPARE(QImage(file).size(), QSize(40, 30));
        QVERIFY(!QFile::exists(QCoreApplication::applicationDirPath() + "/msg.png"));

        // A body that does not decode keeps the picture on show and leaves the file alone.
        QFile::remove(file);
        // Replaced with an 8 x 8 image, so any overwrite by the next fetch would show in its size.
        QVERIFY(QImage(8, 8, QImage::Format_RGB32).save(file));
        window.setPicture(url("junk.png"), "https://www.example.test/second");
        QTRY_VERIFY_WITH_TIMEOUT(window.findChildren<QNetworkAccessManager*>().isEmpty(), testwaits::kHangCapMs);
        QCOMPARE(picture->pixmap(Qt::ReturnByValue).size(), QSize(40, 30));
        QCOMPARE(QImage(file).size(), QSize(8, 8));
        // The link is taken over even though the picture is not.
        QCOMPARE(window.link(), QString("https://www.example.test/second"));

        // A failed fetch changes nothing either.
        window.setPicture(url("missing.png"), "https://www.example.test/third");
        // For a missing file, both the picture on show and the saved file stay as they were.
        QTRY_VERIFY_WITH_TIMEOUT(window.findChildren<QNetworkAccessManager*>().isEmpty(), testwaits::kHangCapMs);
        QCOMPARE(picture->pixmap(Qt::ReturnByValue).size(), QSize(40, 30));
        QCOMPARE(QImage(file).size(), QSize(8, 8));
    }

    void pictureClicks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<bool>("staysOpen");
        // With no link, a click opens nothing and the window stays; a web link is opened through
        // the shell; a link of another scheme is not opened, yet the window still closes.
        QTest::newRow("no link yet") << "" << QStringList() << true;
        QTest::newRow("web link") << "https://www.example.test/x" << QStringList{"url https://www.example.test/x"} << false;
        QTest::newRow("not a web link") << "file:///etc/passwd" << QStringList() << false;
    }
    void pictureClicks()
    {
        QFETCH(QString, link);
        QFETCH(QStringList, opened);
        QFETCH(bool, staysOpen);
        NotifyPicWgt window;
        window.show();
        // The picture address points at a port that will not answer, so only the link decides what
        // the click does.
        if (!link.isEmpty())
            window.setPicture("http://127.0.0.1:1/none.png", link);
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        QCOMPARE(shell_.requests, opened);
        QCOMPARE(window.isVisible(), staysOpen);
    }

    void messageStripClosesItself()
    {
        // Started before the strip starts its timer: it reads late, never early.
        QElapsedTimer clock;
        clock.start();
        AutoMessageWgt message;
        // The strip has a fixed size of 300 x 56 and stays above other windows.
        QCOMPARE(message.size(), QSize(300, 56));
        QVERIFY(message.windowFlags() & Qt::WindowStaysOnTopHint);
        const QTimer& closing = message.closeTimer();
        // The closing timer is already running from the constructor: single-shot, at 3000 ms.
        QVERIFY(closing.isActive());
        QVERIFY(closing.isSingleShot());
        QCOMPARE(closing.interval(), 3000);
        message.show();
        QTRY_VERIFY_WITH_TIMEOUT(!message.isVisible(), testwaits::kHangCapMs);
        // The time the strip took to close must be at least earliest(3000), the lower bound that
        // testwaits allows for a 3000 ms timer.
        QVERIFY2(clock.elapsed() >= testwaits::earliest(3000), qPrintable(QString::number(clock.elapsed())));
    }

    void noticePaintsOnlyItsKinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QPoint>("probe");
        QTest::addColumn<QColor>("fill"); // invalid: nothing drawn
        // Kind 0 and unknown kinds paint nothing, so the probe pixel stays fully transparent; kind
        // 1 paints at the left edge and kind 2 at the top middle.
        QTest::newRow("nothing") << 0 << QPoint(2, 40) << QColor();
        QTest::newRow("low balance") << 1 << QPoint(3, 40) << QColor("#BD362F");
        QTest::newRow("task finished") << 2 << QPoint(150, 5) << QColor("#4AFFF0");
        QTest::newRow("unknown kind") << 9 << QPoint(150, 5) << QColor();
    }
    void noticePaintsOnlyItsKinds()
    {
        QFETCH(int, kind);
        QFETCH(QPoint, probe);
        QFETCH(QColor, fill);
        FinishedTaskNotifyWgt notice;
        // The notice has a fixed size of 320 x 60 before any kind is set.
        QCOMPARE(notice.size(), QSize(320, 60));
        notice.setNoticeKind(kind);
        // grab renders the notice without showing it.
        const QImage image = notice.grab().toImage();
        const QColor pixel = image.pixelColor(probe);
        if (!fill.isValid()) {
            QCOMPARE(pixel.alpha(), 0);
            return;
        }
        // Each channel must be within 30 of the expected colour, which leaves room for
        // anti-aliasing and blending.
        QVERIFY2(qAbs(pixel.red() - fill.red()) < 30 && qAbs(pixel.green() - fill.green()) < 30
                     && qAbs(pixel.blue() - fill.blue()) < 30,
                 qPrintable(pixel.name()));
    }

    void upgradePage()
    {
        // The page carries its object name, a picture in its first label and a fixed text in the
        // second.
        modelUpdateWgt page;
        QCOMPARE(page.objectName(), QString("modelUpdateWgt"));
        QVERIFY(!page.findChild<QLabel*>("label")->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(page.findChild<QLabel*>("label_2")->text(), QString("功能升级中，敬请期待..."));
    }

private:
    FakeDesktopShell shell_;
};

QTEST_MAIN(tst_Popups)
#include "tst_popups.moc"
