// The walkthrough page: its two tabs, the muted looping video, the links it opens, and the video
// download thread against a local HTTP server that answers, refuses, breaks off or stalls.
#include "DownVideoThread.h"
#include "FinishedTestSupport.h"
#include "FullViewWgt.h"
#include "TestHttpServer.h"
#include "TestWaits.h"
#include "WidgetShots.h"

#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QMediaPlaylist>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using namespace finished;

namespace {

// Returns the file's bytes, or the marker <missing> when it cannot be opened, so a missing file
// fails a comparison instead of matching an empty array.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Writes the bytes, replacing earlier content; QVERIFY in a void helper only returns from the
// helper, so a failed open does not stop the calling case.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class tst_FullViewWgt : public QObject, protected ServiceTest
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startService();
        // The walkthrough site address is stored in the user settings under the service key before
        // any page is built; the more button opens it with a trailing slash.
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Brisol", "Corvane");
        store.setValue(QLatin1String(ServiceUrl::kWalkthroughSiteKey), "http://walkthrough.test:8080");
        DesktopShell::setCurrent(&m_shell);
        // Four routes give a full answer, a 404, an answer broken off half-way once, and one that
        // stalls.
        m_server.setRoute("/video.wmv", {m_video});
        m_server.setRoute("/refused.wmv", {"no such video", TestHttpServer::Behaviour::Status, 404});
        m_server.setRoute("/broken.wmv", {m_video, TestHttpServer::Behaviour::DropHalfOnce});
        m_server.setRoute("/stalled.wmv", {m_video, TestHttpServer::Behaviour::Stall});
    }
    void cleanupTestCase() { DesktopShell::setCurrent(nullptr); }
    void init()
    {
        // Each case starts with an empty shell record, a logged-in session, a video folder and no
        // video file.
        m_shell = FakeDesktopShell();
        Session::instance()->reset(loggedIn());
        QDir(m_dir.path()).mkpath("video");
        QFile::remove(target());
    }

    void tabs_data();
    void tabs();
    void videoWaitsUntilLoaded();
    void existingVideoIsLoaded();
    void links_data();
    void links();
    void taskList();
    void download_data();
    void download();
    void downloadIntoMissingFolder();
    void pageGoesDuringDownload();
    void downloadedVideoIsLoaded();
    void screenshot();

private:
    // The one file every video case reads and writes.
    QString target() const { return m_dir.path() + "/video/swgc.wmv"; }

    FakeDesktopShell m_shell;
    // 200004 bytes: a four-byte prefix and 200000 filler bytes.
    const QByteArray m_video = QByteArray("WMV-").append(QByteArray(200000, 'v'));
};

void tst_FullViewWgt::tabs_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("taskTab");

    // Only the two tab constants switch tabs; 0 and 3 leave the default intro tab shown.
    QTest::newRow("introduction") << int(FullViewWgt::kIntroTab) << false;
    QTest::newRow("task list") << int(FullViewWgt::kTaskTab) << true;
    QTest::newRow("0 changes nothing") << 0 << false;
    QTest::newRow("3 changes nothing") << 3 << false;
}

void tst_FullViewWgt::tabs()
{
    QFETCH(int, index);
    QFETCH(bool, taskTab);
    FullViewWgt page;
    page.show();
    QVERIFY(page.findChild<QWidget*>("wgtTask")->isHidden());
    // The intro tab shows the video and jump areas and checks btnProInfo; the task tab shows the
    // task area and checks btnTask.
    page.slotBtnJudge(index);
    QCOMPARE(page.findChild<QWidget*>("wgtTask")->isHidden(), !taskTab);
    QCOMPARE(page.findChild<QWidget*>("wgtVideo")->isHidden(), taskTab);
    QCOMPARE(page.findChild<QWidget*>("wgtJump")->isHidden(), taskTab);
    QCOMPARE(page.findChild<QPushButton*>("btnProInfo")->isChecked(), !taskTab);
    QCOMPARE(page.findChild<QPushButton*>("btnTask")->isChecked(), taskTab);

    // The tab buttons switch back and forth, one checked at a time.
    page.findChild<QPushButton*>("btnTask")->click();
    QVERIFY(!page.findChild<QWidget*>("wgtTask")->isHidden());
    QVERIFY(!page.findChild<QPushButton*>("btnProInfo")->isChecked());
    page.findChild<QPushButton*>("btnProInfo")->click();
    QVERIFY(page.findChild<QWidget*>("wgtTask")->isHidden());
    QVERIFY(!page.findChild<QWidget*>("wgtVideo")->isHidden());
    QVERIFY(page.findChild<QPushButton*>("btnProInfo")->isChecked());
    QVERIFY(!page.findChild<QPushButton*>("btnTask")->isChecked());
}

void tst_FullViewWgt::videoWaitsUntilLoaded()
{
    FullViewWgt page;
    // With no file at the path the page is not ready, and neither a play request nor switching to
    // the intro tab loads media or starts playback.
    page.setVideoPath(target()); // nothing there yet
    QVERIFY(!page.videoReady());
    page.slotPlayVideo();
    QCOMPARE(page.player()->state(), QMediaPlayer::StoppedState);
    QVERIFY(page.player()->media().isNull());
    page.slotBtnJudge(FullViewWgt::kIntroTab);
    QCOMPARE(page.player()->state(), QMediaPlayer::StoppedState);

    writeFile(target(), m_video);
    // slotDownOver reports that the file has arrived; the page then loads it into the playlist.
    page.slotDownOver();
    QVERIFY(page.videoReady());
    // One item, repeated without end, without sound, shown in the page's video widget.
    QCOMPARE(page.playlist()->mediaCount(), 1);
    QCOMPARE(page.playlist()->media(0).request().url(), QUrl::fromLocalFile(target()));
    QCOMPARE(page.playlist()->playbackMode(), QMediaPlaylist::CurrentItemInLoop);
    QCOMPARE(page.player()->volume(), 0);
    // A second report of the same file does not queue it twice.
    page.slotDownOver();
    QCOMPARE(page.playlist()->mediaCount(), 1);
}

void tst_FullViewWgt::existingVideoIsLoaded()
{
    writeFile(target(), m_video);
    FullViewWgt page;
    // Until setVideoPath the downloader keeps its default target; setting the path both loads an
    // existing file and points the downloader at it.
    QCOMPARE(page.downloader()->targetPath(), DownVideoThread::defaultTargetPath());
    page.setVideoPath(target());
    QVERIFY(page.videoReady());
    QCOMPARE(page.downloader()->targetPath(), target());
}

void tst_FullViewWgt::links_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("makingPage");
    QTest::addColumn<QStringList>("opened");

    // More ignores the session's address; make opens the session's yydhUrl unchanged, %26
    // included, and opens nothing for an empty or non-web address.
    QTest::newRow("more: the walkthrough site") << "btnMore" << QString() << QStringList({"url http://walkthrough.test:8080/"});
    QTest::newRow("make: the session's page") << "btnMake" << "https://make.test/new?uid=1&t=a%26b"
                                              << QStringList({"url https://make.test/new?uid=1&t=a%26b"});
    QTest::newRow("make: no address") << "btnMake" << QString() << QStringList();
    QTest::newRow("make: not a web address") << "btnMake" << "file:///etc/passwd" << QStringList();
}

void tst_FullViewWgt::links()
{
    QFETCH(QString, button);
    QFETCH(QString, makingPage);
    QFETCH(QStringList, opened);
    SessionState s = loggedIn();
    s.yydhUrl = makingPage;
    Session::instance()->reset(s);
    FullViewWgt page;
    page.findChild<QPushButton*>(button)->click();
    QCOMPARE(m_shell.requests, opened);
}

void tst_FullViewWgt::taskList()
{
    FullViewWgt page;
    // Only results marked hasWalkthrough are counted in the task tab's tip, so these two tasks
    // give a count of 1.
    taskMessage t = task("walk", QDateTime::currentMSecsSinceEpoch());
    t.results.begin()->second.hasWalkthrough = true;
    QVector<taskMessage> list{t, task("plain", QDateTime::currentMSecsSinceEpoch())};
    page.setTaskList(list);
    QCOMPARE(page.findChild<QWidget*>("wgtTask")->findChild<QLabel*>("labFinishedTips")->text(),
             QString("穹栖任务（共1个），任务列表与“已完成”任务列表同步更新"));
    page.adjustWidth();
}

void tst_FullViewWgt::download_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("replaced");

    // Only the complete answer replaces the file; every failure keeps the old bytes.
    QTest::newRow("complete 200") << "/video.wmv" << true;
    QTest::newRow("404") << "/refused.wmv" << false;
    QTest::newRow("broken off half-way") << "/broken.wmv" << false;
    QTest::newRow("stalled past the time-out") << "/stalled.wmv" << false;
    QTest::newRow("nobody listening") << "closed" << false;
}

void tst_FullViewWgt::download()
{
    QFETCH(QString, path);
    QFETCH(bool, replaced);
    const QByteArray old("the video that was there");
    // An old file is written first so a failed download can be seen to have left it untouched.
    writeFile(target(), old);

    DownVideoThread thread;
    thread.setTargetPath(target());
    // Only the stalled download waits out the time-out; the others must never be cut short by it.
    thread.setTimeout(path == "/stalled.wmv" ? 500 : testwaits::kHangCapMs);
    QString url = m_server.url(path).toString();
    if (path == "closed") {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        // Listening and then closing at once yields a local port where nobody answers.
        url = QStringLiteral("http://127.0.0.1:%1/video.wmv").arg(closed.serverPort());
        closed.close();
    }
    thread.setUrl(url);
    QSignalSpy done(&thread, &DownVideoThread::sglDownSuccess);
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), testwaits::kHangCapMs);
    QCOMPARE(done.size(), replaced ? 1 : 0);
    // The whole video is compared, so a partial write also fails.
    QCOMPARE(readFile(target()), replaced ? m_video : old);
    // Nothing is left behind beside the video.
    QCOMPARE(QDir(m_dir.path() + "/video").entryList(QDir::Files), QStringList({"swgc.wmv"}));
}

void tst_FullViewWgt::downloadIntoMissingFolder()
{
    // Without the video folder the download fails and does not create the folder.
    QVERIFY(QDir(m_dir.path() + "/video").removeRecursively());
    DownVideoThread thread;
    thread.setTargetPath(target());
    thread.setUrl(m_server.url("/video.wmv").toString());
    QSignalSpy done(&thread, &DownVideoThread::sglDownSuccess);
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), testwaits::kHangCapMs);
    QCOMPARE(done.size(), 0);
    QVERIFY(!QFileInfo::exists(m_dir.path() + "/video"));
}

void tst_FullViewWgt::pageGoesDuringDownload()
{
    const QByteArray old("the video that was there");
    writeFile(target(), old);
    // The page is held in a unique_ptr so it can be destroyed at a chosen moment while its
    // download stalls.
    auto page = std::make_unique<FullViewWgt>();
    page->setVideoPath(target());
    page->slotDownVideo(m_server.url("/stalled.wmv").toString());
    QTRY_VERIFY_WITH_TIMEOUT(page->downloader()->isRunning(), testwaits::kHangCapMs);
    QElapsedTimer clock;
    clock.start();
    // Destroying the page must stop the running download in under half the downloader's time-out
    // and leave the old file as it was.
    page.reset();
    // A downloader that waited out its time-out would take more than half of it.
    QVERIFY2(clock.elapsed() < DownVideoThread::kTimeoutMs / 2, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(readFile(target()), old);
}

void tst_FullViewWgt::downloadedVideoIsLoaded()
{
    FullViewWgt page;
    page.setVideoPath(target());
    page.slotDownVideo(m_server.url("/video.wmv").toString());
    // A second request while the first runs starts nothing more.
    page.slotDownVideo(m_server.url("/refused.wmv").toString());
    QTRY_VERIFY_WITH_TIMEOUT(page.videoReady(), testwaits::kHangCapMs);
    // The thread is also waited for, so it is not still running when the page goes.
    QTRY_VERIFY_WITH_TIMEOUT(page.downloader()->isFinished(), testwaits::kHangCapMs);
    QCOMPARE(readFile(target()), m_video);
    QCOMPARE(page.playlist()->mediaCount(), 1);
}

void tst_FullViewWgt::screenshot()
{
    FullViewWgt page;
    // Each screenshot is taken after the window is exposed and must give a non-empty file; the
    // second is taken on the task tab with one walkthrough task.
    page.resize(1047, 644);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page, testwaits::kHangCapMs));
    QVERIFY(QFileInfo(shots::save(&page, QStringLiteral("walkthrough_page_intro"))).size() > 0);
    taskMessage t = task("walk", QDateTime::currentMSecsSinceEpoch());
    t.results.begin()->second.hasWalkthrough = true;
    QVector<taskMessage> list{t};
    page.setTaskList(list);
    page.findChild<QPushButton*>("btnTask")->click();
    page.adjustWidth();
    QVERIFY(QFileInfo(shots::save(&page, QStringLiteral("walkthrough_page_tasks"))).size() > 0);
}

QTEST_MAIN(tst_FullViewWgt)
#include "tst_fullviewwgt.moc"
