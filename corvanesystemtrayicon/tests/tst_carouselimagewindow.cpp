// The advertisement carousel against a local HTTP server: the pictures downloaded in the loader
// thread into adv/, the cross-fade and the switching by hand, the links, pictures that fail,
// repeated loads, the close button and a window destroyed while its loader still waits.
#include "CarouselImageWindow.h"
#include "DesktopShell.h"
#include "DownLoadImageTherad.h"
#include "TestHttpServer.h"
#include "TestWaits.h"
#include "WidgetShots.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// Entry i is the colour of the picture served at /i.png, so red, green, blue and yellow stand for
// pictures 0 to 3.
const QColor kColours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
using testwaits::kHangCapMs;

// A 160×100 picture of one colour, encoded as PNG, so that the picture on show can be told apart
// by its centre pixel.
QByteArray png(const QColor& colour)
{
    QImage image(160, 100, QImage::Format_RGB32);
    image.fill(colour);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// One image address and its link, added to the window as a pair.
struct Advert
{
    QString image; // path on the test server, or a whole address
    QString link;
};

} // namespace

// Each test gets its own program folder, fake shell, window and sglShow spy from init.
class tst_CarouselImageWindow final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void crossFadesThroughThePictures();
    void onePictureStandsStill();
    void indicatorShowsThePictureBeforeAndFades();
    void arrows();
    void failedPicturesAreLeftOut_data();
    void failedPicturesAreLeftOut();
    void nothingUsableShowsNothing();
    void clicks_data();
    void clicks();
    void closeButton();
    void destroyedWhileDownloading();
    void repeatedLoads();
    void loadAskedWhileLoaderRuns_data();
    void loadAskedWhileLoaderRuns();
    void elevenPictures();
    void cacheFolderWhenProgramFolderIsNotWritable();
    void screenshot();

private:
    // Images and links are added in pairs so their indices line up; an address beginning with '/'
    // is turned into a test-server address, and anything else, such as a file address or an empty
    // string, is passed on as it is.
    void load(const QList<Advert>& adverts)
    {
        window->clearUrls();
        for (const Advert& advert : adverts) {
            window->addImageUrl(advert.image.startsWith('/') ? server.url(advert.image).toString() : advert.image);
            window->addLinkUrl(advert.link);
        }
        window->startDownload();
    }
    // (400, 250) is the centre of the 800×500 window.
    QRgb centre() const { return shots::image(window.get()).pixel(400, 250); }
    bool shows(const QColor& colour) const { return shots::near(centre(), colour, 8); }
    // The checkable push buttons are taken to be the indicators, in the order findChildren returns
    // them.
    QList<QPushButton*> indicators() const
    {
        QList<QPushButton*> found;
        for (QPushButton* button : window->findChildren<QPushButton*>())
            if (button->isCheckable())
                found << button;
        return found;
    }
    int checkedIndicator() const
    {
        const QList<QPushButton*> all = indicators();
        for (int i = 0; i < all.size(); ++i)
            if (all.at(i)->isChecked())
                return i;
        // -1 means that no indicator is checked.
        return -1;
    }
    // Clicks at (400, 150), above the indicator row along the bottom edge.
    void clickPicture() { QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(400, 150)); }
    // Once the loader's last run is under way: waits for it to end, answering its requests
    // meanwhile, then takes in what it announced.
    bool loaderDone()
    {
        // Finds the loader thread under the window; qWaitFor keeps handling events while it waits,
        // so this thread's test server can answer the loader's requests.
        const DownLoadImageTherad* loader = window->findChild<DownLoadImageTherad*>();
        if (!QTest::qWaitFor([loader] { return loader->isFinished(); }, kHangCapMs))
            return false;
        // Delivers the signals the loader queued for this thread before it finished, so its
        // announcement is handled before the checks that follow.
        QCoreApplication::sendPostedEvents();
        return true;
    }

    TestHttpServer server;
    FakeDesktopShell shell;
    // A separate folder for each test function, so one test never finds the adv/ files of another.
    QString programDir;
    std::unique_ptr<CarouselImageWindow> window;
    // Recreated with each window and reset before the window in cleanup, so it never outlives the
    // window it watches.
    std::unique_ptr<QSignalSpy> shown;
};

void tst_CarouselImageWindow::initTestCase()
{
    QVERIFY(server.listen());
    for (int i = 0; i < 4; ++i)
        server.setRoute(QByteArray("/") + QByteArray::number(i) + ".png", {png(kColours[i])});
    server.setRoute("/missing.png", {"gone", TestHttpServer::Behaviour::Status, 404});
    server.setRoute("/junk.png", {"<html>no picture</html>"});
    // The cut route drops the first transfer half-way, and the stall route never answers.
    server.setRoute("/cut.png", {png(Qt::magenta), TestHttpServer::Behaviour::DropHalfOnce});
    server.setRoute("/stall.png", {png(Qt::magenta), TestHttpServer::Behaviour::Silent});
}

void tst_CarouselImageWindow::init()
{
    // The folder is emptied first, so files left by an earlier run cannot pass the existence
    // checks.
    programDir = qEnvironmentVariable("CORVANE_TEST_DIR", QDir::tempPath()) + "/" + QTest::currentTestFunction();
    QDir(programDir).removeRecursively();
    QVERIFY(QDir().mkpath(programDir));
    DownLoadImageTherad::setProgramFolder(programDir);
    shell = FakeDesktopShell();
    DesktopShell::setCurrent(&shell);
    window = std::make_unique<CarouselImageWindow>();
    shown = std::make_unique<QSignalSpy>(window.get(), &CarouselImageWindow::sglShow);
}

void tst_CarouselImageWindow::cleanup()
{
    shown.reset();
    window.reset();
    DesktopShell::setCurrent(nullptr);
}

void tst_CarouselImageWindow::crossFadesThroughThePictures()
{
    QCOMPARE(window->size(), QSize(800, 500));
    QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(window->windowTitle(), QStringLiteral("柯梵活动窗"));

    // Three pictures download into adv/adv_0.png to adv_2.png and are announced through sglShow
    // exactly once.
    load({{"/0.png", "http://a.test/0"}, {"/1.png", "http://a.test/1"}, {"/2.png", "http://a.test/2"}});
    QTRY_COMPARE_WITH_TIMEOUT(shown->count(), 1, kHangCapMs);
    for (int i = 0; i < 3; ++i)
        QVERIFY(QFile::exists(programDir + QString("/adv/adv_%1.png").arg(i)));
    QCOMPARE(window->pictureCount(), 3);
    QCOMPARE(indicators().size(), 3);
    QCOMPARE(checkedIndicator(), 0);
    QVERIFY(shows(Qt::red));

    // The timer's own switch 3.5 s after the window shows (a coarse timer: up to 5 % early),
    // then a 1 s fade. The clock starts before the timer, so it never reads short.
    QElapsedTimer clock;
    // -1 marks that indicator 1 has not yet been switched on; only its first toggle to on is
    // timed.
    qint64 switchedAfter = -1;
    connect(indicators().at(1), &QPushButton::toggled, window.get(), [&](bool on) {
        if (on && switchedAfter < 0)
            switchedAfter = clock.elapsed();
    });
    clock.start();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), testwaits::kHangCapMs));
    // The row sits centred along the bottom edge, 20 px above it.
    const QRect row(indicators().first()->mapTo(window.get(), QPoint()),
                    indicators().last()->mapTo(window.get(), QPoint(25, 25)));
    QCOMPARE(window->height() - 1 - row.bottom(), 20);
    // A centred row leaves equal gaps on both sides, so its left and right edges add up to width -
    // 1.
    QCOMPARE(row.left() + row.right(), window->width() - 1);
    const QTimer& timer = window->pictureTimer();
    QVERIFY(timer.isActive());
    QCOMPARE(timer.interval(), 3500);
    QTRY_VERIFY_WITH_TIMEOUT(shows(Qt::green), kHangCapMs);
    // The earliest allowed time lets the coarse timer fire a little before the full 3500 ms.
    QVERIFY2(switchedAfter >= testwaits::earliest(3500), qPrintable(QString::number(switchedAfter)));
    QCOMPARE(window->fadeMs(), 1000);
    QCOMPARE(checkedIndicator(), 1);

    // On by hand; hidden, the window switches no more by itself in between.
    window->hide();
    window->onImageChangeTimeout();
    QTRY_VERIFY_WITH_TIMEOUT(shows(Qt::blue), kHangCapMs);
    // A second step with no wait goes from picture 2 back to 0; the indicator changes at once,
    // while the picture changes only when the fade ends.
    window->onImageChangeTimeout();
    QCOMPARE(checkedIndicator(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(shows(Qt::red), kHangCapMs);
}

void tst_CarouselImageWindow::onePictureStandsStill()
{
    load({{"/3.png", "http://a.test/3"}});
    QTRY_COMPARE_WITH_TIMEOUT(shown->count(), 1, kHangCapMs);
    QCOMPARE(indicators().size(), 1);
    QCOMPARE(checkedIndicator(), 0);
    QVERIFY(shows(Qt::yellow));
    // With a single picture, neither the timer's step nor onImageSwitchExR moves away from picture
    // 0.
    window->onImageChangeTimeout();
    window->onImageSwitchExR();
    QCOMPARE(window->currentPicture(), 0);
    QVERIFY(shows(Qt::yellow));
}

void tst_CarouselImageWindow::indicatorShowsThePictureBeforeAndFades()
{
    load({{"/0.png", ""}, {"/1.png", ""}, {"/2.png", ""}});
    QTRY_COMPARE_WITH_TIMEOUT(shown->count(), 1, kHangCapMs);
    window->onImageChangeTimeout();
    QTRY_VERIFY_WITH_TIMEOUT(shows(Qt::green), kHangCapMs);

    // Indicator 0 while picture 1 shows: the last picture at once, fading out to reveal picture 0.
    indicators().at(0)->click();
    // Right after the click the picture before 0, which is the last one (blue), is on show.
    QVERIFY(shows(Qt::blue));
    QCOMPARE(checkedIndicator(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(shows(Qt::red), kHangCapMs);
}

void tst_CarouselImageWindow::arrows()
{
    // Without pictures the arrows change nothing.
    window->findChild<QPushButton*>("btnNextPic")->click();
    window->findChild<QPushButton*>("btnPrePic")->click();
    QCOMPARE(window->currentPicture(), 0);

    load({{"/0.png", ""}, {"/1.png", ""}, {"/2.png", ""}});
    QTRY_COMPARE_WITH_TIMEOUT(shown->count(), 1, kHangCapMs);
    window->findChild<QPushButton*>("btnNextPic")->click();
    QCOMPARE(window->currentPicture(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(shows(Qt::green), kHangCapMs);
    // Left from 1 goes to 0, fading in from the picture before it.
    window->findChild<QPushButton*>("btnPrePic")->click();
    QCOMPARE(window->currentPicture(), 0);
    QVERIFY(shows(Qt::blue));
    // A second step left from picture 0 wraps round to the last picture, 2.
    QTRY_VERIFY_WITH_TIMEOUT(shows(Qt::red), kHangCapMs);
    window->findChild<QPushButton*>("btnPrePic")->click();
    QCOMPARE(window->currentPicture(), 2);
    QCOMPARE(checkedIndicator(), 2);
}

void tst_CarouselImageWindow::failedPicturesAreLeftOut_data()
{
    QTest::addColumn<QString>("bad");
    // Each failure sits at index 1, between two good pictures.
    QTest::newRow("not found") << "/missing.png";
    QTest::newRow("no picture") << "/junk.png";
    QTest::newRow("connection dropped") << "/cut.png";
    QTest::newRow("local file") << "file:///etc/hostname";
    QTest::newRow("no address") << "";
}

void tst_CarouselImageWindow::failedPicturesAreLeftOut()
{
    QFETCH(QString, bad);
    load({{"/0.png", "http://a.test/0"}, {bad, "http://a.test/bad"}, {"/2.png", "http://a.test/2"}});
    QTRY_COMPARE_WITH_TIMEOUT(shown->count(), 1, kHangCapMs);
    QCOMPARE(window->pictureCount(), 2);
    QCOMPARE(indicators().size(), 2);
    // Saved files keep their position in the list, so the good third picture stays adv_2.png even
    // though adv_1.png is missing.
    QVERIFY(!QFile::exists(programDir + "/adv/adv_1.png"));
    QVERIFY(QFile::exists(programDir + "/adv/adv_2.png"));

    // Each picture keeps its own link.
    clickPicture();
    window->onImageSwitchExR();
    QTRY_VERIFY_WITH_TIMEOUT(shows(Qt::blue), kHangCapMs);
    clickPicture();
    QCOMPARE(shell.requests, QStringList({"url http://a.test/0", "url http://a.test/2"}));
}

void tst_CarouselImageWindow::nothingUsableShowsNothing()
{
    // An empty list and a list of failures: no announcement, no crash, the fallback picture.
    window->startDownload();
    load({{"/missing.png", "http://a.test/1"}, {"/junk.png", "http://a.test/2"}});
    // Waits for the request to /junk.png, the later of the two, before waiting for the loader to
    // finish.
    QTRY_COMPARE_WITH_TIMEOUT(server.requestsFor("/junk.png").size(), 1, kHangCapMs);
    QVERIFY(loaderDone());
    QCOMPARE(shown->count(), 0);
    QCOMPARE(window->pictureCount(), 0);
    QVERIFY(indicators().isEmpty());
    clickPicture();
    QVERIFY(shell.requests.isEmpty());
    // With nothing loaded, the window still paints something.
    QVERIFY(shots::countPainted(shots::image(window.get())) > 0);

    // A later load that fails leaves earlier pictures on show.
    load({{"/0.png", ""}});
    QTRY_COMPARE_WITH_TIMEOUT(shown->count(), 1, kHangCapMs);
    load({{"/missing.png", ""}});
    // /missing.png was already requested once in the earlier failed load, so this load's request
    // brings the count to 2.
    QTRY_COMPARE_WITH_TIMEOUT(server.requestsFor("/missing.png").size(), 2, kHangCapMs);
    QVERIFY(loaderDone());
    QCOMPARE(window->pictureCount(), 1);
    QVERIFY(shows(Qt::red));
}

void tst_CarouselImageWindow::clicks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("opened");
    // Only http and https links are handed to the shell; an empty link opens nothing and logs no
    // warning.
    QTest::newRow("web link") << "https://a.test/sale?x=1" << QStringList{"url https://a.test/sale?x=1"};
    QTest::newRow("empty link") << "" << QStringList();
    QTest::newRow("script link") << "javascript:alert(1)" << QStringList();
    QTest::newRow("local file") << "file:///etc/passwd" << QStringList();
}

void tst_CarouselImageWindow::clicks()
{
    QFETCH(QString, link);
    QFETCH(QStringList, opened);
    load({{"/0.png", link}});
    QTRY_COMPARE_WITH_TIMEOUT(shown->count(), 1, kHangCapMs);
    // Links with some other scheme are expected to log "Refused to open".
    if (link.contains(':') && !link.startsWith("http"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Refused to open"));
    clickPicture();
    QCOMPARE(shell.requests, opened);
}

void tst_CarouselImageWindow::closeButton()
{
    QSignalSpy closed(window.get(), &CarouselImageWindow::sglIsClose);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), testwaits::kHangCapMs));
    // The close button hides the window and emits sglIsClose exactly once.
    window->findChild<QPushButton*>("btnClose")->click();
    QVERIFY(!window->isVisible());
    QCOMPARE(closed.count(), 1);
}

void tst_CarouselImageWindow::destroyedWhileDownloading()
{
    load({{"/0.png", ""}, {"/stall.png", ""}});
    // Destroys the window while the stalled transfer is still open.
    QTRY_COMPARE_WITH_TIMEOUT(server.requestsFor("/stall.png").size(), 1, kHangCapMs);
    QElapsedTimer clock;
    clock.start();
    shown.reset();
    window.reset();
    // A loader that waited out its transfer time-out would take more than half of it.
    QVERIFY2(clock.elapsed() < DownLoadImageTherad::kTransferTimeoutMs / 2, qPrintable(QString::number(clock.elapsed())));
}

void tst_CarouselImageWindow::repeatedLoads()
{
    load({{"/0.png", "http://a.test/0"}, {"/1.png", "http://a.test/1"}, {"/2.png", "http://a.test/2"}});
    QTRY_COMPARE_WITH_TIMEOUT(shown->count(), 1, kHangCapMs);
    window->onImageChangeTimeout();
    QTRY_VERIFY_WITH_TIMEOUT(shows(Qt::green), kHangCapMs);

    // A new login's load replaces the pictures, the indicators and the links, and starts at its first.
    load({{"/3.png", "http://a.test/3"}, {"/0.png", "http://a.test/0b"}});
    // The second load is announced separately, as the second sglShow.
    QTRY_COMPARE_WITH_TIMEOUT(shown->count(), 2, kHangCapMs);
    QCOMPARE(window->pictureCount(), 2);
    QCOMPARE(indicators().size(), 2);
    QCOMPARE(checkedIndicator(), 0);
    QVERIFY(shows(Qt::yellow));
    clickPicture();
    QCOMPARE(shell.requests, QStringList{"url http://a.test/3"});
}

void tst_CarouselImageWindow::loadAskedWhileLoaderRuns_data()
{
    QTest::addColumn<bool>("runEnded");
    QTest::newRow("thread still running") << false;
    QTest::newRow("thread ended, pictures not yet taken in") << true;
}

void tst_CarouselImageWindow::loadAskedWhileLoaderRuns()
{
    QFETCH(bool, runEnded);
    // In one row the first loader run has already finished before the second load is asked for; in
    // the other it is still running.
    if (runEnded) {
        // A server of its own thread answers while this thread handles no events, so the run's
        // announcement waits in the queue when the next load is asked for.
        QThread serving;
        // The server gets its own thread because this thread is blocked in wait() and cannot
        // answer requests itself.
        auto* own = new TestHttpServer;
        own->setRoute("/0.png", {png(Qt::red)});
        own->moveToThread(&serving);
        // deleteLater on finished deletes the server in its own thread once the thread ends.
        connect(&serving, &QThread::finished, own, &QObject::deleteLater);
        serving.start();
        bool listening = false;
        // The blocking queued call runs listen() in the server's thread and returns its result
        // before the address is used.
        QMetaObject::invokeMethod(own, [&] { listening = own->listen(); }, Qt::BlockingQueuedConnection);
        QVERIFY(listening);
        load({{own->url("/0.png").toString(), "http://a.test/0"}});
        QVERIFY(window->findChild<DownLoadImageTherad*>()->wait(kHangCapMs));
        // The thread is stopped and waited for before the QThread object is destroyed at the end
        // of this block.
        serving.quit();
        serving.wait();
    } else {
        load({{"/0.png", "http://a.test/0"}});
    }
    // The newer load is the one shown, and it is announced once.
    load({{"/1.png", "http://a.test/1"}, {"/2.png", "http://a.test/2"}});
    // Only the newer load's two pictures end up in the window.
    QTRY_COMPARE_WITH_TIMEOUT(window->pictureCount(), 2, kHangCapMs);
    QVERIFY(loaderDone());
    // The first load's result is never announced; the single sglShow comes from the newer load.
    QCOMPARE(shown->count(), 1);
    QVERIFY(shows(Qt::green));
    clickPicture();
    QCOMPARE(shell.requests, QStringList{"url http://a.test/1"});
}

void tst_CarouselImageWindow::elevenPictures()
{
    QList<Advert> adverts;
    // Eleven pictures cycle through the four served colours.
    for (int i = 0; i < 11; ++i)
        adverts << Advert{QString("/%1.png").arg(i % 4), ""};
    load(adverts);
    QTRY_COMPARE_WITH_TIMEOUT(shown->count(), 1, kHangCapMs);
    QStringList names = QDir(programDir + "/adv").entryList(QDir::Files, QDir::Name);
    QCOMPARE(names.size(), 11);
    QVERIFY(names.contains("adv_10.png"));
    QVERIFY(names.contains("adv_0.png"));
    // The file names are not zero-padded: adv_10.png sits beside adv_0.png, and there is no
    // adv_00.png.
    QVERIFY(!names.contains("adv_00.png"));
    QCOMPARE(indicators().size(), 11);
}

void tst_CarouselImageWindow::cacheFolderWhenProgramFolderIsNotWritable()
{
    // A program folder that cannot hold adv/ (a plain file stands in its way, whoever runs this).
    const QString blocked = programDir + "/blocked";
    // A plain file named like the program folder keeps adv/ from being created inside it.
    QFile file(blocked);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    DownLoadImageTherad::setProgramFolder(blocked);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/adv";
    // The loader then falls back to adv/ under the application's cache folder.
    QCOMPARE(DownLoadImageTherad::pictureFolder(), cache);

    load({{"/1.png", ""}});
    QTRY_COMPARE_WITH_TIMEOUT(shown->count(), 1, kHangCapMs);
    QVERIFY(QFile::exists(cache + "/adv_0.png"));
    QVERIFY(shows(Qt::green));
}

void tst_CarouselImageWindow::screenshot()
{
    // Saves the window before anything is loaded, showing its empty state.
    const QString before = shots::save(window.get(), "carousel-empty");
    load({{"/0.png", ""}, {"/1.png", ""}, {"/2.png", ""}});
    QTRY_COMPARE_WITH_TIMEOUT(shown->count(), 1, kHangCapMs);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), testwaits::kHangCapMs));
    window->onImageChangeTimeout();
    // Half-way through the fade, held there however slowly this machine runs.
    auto* fade = window->findChild<QPropertyAnimation*>();
    QVERIFY(fade);
    // The fade is paused at 500 ms, half of its 1000 ms, so the image is taken at the same point
    // however slowly the machine runs.
    fade->pause();
    fade->setCurrentTime(500);
    const QString path = shots::save(window.get(), "carousel");
    const QImage image = shots::image(window.get());
    const QRgb mid = image.pixel(400, 250);
    // Both pictures blend: red going, green coming.
    QVERIFY(qRed(mid) > 40 && qGreen(mid) > 40);
    qInfo("carousel: %s, %s", qPrintable(before), qPrintable(path));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The 96 DPI setting keeps the 800×500 window and its pixel positions the same across
    // machines.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    QCoreApplication::setOrganizationName(QStringLiteral("Brisol"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    tst_CarouselImageWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_carouselimagewindow.moc"
