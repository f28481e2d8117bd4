// Saves pictures of the shared pop-ups for a look by eye: the task-action pop-up, the
// customer-service panel, the e-mail prompt with its hint, the ticker and the upgrade page.
// They go to $CORVANE_SCREENSHOT_DIR, else to screenshots/ in the build folder.
#include "CustomMenuWgt.h"
#include "CustomerWgt.h"
#include "EmailInputWgt.h"
#include "LabelExWgt.h"
#include "TestWaits.h"
#include "ToolButtonEx.h"
#include "modelUpdateWgt.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// Each slot builds one widget, shows it and passes it to save, which writes one PNG named after
// the case into folder_. initTestCase must run first, since save joins folder_ into every path.
class tst_Screenshots : public QObject
{
    Q_OBJECT

private:
    // The output folder, chosen and created in initTestCase.
    QString folder_;

    // Saves the widget's picture and checks that it shows more than one flat colour.
    void save(QWidget* widget, const QString& name)
    {
        // Runs the event loop for 50 ms so the shown widget can lay out and paint before it is
        // grabbed.
        QTest::qWait(50);
        const QImage image = widget->grab().toImage();
        QVERIFY(!image.isNull());
        QSet<QRgb> colours;
        // Samples every third pixel in both directions. More than three distinct sampled colours
        // are required, and the name is the failure message. A failed QVERIFY here returns from
        // save only, but the failure is still recorded against the calling test.
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3)
                colours.insert(image.pixel(x, y));
        QVERIFY2(colours.size() > 3, qPrintable(name));
        // The image format comes from the ".png" suffix.
        QVERIFY(image.save(folder_ + "/" + name + ".png"));
    }

private slots:
    void initTestCase()
    {
        // The environment variable wins when it is set. The default joins the CORVANE_BINARY_DIR
        // literal and "/screenshots" at compile time.
        folder_ = qEnvironmentVariable("CORVANE_SCREENSHOT_DIR", QStringLiteral(CORVANE_BINARY_DIR "/screenshots"));
        // mkpath also succeeds when the folder already exists.
        QVERIFY(QDir().mkpath(folder_));
    }

    void popupMenuOfEachMode_data()
    {
        QTest::addColumn<int>("mode");
        // Five rows, modes 0 to 4, each row named by its number.
        for (int mode = 0; mode <= 4; ++mode)
            QTest::newRow(qPrintable(QString::number(mode))) << mode;
    }
    void popupMenuOfEachMode()
    {
        QFETCH(int, mode);
        CustomMenuWgt menu;
        menu.setMenuMode(mode);
        menu.show();
        save(&menu, QString("popup-menu-mode%1").arg(mode));
    }

    void actionButton()
    {
        QWidget row;
        row.setStyleSheet("background:#ffffff;");
        row.resize(240, 60);
        auto* button = new ToolButtonEx(&row);
        button->setGeometry(20, 15, 96, 30);
        // The first button takes text, colour and icon together through a ButtonStyle. The second
        // is given only text and a style sheet built from one colour.
        ButtonStyle style;
        style.text = "下载";
        style.color = QColor(17, 194, 109);
        style.iconPath = ":/res/cloud_download.png";
        button->setTextAndIcon(style);
        auto* plain = new ToolButtonEx(&row);
        plain->setGeometry(130, 15, 96, 30);
        plain->setButtonText("更改");
        plain->buildStyleSheet(QColor(62, 142, 247));
        row.show();
        save(&row, "action-buttons");
    }

    void customerPanel()
    {
        CustomerWgt panel;
        panel.resize(230, 420);
        panel.show();
        save(&panel, "customer-panel");
    }

    void emailPrompt()
    {
        EmailInputWgt prompt;
        prompt.show();
        // The text has no "@". Committing it should leave the prompt in its refused state with the
        // hint showing, and that is what is saved.
        prompt.findChild<QLineEdit*>("txtEmail")->setText("someone.example.test");
        prompt.findChild<QPushButton*>("btnCommit")->click();
        save(&prompt, "email-prompt-refused");
    }

    void ticker()
    {
        LabelExWgt ticker;
        ticker.setStyleSheet("background:#ffffff;");
        ticker.resize(400, 30);
        ticker.addLinkUrl("https://www.example.test/");
        ticker.addTitle("新版本客户端已发布，欢迎体验");
        ticker.show();
        // Calls the timer slot directly rather than waiting for a timer, then waits until the
        // ticker's animations stop, or until kHangCapMs runs out.
        ticker.slotTomeOut();
        QTRY_VERIFY_WITH_TIMEOUT(testwaits::animationsStopped(&ticker), testwaits::kHangCapMs);
        save(&ticker, "ticker");
    }

    void upgradePage()
    {
        modelUpdateWgt page;
        page.show();
        save(&page, "upgrade-page");
    }
};

QTEST_MAIN(tst_Screenshots)
#include "tst_screenshots.moc"
