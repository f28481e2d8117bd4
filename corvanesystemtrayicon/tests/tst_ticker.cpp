// The header ticker: titles in turn, its width, and which clicks open a link.
#include "DesktopShell.h"
#include "LabelExWgt.h"
#include "TestWaits.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

namespace {

// Presses and releases the left button at the widget's centre, which the ticker takes as a click
// on its current title.
void clickOn(QWidget* widget)
{
    QTest::mousePress(widget, Qt::LeftButton);
    QTest::mouseRelease(widget, Qt::LeftButton);
}

// Sends a bare event of the given type, such as Enter or Leave, straight to the widget without
// moving the real pointer.
void sendPlain(QWidget* widget, QEvent::Type type)
{
    QEvent event(type);
    QApplication::sendEvent(widget, &event);
}

} // namespace

class tst_Ticker : public QObject
{
    Q_OBJECT

private slots:
    // Each test gets a fresh fake shell installed as the current one, so every link the ticker
    // asks to open is recorded in shell_.requests; cleanup unsets it again.
    void init() { DesktopShell::setCurrent(&shell_); shell_ = FakeDesktopShell(); }
    void cleanup() { DesktopShell::setCurrent(nullptr); }

    void idleNoticeUntilFilled()
    {
        QWidget header;
        auto* ticker = new LabelExWgt(&header);
        ticker->resize(300, 24);
        header.show();
        QCOMPARE(ticker->currentText(), QString::fromUtf8(LabelExWgt::kIdleNotice));
        const int width = ticker->width();
        // A rotation tick with no titles keeps both the idle notice and the width, and a click
        // then opens nothing.
        ticker->slotTomeOut();
        QCOMPARE(ticker->currentText(), QString::fromUtf8(LabelExWgt::kIdleNotice));
        QCOMPARE(ticker->width(), width);
        clickOn(ticker);
        QVERIFY(shell_.requests.isEmpty());
    }

    void titlesInTurn()
    {
        LabelExWgt ticker;
        ticker.show();
        const QStringList titles = {"一二三四五六七八九十", "短", "第三条"};
        for (const QString& title : titles) {
            // Each title gets its link added just before it, numbered by the title's position in
            // the list.
            ticker.addLinkUrl("https://www.example.test/" + QString::number(titles.indexOf(title)));
            ticker.addTitle(title);
        }
        QStringList shown;
        QList<int> widths;
        // Four ticks over three titles wrap back to the first. The widths follow 13 px a character
        // plus 25: 13×10+25 = 155, 13×1+25 = 38 and 13×3+25 = 64.
        for (int i = 0; i < 4; ++i) {
            ticker.slotTomeOut();
            shown << ticker.currentText();
            widths << ticker.width();
        }
        QCOMPARE(shown, (QStringList{titles[0], titles[1], titles[2], titles[0]}));
        QCOMPARE(widths, (QList<int>{155, 38, 64, 155}));

        // A shorter list starts again at its first title when the old position is past its end.
        ticker.slotTomeOut();
        ticker.slotTomeOut(); // on the third title
        // clear drops both titles and links. At the next tick the old position lies past the end
        // of the one-title list, so the new title is shown, and its link is the one a click opens.
        ticker.clear();
        ticker.addLinkUrl("https://www.example.test/new");
        ticker.addTitle("新的");
        ticker.slotTomeOut();
        QCOMPARE(ticker.currentText(), QString("新的"));
        clickOn(&ticker);
        // The fake records each opened link with a "url " prefix.
        QCOMPARE(shell_.requests, QStringList{"url https://www.example.test/new"});
    }

    void timerShowsTheNextTitle()
    {
        QElapsedTimer clock;
        clock.start();
        LabelExWgt ticker;
        ticker.addLinkUrl(QString());
        ticker.addTitle("只有一条");
        // The rotation runs on its own every 10 s.
        QTRY_COMPARE_WITH_TIMEOUT(ticker.currentText(), QString("只有一条"), testwaits::kHangCapMs);
        // Before any tick the text is not yet the title, so the retry loop succeeds only once the
        // rotation timer has fired. That must happen no earlier than testwaits::earliest(9000)
        // allows.
        QVERIFY2(clock.elapsed() >= testwaits::earliest(9000), qPrintable(QString::number(clock.elapsed())));
    }

    void clicks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("dragFirst");
        QTest::addColumn<QStringList>("opened");
        // A web link opens on a click. An empty link, a file URL, and the first click after
        // cancelClick open nothing.
        QTest::newRow("click") << "https://www.example.test/n?id=1" << false << QStringList{"url https://www.example.test/n?id=1"};
        QTest::newRow("release after a drag") << "https://www.example.test/n" << true << QStringList();
        QTest::newRow("empty link") << "" << false << QStringList();
        QTest::newRow("not a web link") << "file:///etc/passwd" << false << QStringList();
    }
    void clicks()
    {
        QFETCH(QString, link);
        QFETCH(bool, dragFirst);
        QFETCH(QStringList, opened);
        LabelExWgt ticker;
        ticker.show();
        ticker.addLinkUrl(link);
        ticker.addTitle("公告");
        ticker.slotTomeOut();
        // Like a drag, cancelClick disarms the ticker, so the next release opens nothing.
        if (dragFirst)
            ticker.cancelClick();
        clickOn(&ticker);
        QCOMPARE(shell_.requests, opened);
        if (dragFirst) {
            // The release that ended the drag armed the ticker again.
            clickOn(&ticker);
            QCOMPARE(shell_.requests, QStringList{"url " + link});
        }
    }

    void hoverDuringASlide()
    {
        LabelExWgt ticker;
        ticker.resize(200, 24);
        ticker.show();
        ticker.addLinkUrl(QString());
        ticker.addTitle("第一条");
        // The tick starts a slide, so the outgoing and the incoming label are both children for a
        // while.
        ticker.slotTomeOut();
        const QList<QLabel*> labels = ticker.findChildren<QLabel*>();
        QCOMPARE(labels.size(), 2);
        QVERIFY(labels[0]->isVisible()); // the outgoing text slides out
        sendPlain(&ticker, QEvent::Enter);
        // Entering hides the outgoing label at once and gives the incoming one the hover colour;
        // leaving gives it the normal colour again.
        QVERIFY(!labels[0]->isVisible());
        QVERIFY(labels[1]->styleSheet().contains("#3e8ef7"));
        sendPlain(&ticker, QEvent::Leave);
        QVERIFY(labels[1]->styleSheet().contains("#37474f"));
    }

    // In a header row with less room than a title asks for, the ticker takes what is left beside
    // its neighbour and cuts the title short; the whole title is its tool tip.
    void longTitleCutShortInANarrowRow()
    {
        QWidget row;
        auto* layout = new QHBoxLayout(&row);
        auto* ticker = new LabelExWgt(&row);
        auto* logo = new QLabel(&row);
        logo->setFixedSize(115, 30);
        layout->addWidget(ticker);
        layout->addStretch();
        layout->addWidget(logo);
        row.resize(400, 42);
        row.show();
        const QString title = QStringLiteral("【公告】12月20日凌晨2:00-4:00系统维护升级，期间暂停任务提交");
        ticker->addLinkUrl(QString());
        ticker->addTitle(title);
        ticker->slotTomeOut();
        // The layout settles later, so the ticker's right edge is polled until it lies left of the
        // logo's.
        QTRY_VERIFY_WITH_TIMEOUT(ticker->geometry().right() < logo->geometry().left(), testwaits::kHangCapMs);
        QCOMPARE(ticker->currentText(), title);
        QTRY_VERIFY_WITH_TIMEOUT(!ticker->findChildren<QLabel*>().isEmpty(), testwaits::kHangCapMs);
        QLabel* line = nullptr;
        // The cut line is the visible label whose text differs from the title and ends in an
        // ellipsis (U+2026).
        for (QLabel* label : ticker->findChildren<QLabel*>())
            if (label->isVisible() && label->text() != title && label->text().endsWith(QChar(0x2026)))
                line = label;
        QVERIFY(line);
        QCOMPARE(line->toolTip(), title);
        // The cut text must fit within the ticker's width minus 9 px.
        QVERIFY(line->fontMetrics().horizontalAdvance(line->text()) <= ticker->width() - 9);

        // With the room, the title shows whole at 13 px a character and 25 more.
        row.resize(900, 42);
        QTRY_COMPARE_WITH_TIMEOUT(ticker->width(), 13 * title.size() + 25, testwaits::kHangCapMs);
        // Once the row is widened, the line either shows the whole title or is no longer visible.
        QTRY_VERIFY_WITH_TIMEOUT(line->text() == title || !line->isVisible(), testwaits::kHangCapMs);
    }

    // The main window fills the ticker while it is still hidden: the titles slide all the same,
    // without a word from the animations, and the new one comes to rest in place.
    void slidesBeforeItIsEverShown()
    {
        // The list is static so that the capture-less lambda below can append to it; it is cleared
        // first in case the slot runs again.
        static QStringList complaints;
        complaints.clear();
        // Collects every message except debug output while the hidden ticker animates; the
        // previous handler is put back before the comparison.
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type != QtDebugMsg)
                complaints << text;
        });
        LabelExWgt ticker;
        ticker.resize(300, 24);
        ticker.addLinkUrl(QString());
        ticker.addTitle(QStringLiteral("双十二充值狂欢"));
        ticker.slotTomeOut();
        // Checks once and only then polls, so a slide that has already finished passes without
        // waiting.
        QVERIFY(testwaits::animationsStopped(&ticker) || QTest::qWaitFor([&] { return testwaits::animationsStopped(&ticker); },
                                                                          testwaits::kHangCapMs));
        qInstallMessageHandler(previous);
        QCOMPARE(complaints, QStringList());
        QLabel* shown = nullptr;
        for (QLabel* label : ticker.findChildren<QLabel*>())
            if (label->text() == QStringLiteral("双十二充值狂欢") && label->pos() == QPoint(9, 0))
                shown = label;
        QVERIFY(shown);
        QCOMPARE(shown->size(), ticker.size());
    }

private:
    FakeDesktopShell shell_;
};

QTEST_MAIN(tst_Ticker)
#include "tst_ticker.moc"
