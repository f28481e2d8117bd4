// How see-through windows are set up with and without a desktop that composes them: translucent
// where it does; elsewhere cut to their panel, which they follow as it moves, with the inner ring
// of the panel's shadow kept. The X server's own answer is checked by the screen review, which
// runs on a virtual X server of its own.
#include "WindowCompositing.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QTest>
#include <QWidget>

class tst_WindowCompositing final : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { WindowCompositing::setCurrent(nullptr); }

    void offscreenComposes()
    {
        QVERIFY(LinuxWindowCompositing().seeThrough());
        QVERIFY(WindowCompositing::current().seeThrough());
    }

    void translucentWhereTheDesktopComposes()
    {
        FakeWindowCompositing desktop;
        WindowCompositing::setCurrent(&desktop);
        QWidget window;
        auto* panel = new QWidget(&window);
        SeeThroughWindow::setUp(&window, panel);
        QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(window.mask().isEmpty());

        QWidget mask;
        SeeThroughWindow::setOpacity(&mask, 0.9);
        QVERIFY(qAbs(mask.windowOpacity() - 0.9) < 0.01);
    }

    void cutToThePanelElsewhere_data()
    {
        QTest::addColumn<bool>("shadow");
        QTest::addColumn<int>("ring");
        QTest::newRow("plain panel") << false << 0;
        QTest::newRow("panel with a shadow") << true << 2;
    }

    void cutToThePanelElsewhere()
    {
        QFETCH(bool, shadow);
        QFETCH(int, ring);
        FakeWindowCompositing desktop;
        desktop.composes = false;
        WindowCompositing::setCurrent(&desktop);

        QWidget window;
        window.resize(300, 200);
        auto* panel = new QWidget(&window);
        panel->setGeometry(11, 11, 200, 120);
        if (shadow)
            panel->setGraphicsEffect(new QGraphicsDropShadowEffect(panel));
        SeeThroughWindow::setUp(&window, panel);
        window.show();
        QVERIFY(!window.testAttribute(Qt::WA_TranslucentBackground));
        // The ring follows the panel's outline with its corners rounded off.
        QCOMPARE(window.mask().boundingRect(), QRect(11, 11, 200, 120).adjusted(-ring, -ring, ring, ring));
        QVERIFY(window.mask().contains(QRect(11, 11, 200, 120)));

        // A sliding panel takes the cut along, and keeps a pixel when it has slid out of view.
        panel->move(150, 11);
        QCOMPARE(window.mask().boundingRect(), QRect(150 - ring, 11 - ring, 150 + ring, 120 + 2 * ring));
        panel->move(400, 0);
        QCOMPARE(window.mask(), QRegion(QRect(299, 0, 1, 1)));
    }

    void roundedPanelCorners()
    {
        FakeWindowCompositing desktop;
        desktop.composes = false;
        WindowCompositing::setCurrent(&desktop);
        QWidget window;
        window.resize(100, 100);
        auto* panel = new QWidget(&window);
        panel->setGeometry(4, 4, 92, 92);
        SeeThroughWindow::setUp(&window, panel, 3);
        const QRegion cut = window.mask();
        QVERIFY(!cut.contains(QPoint(4, 4)));
        QVERIFY(cut.contains(QPoint(4 + 3, 4 + 3)));
        QVERIFY(cut.contains(QPoint(50, 4)));
        QVERIFY(!cut.contains(QPoint(2, 50)));
    }

    // A shadow of the whole window would darken its opaque edges: the panel casts it instead.
    void windowShadowMovesToThePanel()
    {
        FakeWindowCompositing desktop;
        desktop.composes = false;
        WindowCompositing::setCurrent(&desktop);
        QWidget window;
        window.resize(200, 100);
        auto* panel = new QWidget(&window);
        panel->setGeometry(4, 4, 192, 92);
        auto* shadow = new QGraphicsDropShadowEffect(&window);
        shadow->setBlurRadius(4);
        shadow->setColor(QColor(0, 0, 0, 89));
        window.setGraphicsEffect(shadow);
        SeeThroughWindow::setUp(&window, panel);
        QVERIFY(!window.graphicsEffect());
        auto* moved = qobject_cast<QGraphicsDropShadowEffect*>(panel->graphicsEffect());
        QVERIFY(moved);
        QCOMPARE(moved->blurRadius(), 4.0);
        QCOMPARE(moved->color(), QColor(0, 0, 0, 89));
        QCOMPARE(window.mask().boundingRect(), QRect(2, 2, 196, 96));
    }

    void opaqueOpacityElsewhere()
    {
        FakeWindowCompositing desktop;
        desktop.composes = false;
        WindowCompositing::setCurrent(&desktop);
        QWidget mask;
        SeeThroughWindow::setOpacity(&mask, 0.9);
        QCOMPARE(mask.windowOpacity(), 1.0);
    }
};

QTEST_MAIN(tst_WindowCompositing)
#include "tst_WindowCompositing.moc"
