// The lottery page's web view: a right click on the page, on a link or on a picture brings up
// the page's context menu, with only the entries that do something in this view. Nothing there
// opens a window the view cannot show (the page's source, a link in a new window or tab) or
// saves to disk, which the view does not take.

#include "PrizeWebView.h"
#include "TestWaits.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QtTest>

namespace {

// A link, a picture and a line of text, each where the test clicks.
const char* const kPage =
    "<html><body style='margin:0'>"
    "<a href='http://127.0.0.1:1/activity' style='position:absolute;left:20px;top:20px;width:120px;height:30px;"
    "display:block'>活动</a>"
    "<img src='data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/"
    "pLvAAAAAElFTkSuQmCC' style='position:absolute;left:20px;top:80px;width:60px;height:60px'>"
    "<p style='position:absolute;left:20px;top:160px'>柯梵</p>"
    "</body></html>";

// The entries of menu as the page's actions they are ("Back", "Reload", ...); an entry that is
// none of them by its text.
QStringList entries(const QMenu& menu, QWebEnginePage& page)
{
    const QMetaEnum names = QMetaEnum::fromType<QWebEnginePage::WebAction>();
    QStringList found;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        QString name = QStringLiteral("other: ") + action->text();
        for (int i = 0; i < names.keyCount(); ++i) {
            const auto web = QWebEnginePage::WebAction(names.value(i));
            if (web >= 0 && web < QWebEnginePage::WebActionCount && page.action(web) == action)
                name = QString::fromLatin1(names.key(i));
        }
        found << name;
    }
    return found;
}

} // namespace

class tst_PrizeWebView final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void contextMenu_data();
    void contextMenu();

private:
    PrizeWebView m_view;
};

void tst_PrizeWebView::initTestCase()
{
    m_view.resize(400, 300);
    m_view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_view));
    QSignalSpy loaded(m_view.page(), &QWebEnginePage::loadFinished);
    m_view.setHtml(QString::fromUtf8(kPage));
    QVERIFY(loaded.wait(testwaits::kHangCapMs));
    QVERIFY(loaded.first().first().toBool());
}

void tst_PrizeWebView::contextMenu_data()
{
    QTest::addColumn<QPoint>("where");
    QTest::addColumn<QStringList>("offered");

    QTest::newRow("the page") << QPoint(300, 250) << QStringList{"Back", "Forward", "Reload"};
    QTest::newRow("a link") << QPoint(60, 35) << QStringList{"Back", "Forward", "Reload", "CopyLinkToClipboard"};
    QTest::newRow("a picture") << QPoint(50, 110)
                               << QStringList{"Back", "Forward", "Reload", "CopyImageToClipboard", "CopyImageUrlToClipboard"};
}

void tst_PrizeWebView::contextMenu()
{
    QFETCH(QPoint, where);
    QFETCH(QStringList, offered);

    QWidget* surface = m_view.focusProxy();
    QVERIFY(surface);
    QTest::mouseClick(surface, Qt::RightButton, Qt::NoModifier, where);
    QVERIFY(QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); },
                            testwaits::kHangCapMs));
    QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    const QStringList seen = entries(*menu, *m_view.page());
    menu->close();
    QVERIFY(QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, testwaits::kHangCapMs));
    QCOMPARE(seen, offered);
}

int main(int argc, char** argv)
{
    // The page's renderer runs without the sandbox, which refuses to start as root.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_PrizeWebView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_PrizeWebView.moc"
