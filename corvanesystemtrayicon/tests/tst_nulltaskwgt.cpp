/*
 * Tests the widget shown when there are no tasks. It checks the widget's default size, picture and
 * texts, and the pixel colours of its texts. It checks how fitWidth sets the message and pins its
 * width, but only in mode 2, and how setLinkUrl accepts or rejects a link address. Children are
 * found by object name, and screenshots go through the shots helpers. Each test builds its own
 * widget, so no state carries between rows.
 */
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include "NullTaskWgt.h"
#include "TestWaits.h"
#include "WidgetShots.h"

namespace {

// Finds a child label by object name. The assert stops the test at the lookup when the form has no
// such name, instead of failing later on a null pointer.
QLabel* label(NullTaskWgt& placeholder, const char* name)
{
    auto* l = placeholder.findChild<QLabel*>(name);
    Q_ASSERT(l);
    return l;
}

// The address behind the link, as the label's rich text gives it.
QString linkTarget(NullTaskWgt& placeholder)
{
    // Parsing the label's HTML through QTextDocument reads the href the way Qt's rich text does,
    // so escaped characters such as & or quotes come back unescaped.
    QTextDocument doc;
    doc.setHtml(label(placeholder, "labYiYuan")->text());
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isAnchor())
                return it.fragment().charFormat().anchorHref();
        }
    }
    // An empty string when no anchor exists, which makes linkAddress's check that the default
    // starts with "http" fail.
    return {};
}

} // namespace

class TestNullTaskWgt : public QObject
{
    Q_OBJECT

private slots:
    void freshPlaceholder();
    void fitWidth_data();
    void fitWidth();
    void linkAddress_data();
    void linkAddress();
};

void TestNullTaskWgt::freshPlaceholder()
{
    NullTaskWgt placeholder;
    placeholder.show();
    // Sizes and the pixmap are read only after the window is exposed, with the wait capped at
    // kHangCapMs.
    QVERIFY(QTest::qWaitForWindowExposed(&placeholder, testwaits::kHangCapMs));
    QCOMPARE(placeholder.size(), QSize(778, 585));
    QLabel* picture = label(placeholder, "label");
    const QPixmap shown = picture->pixmap(Qt::ReturnByValue);
    QVERIFY(!shown.isNull());
    // The pixmap and its label have the same size, so the picture is drawn at its natural size.
    QCOMPARE(shown.size(), QSize(180, 159));
    QCOMPARE(picture->size(), QSize(180, 159));
    QCOMPARE(label(placeholder, "label_2")->text(), QString("空空如也"));
    QCOMPARE(label(placeholder, "labMessage")->text(), QString("快去3DMax中把任务交给我们渲染吧.."));
    // The link label starts hidden. Only fitWidth in mode 2 shows it.
    QVERIFY(!label(placeholder, "labYiYuan")->isVisible());
    QVERIFY(label(placeholder, "label_2")->isVisible());

    const QImage img = shots::image(&placeholder);
    shots::save(&placeholder, "null_task");
    // "空空如也" is drawn in its dark grey, the hint under it in the lighter one.
    QVERIFY(shots::count(img, QColor(0x37, 0x47, 0x4f), label(placeholder, "label_2")->geometry()
                                                            .translated(label(placeholder, "label_2")
                                                                            ->parentWidget()
                                                                            ->mapTo(&placeholder, QPoint())),
                         20)
            > 30);
    // The lighter grey is counted with an empty rectangle instead of a label's geometry, and with
    // the same 20 and 30 as above.
    QVERIFY(shots::count(img, QColor(0x76, 0x83, 0x8f), {}, 20) > 30);
}

void TestNullTaskWgt::fitWidth_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("fitted");

    // A mode of -1 means setMode is never called. Only mode 2 should show the link and pin the
    // message width.
    QTest::newRow("mode never set") << -1 << false;
    QTest::newRow("mode 0") << 0 << false;
    QTest::newRow("mode 1") << 1 << false;
    QTest::newRow("walkthrough mode") << 2 << true;
}

void TestNullTaskWgt::fitWidth()
{
    QFETCH(int, mode);
    QFETCH(bool, fitted);

    NullTaskWgt placeholder;
    // The widget is resized before it is shown, so 740 is checked against an 800-wide widget
    // rather than the default 778.
    placeholder.resize(800, 585);
    placeholder.show();
    QVERIFY(QTest::qWaitForWindowExposed(&placeholder, testwaits::kHangCapMs));
    if (mode != -1)
        placeholder.setMode(mode);
    QLabel* message = label(placeholder, "labMessage");
    // Taken before fitWidth, so rows that do not fit can show that the maximum size is unchanged.
    const QSize maxBefore = message->maximumSize();
    const QString text = "还没有穹栖任务，提交一个模型转换任务后，它会出现在这里，并与已完成列表同步更新";
    placeholder.fitWidth(text);
    // Lets the layout apply the new minimum and maximum width before width() and y() are read.
    QCoreApplication::processEvents();

    QCOMPARE(message->text(), text);
    QCOMPARE(label(placeholder, "labYiYuan")->isVisible(), fitted);
    if (fitted) {
        QCOMPARE(message->minimumWidth(), 740);
        QCOMPARE(message->maximumWidth(), 740);
        QVERIFY(message->wordWrap());
        QCOMPARE(message->width(), 740);
        // The link is laid out below the wrapped message.
        QVERIFY(label(placeholder, "labYiYuan")->y() > message->y());
        shots::save(&placeholder, "null_task_walkthrough");
    } else {
        QCOMPARE(message->maximumSize(), maxBefore);
    }

    // A later change of mode neither restores the width nor hides the link.
    placeholder.setMode(0);
    // For rows that never fitted, this also shows that fitWidth in mode 0 leaves the link hidden.
    placeholder.fitWidth("x");
    QCOMPARE(label(placeholder, "labYiYuan")->isVisible(), fitted);
}

void TestNullTaskWgt::linkAddress_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("accepted");

    // Only http and https addresses with a host are accepted. Other schemes, a missing host and an
    // empty string are rejected.
    QTest::newRow("https") << "https://walkthrough.example.com/" << true;
    // The & and quotes in the query check that the address survives being placed in the label's
    // HTML and read back.
    QTest::newRow("http with query") << "http://walkthrough.example.com/a?b=1&c=\"2\"" << true;
    QTest::newRow("script") << "javascript:alert(1)" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("no host") << "http://" << false;
    QTest::newRow("empty") << "" << false;
}

void TestNullTaskWgt::linkAddress()
{
    QFETCH(QString, url);
    QFETCH(bool, accepted);

    NullTaskWgt placeholder;
    // The default target is recorded first, because a rejected address must leave it exactly as it
    // was.
    const QString before = linkTarget(placeholder);
    QVERIFY(before.startsWith("http"));
    QCOMPARE(placeholder.setLinkUrl(QUrl(url)), accepted);
    if (accepted) {
        // Compared as QUrl, so spellings that are equal as URLs match after the HTML round trip.
        QCOMPARE(QUrl(linkTarget(placeholder)), QUrl(url));
        // Changing the target keeps the link's visible text.
        QVERIFY(label(placeholder, "labYiYuan")->text().contains("了解穹栖详情"));
    } else {
        QCOMPARE(linkTarget(placeholder), before);
    }
}

// QTEST_MAIN creates the application object the widgets need. The moc include supplies the
// meta-object code for a Q_OBJECT class defined in a .cpp file.
QTEST_MAIN(TestNullTaskWgt)
#include "tst_nulltaskwgt.moc"
