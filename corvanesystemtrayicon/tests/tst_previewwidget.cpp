// The live preview window against the session stand-in and a local HTTP server that serves the
// two pictures: messages by task state, fetching into the private preview folder, the countdown
// and its six-second cycle, closing, and the folder's safety against planted links.
#include "ClientStartup.h"
#include "FinishedTestSupport.h"
#include "PreviewFolder.h"
#include "PreviewWidget.h"
#include "RenderTaskWgt.h"
#include "TestHttpServer.h"
#include "utils.h"
#include "TestWaits.h"
#include "WidgetShots.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QToolButton>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace finished;

namespace {

// The order number used by every task here; each title ends with it.
const QString kOrder = QStringLiteral("O-17");

// A solid colour with its size written in white; screenshot later counts pixels of the fill colour
// on screen.
QByteArray jpeg(const QSize& size, const QColor& colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// The title label shows the task state or the countdown.
QString title(PreviewWidget* w)
{
    return w->findChild<QLabel*>("lab_title")->text();
}

// Looks up a named object in the QML scene; the result is null while the scene has no root item
// yet.
QObject* qmlItem(PreviewWidget* w, const char* name)
{
    QQuickItem* root = w->findChild<QQuickWidget*>("quickWidget")->rootObject();
    return root ? root->findChild<QObject*>(name) : nullptr;
}

// Calls the countdown slot directly, so each step happens at once instead of waiting out the
// interval the window was given.
void tick(PreviewWidget* w, int times = 1)
{
    for (int i = 0; i < times; ++i)
        QVERIFY(QMetaObject::invokeMethod(w, "slotCntTimer"));
}

// Only files, sorted by name; the list is empty when the folder does not exist.
QStringList folderEntries()
{
    return QDir(corvanePreviewDir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// lstat reports a link's own mode rather than its target's; only the permission bits are returned,
// and -1 if nothing is there.
int modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

} // namespace

class tst_PreviewWidget : public QObject, protected ServiceTest
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startService(false);
        m_server.setRoute("/preview.jpg", {jpeg({1280, 720}, QColor(40, 90, 160))});
        m_server.setRoute("/progress.jpg", {jpeg({300, 720}, QColor(200, 120, 30))});
        m_server.setRoute("/missing.jpg", {"not here", TestHttpServer::Behaviour::Status, 404});
    }
    void init()
    {
        // Each test starts with one rendering task that has both picture addresses, with a journal
        // mark so that calls counts only this test's calls, and with no preview folder.
        setTask(Rendering, QStringLiteral("/preview.jpg"));
        m_mark = journalSize(m_journal);
        PreviewFolder::remove(corvanePreviewDir);
    }

    void folderIsPrivate();
    void folderUnderFallback();
    void countdownCyclesEverySixTicks();
    void messageStates_data();
    void messageStates();
    void renderingFetchesBothPictures();
    void standInPicturesChange();
    void timerRefreshes();
    void refreshByState_data();
    void refreshByState();
    void reopeningContinuesCountdown();
    void failedPictureKeepsMessage();
    void plantedLinkIsNeverFollowed();
    void openCentresOnMainWindow();
    void rowPreviewButton();
    void dragging();
    void screenshot();

private:
    // Replaces the whole session with one task whose single result carries kOrder.
    void setTask(int state, const QString& previewPath)
    {
        SessionState s = loggedIn();
        taskMessage t = task("scene", QDateTime::currentMSecsSinceEpoch(), state);
        // Clearing the results leaves kOrder as the task's only order.
        t.results.clear();
        t.results["a"] = entry(kOrder.toStdString());
        s.tasks << t;
        // Without an address of its own the stand-in serves the pictures itself.
        if (!previewPath.isEmpty())
            s.previews.insert(kOrder, {m_server.url(previewPath).toString(), m_server.url("/progress.jpg").toString()});
        // Resetting the session takes effect at once, so a test can change the state in the middle
        // of a preview.
        Session::instance()->reset(s);
    }

};

void tst_PreviewWidget::folderIsPrivate()
{
    QString temp;
    QVERIFY(Utils::userTempDir(temp));
    // The folder is the user's temporary folder plus corvane_preview.
    QCOMPARE(corvanePreviewDir, temp + "/corvane_preview");
    QVERIFY(PreviewFolder::prepare(corvanePreviewDir));
    // prepare leaves the folder open to its owner only.
    QCOMPARE(modeOf(corvanePreviewDir), 0700);
    // An existing folder of ours that others could enter is closed to them.
    QVERIFY(::chmod(QFile::encodeName(corvanePreviewDir).constData(), 0755) == 0);
    QVERIFY(PreviewFolder::prepare(corvanePreviewDir));
    QCOMPARE(modeOf(corvanePreviewDir), 0700);
    QVERIFY(PreviewFolder::remove(corvanePreviewDir));
    QVERIFY(!QFileInfo::exists(corvanePreviewDir));
    // Removing a folder that is not there still counts as success.
    QVERIFY(PreviewFolder::remove(corvanePreviewDir)); // nothing there is fine

    // In a temporary folder that every user writes to, it lies in the user's own folder there.
    QTemporaryDir shared;
    // 01777 makes the folder writable by everyone, with the sticky bit set.
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
    const QByteArray tmpdir = qgetenv("TMPDIR");
    // TMPDIR is changed only for the userPath call and is put back straight away.
    qputenv("TMPDIR", QFile::encodeName(shared.path()));
    const QString inShared = PreviewFolder::userPath();
    qputenv("TMPDIR", tmpdir);
    // In such a folder the path gains a per-user level named after the numeric user id.
    QCOMPARE(inShared, shared.path() + "/corvane-" + QString::number(::getuid()) + "/corvane_preview");
}

// A TMPDIR that is a link is not followed: the pictures go to our folder in the system's
// temporary folder, made, closed to others and removed there.
void tst_PreviewWidget::folderUnderFallback()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString system = root.filePath("system");
    const QString target = root.filePath("target");
    QVERIFY(QDir().mkpath(system) && QDir().mkpath(target));
    QVERIFY(QFile::link(target, root.filePath("link")));
    // The fallback temporary folder is pointed at a folder of the test's own, and set back to /tmp
    // after the path is read.
    Utils::setSystemTempDir(system);
    const QByteArray tmpdir = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(root.filePath("link")));
    const QString folder = PreviewFolder::userPath();
    qputenv("TMPDIR", tmpdir);
    Utils::setSystemTempDir("/tmp");

    // The path lies under the fallback folder and not under the link's target.
    QCOMPARE(folder, system + "/corvane-" + QString::number(::getuid()) + "/corvane_preview");
    QVERIFY(PreviewFolder::prepare(folder));
    QCOMPARE(modeOf(folder), 0700);
    QVERIFY(PreviewFolder::remove(folder));
    QVERIFY(!QFileInfo::exists(folder));
    // Nothing was ever made in the link's target.
    QVERIFY(QDir(target).isEmpty());
}

// Runs before any other test ticks: the countdown is process-wide and starts at 5.
void tst_PreviewWidget::countdownCyclesEverySixTicks()
{
    PreviewWidget w;
    // The interval is an hour, so only hand-driven ticks change the countdown.
    w.setTickInterval(3600000); // ticks are driven by hand here
    w.setPreviewTask(kOrder, Rendering);
    w.startPreview();
    // startPreview fetches once straight away, before any tick.
    QCOMPARE(calls(m_journal, "previewOnTime", m_mark).size(), 1);
    // Six ticks show 5 down to 0; with a count of 0 the state query and the second fetch both
    // happen within the same tick.
    for (int shown = 5; shown >= 0; --shown) {
        tick(&w);
        QCOMPARE(title(&w), QStringLiteral("实时预览任务详情（%1秒后自动刷新）    O-17").arg(shown));
        // The fetch follows the tick that shows 0, after asking for the task's state.
        QCOMPARE(calls(m_journal, "previewOnTime", m_mark).size(), shown == 0 ? 2 : 1);
        QCOMPARE(calls(m_journal, "getTaskStataus", m_mark).size(), shown == 0 ? 1 : 0);
    }
    // The seventh tick starts the count again at 5.
    tick(&w);
    QCOMPARE(title(&w), QString("实时预览任务详情（5秒后自动刷新）    O-17"));
    // The second fetch's files carry the number 2, and the first fetch's files are gone.
    QCOMPARE(folderEntries(), QStringList({"previewImage_2.jpg", "progressImage_2.jpg"}));
}

void tst_PreviewWidget::messageStates_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("expectedTitle");
    QTest::addColumn<QString>("message");

    // Unpacked and negative states show as scheduling, while RenderedSaving and Finished show as
    // done; these titles have three spaces before the order, not the four of the countdown title.
    QTest::newRow("scheduling") << int(Unpacked) << "实时预览任务详情（任务调度中）   O-17" << "任务还在调度中, 请稍后查看";
    QTest::newRow("negative state") << -1 << "实时预览任务详情（任务调度中）   O-17" << "任务还在调度中, 请稍后查看";
    QTest::newRow("saving") << int(RenderedSaving) << "实时预览任务详情（任务已完成）   O-17" << "任务已渲染完成, 无法预览";
    QTest::newRow("finished") << int(Finished) << "实时预览任务详情（任务已完成）   O-17" << "任务已渲染完成, 无法预览";
}

void tst_PreviewWidget::messageStates()
{
    QFETCH(int, state);
    QFETCH(QString, expectedTitle);
    QFETCH(QString, message);
    PreviewWidget w;
    // A short interval, so that any tick would change the title within the 50 ms wait below.
    w.setTickInterval(10);
    QVERIFY(qmlItem(&w, "statusText"));
    // The status text shows its starting message before any task is set.
    QCOMPARE(qmlItem(&w, "statusText")->property("text").toString(), QString("任务还在调度中，请稍后查看......"));
    w.setPreviewTask(kOrder, state);
    w.startPreview();
    QCOMPARE(title(&w), expectedTitle);
    QCOMPARE(qmlItem(&w, "statusText")->property("text").toString(), message);
    // The spinning picture stays visible when there is nothing to preview.
    QVERIFY(qmlItem(&w, "rotateimage")->property("visible").toBool());
    // Nothing is fetched, no folder made, and no tick follows.
    QTest::qWait(50);
    QCOMPARE(title(&w), expectedTitle);
    QVERIFY(calls(m_journal, "previewOnTime", m_mark).isEmpty());
    QVERIFY(!QFileInfo::exists(corvanePreviewDir));
}

void tst_PreviewWidget::renderingFetchesBothPictures()
{
    PreviewWidget w;
    w.setTickInterval(3600000);
    // The title before the start; the fetch on its own does not change it, and only a tick writes
    // the countdown.
    const QString before = title(&w);
    QSignalSpy reflush(&w, &PreviewWidget::needReflush);
    w.setPreviewTask(kOrder, Rendering);
    w.startPreview();

    // The first fetch of the run numbers its files 1.
    QCOMPARE(folderEntries(), QStringList({"previewImage_1.jpg", "progressImage_1.jpg"}));
    QCOMPARE(modeOf(corvanePreviewDir), 0700);
    // needReflush is emitted once, carrying the two file addresses in order: preview, then
    // progress.
    QCOMPARE(reflush.size(), 1);
    const QString previewFile = corvanePreviewDir + "/previewImage_1.jpg";
    // A proper file address: three slashes before an absolute path, never four.
    QCOMPARE(reflush.first().at(0).toString(), "file://" + previewFile);
    QCOMPARE(reflush.first().at(1).toString(), "file://" + corvanePreviewDir + "/progressImage_1.jpg");
    QCOMPARE(QImage(previewFile).size(), QSize(1280, 720));

    QObject* preview = qmlItem(&w, "previewImage");
    QObject* progress = qmlItem(&w, "progressImage");
    QCOMPARE(preview->property("source").toUrl(), QUrl::fromLocalFile(previewFile));
    QTRY_COMPARE_WITH_TIMEOUT(preview->property("status").toInt(), 1, testwaits::kHangCapMs); // Image.Ready
    QTRY_COMPARE_WITH_TIMEOUT(progress->property("status").toInt(), 1, testwaits::kHangCapMs);
    QVERIFY(!qmlItem(&w, "statusText")->property("visible").toBool());
    QVERIFY(!qmlItem(&w, "rotateimage")->property("visible").toBool());
    QCOMPARE(title(&w), before);

    // Each picture is downloaded through the journalled download call, preview first.
    const auto downloads = calls(m_journal, "qtDownloadFile", m_mark);
    QCOMPARE(downloads.size(), 2);
    QCOMPARE(downloads[0].value("path").toString(), previewFile);
    QCOMPARE(calls(m_journal, "previewOnTime", m_mark).first().value("orderNo").toString(), kOrder);
}

// The stand-in's own pictures of a rendering result: they show, and the next refresh shows more.
void tst_PreviewWidget::standInPicturesChange()
{
    setTask(Rendering, QString());
    PreviewWidget w;
    w.setTickInterval(3600000);
    w.setPreviewTask(kOrder, Rendering);
    w.startPreview();
    QCOMPARE(folderEntries(), QStringList({"previewImage_1.jpg", "progressImage_1.jpg"}));
    const QImage first(corvanePreviewDir + "/previewImage_1.jpg");
    QCOMPARE(first.size(), QSize(960, 540));
    QTRY_COMPARE_WITH_TIMEOUT(qmlItem(&w, "previewImage")->property("status").toInt(), 1, testwaits::kHangCapMs); // Image.Ready
    QTRY_COMPARE_WITH_TIMEOUT(qmlItem(&w, "progressImage")->property("status").toInt(), 1, testwaits::kHangCapMs);
    QVERIFY(!qmlItem(&w, "statusText")->property("visible").toBool());
    QVERIFY(!qmlItem(&w, "rotateimage")->property("visible").toBool());

    // The countdown is shared by every opening: at most six ticks to the next refresh.
    for (int i = 0; i < 6 && !folderEntries().contains("previewImage_2.jpg"); ++i)
        tick(&w);
    // Only the newer pair remains after the refresh.
    QCOMPARE(folderEntries(), QStringList({"previewImage_2.jpg", "progressImage_2.jpg"}));
    // The second picture differs from the first.
    QVERIFY(QImage(corvanePreviewDir + "/previewImage_2.jpg") != first);
}

void tst_PreviewWidget::timerRefreshes()
{
    PreviewWidget w;
    // With ticks every 15 ms, a six-tick cycle takes about 90 ms.
    w.setTickInterval(15);
    w.setPreviewTask(kOrder, Rendering);
    w.show();
    w.startPreview();
    QTRY_VERIFY_WITH_TIMEOUT(title(&w).contains("秒后自动刷新"), testwaits::kHangCapMs);
    // Three fetches: the one at start and one for each of two completed cycles.
    QTRY_COMPARE_WITH_TIMEOUT(calls(m_journal, "previewOnTime", m_mark).size(), 3, testwaits::kHangCapMs);
    // Only the latest fetch's pictures are kept.
    QCOMPARE(folderEntries().size(), 2);
    QVERIFY(folderEntries().first().startsWith("previewImage_"));
    // The picture on show is the one file left in the folder.
    QCOMPARE(qmlItem(&w, "previewImage")->property("source").toUrl(),
             QUrl::fromLocalFile(corvanePreviewDir + "/" + folderEntries().first()));

    // Closing hides the window and removes the preview folder.
    w.findChild<QPushButton*>("btnClose")->click();
    QVERIFY(w.isHidden());
    QVERIFY(!QFileInfo::exists(corvanePreviewDir));
    const int fetches = calls(m_journal, "previewOnTime", m_mark).size();
    // No more fetches follow, so closing also stops the countdown.
    QTest::qWait(200);
    QCOMPARE(calls(m_journal, "previewOnTime", m_mark).size(), fetches);
}

void tst_PreviewWidget::refreshByState_data()
{
    QTest::addColumn<int>("stateAtRefresh");
    QTest::addColumn<bool>("closes");

    // A task still rendering, or one whose state has dropped below it, keeps refreshing; saving or
    // finished closes the window at the refresh.
    QTest::newRow("still rendering") << int(Rendering) << false;
    QTest::newRow("back below rendering") << int(RenderFailedRetrying - 3) << false;
    QTest::newRow("saving") << int(RenderedSaving) << true;
    QTest::newRow("finished") << int(Finished) << true;
}

void tst_PreviewWidget::refreshByState()
{
    QFETCH(int, stateAtRefresh);
    QFETCH(bool, closes);
    PreviewWidget w;
    w.setTickInterval(15);
    w.setPreviewTask(kOrder, Rendering);
    w.show();
    w.startPreview();
    QVERIFY(QFileInfo::exists(corvanePreviewDir));
    // The state changes after the first fetch, so the state query at the end of the first cycle
    // sees it.
    setTask(stateAtRefresh, QStringLiteral("/preview.jpg"));
    QTRY_COMPARE_WITH_TIMEOUT(calls(m_journal, "getTaskStataus", m_mark).size(), 1, testwaits::kHangCapMs);
    if (closes) {
        QTRY_VERIFY_WITH_TIMEOUT(w.isHidden(), testwaits::kHangCapMs);
        QVERIFY(!QFileInfo::exists(corvanePreviewDir));
        // A window that closes at the refresh does not fetch a second time.
        QCOMPARE(calls(m_journal, "previewOnTime", m_mark).size(), 1);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(calls(m_journal, "previewOnTime", m_mark).size(), 2, testwaits::kHangCapMs);
        QVERIFY(w.isVisible());
    }
    // Closed in both cases so that the countdown stops before the next test.
    w.close();
}

void tst_PreviewWidget::reopeningContinuesCountdown()
{
    PreviewWidget w;
    w.setTickInterval(3600000);
    w.setPreviewTask(kOrder, Rendering);
    w.startPreview();
    // Two ticks move the count on; the title is read before closing.
    tick(&w, 2);
    const QString stopped = title(&w);
    w.close();
    // Closing removes the folder even partway through a cycle.
    QVERIFY(!QFileInfo::exists(corvanePreviewDir));

    w.setPreviewTask(kOrder, Rendering);
    w.startPreview();
    // File numbers go on growing across openings.
    QCOMPARE(folderEntries(), QStringList({"previewImage_2.jpg", "progressImage_2.jpg"}));
    tick(&w);
    // Reads the single digit after the full-width bracket; the count does not restart on
    // reopening, so one more tick lowers it by one and wraps 0 round to 5, e.g. 3 gives 2 and 0
    // gives 5.
    const int shownBefore = stopped.mid(stopped.indexOf("（") + 1, 1).toInt();
    QCOMPARE(title(&w), QStringLiteral("实时预览任务详情（%1秒后自动刷新）    O-17").arg((shownBefore + 5) % 6));
}

void tst_PreviewWidget::failedPictureKeepsMessage()
{
    // The preview address answers 404, while the progress picture is still served.
    setTask(Rendering, QStringLiteral("/missing.jpg"));
    PreviewWidget w;
    w.setTickInterval(3600000);
    QSignalSpy reflush(&w, &PreviewWidget::needReflush);
    w.setPreviewTask(kOrder, Rendering);
    w.startPreview();
    // needReflush is not emitted when one picture fails.
    QCOMPARE(reflush.size(), 0);
    // The downloading message and the spinner stay up.
    QCOMPARE(qmlItem(&w, "statusText")->property("text").toString(), QString("预览图下载中"));
    QVERIFY(qmlItem(&w, "statusText")->property("visible").toBool());
    QVERIFY(qmlItem(&w, "rotateimage")->property("visible").toBool());
    // Only the progress picture is kept; the failed preview leaves no file behind.
    QCOMPARE(folderEntries(), QStringList({"progressImage_1.jpg"}));
}

void tst_PreviewWidget::plantedLinkIsNeverFollowed()
{
    // Another folder with a file in it, and a link to it in the preview folder's place.
    QTemporaryDir elsewhere;
    QFile keep(elsewhere.filePath("keep.txt"));
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.write("precious");
    keep.close();
    // The link stands where the preview folder should be, before the window starts.
    QVERIFY(QFile::link(elsewhere.path(), corvanePreviewDir));

    PreviewWidget w;
    w.setTickInterval(3600000);
    QSignalSpy reflush(&w, &PreviewWidget::needReflush);
    w.setPreviewTask(kOrder, Rendering);
    w.startPreview();
    w.close();

    // The linked folder gains no files.
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files), QStringList({"keep.txt"}));
    QCOMPARE(reflush.size(), 0);
    // With the link in the folder's place, no download is started at all, so needReflush is not
    // emitted.
    QVERIFY(calls(m_journal, "qtDownloadFile", m_mark).isEmpty());
    // The link itself is left as it was; the test removes it.
    QVERIFY(QFileInfo(corvanePreviewDir).isSymLink());
    QVERIFY(QFile::remove(corvanePreviewDir));

    // A link inside the real folder is removed, not followed.
    QVERIFY(PreviewFolder::prepare(corvanePreviewDir));
    // A link inside the real folder points at the folder holding keep.txt.
    QVERIFY(QFile::link(elsewhere.path(), corvanePreviewDir + "/inner"));
    // Removal deletes the link and does not empty its target.
    QVERIFY(PreviewFolder::remove(corvanePreviewDir));
    QVERIFY(!QFileInfo::exists(corvanePreviewDir));
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files), QStringList({"keep.txt"}));
}

void tst_PreviewWidget::openCentresOnMainWindow()
{
    // No shared window exists yet at this point.
    QVERIFY(!PreviewWidget::existing());
    // Answers the window's geometry request with a fixed rectangle; the direct connection fills in
    // the reference before the emit returns.
    auto geometry = connect(Session::instance(), &Session::sglGetMainPageGeometry, this,
                            [](QRect& r) { r = QRect(100, 50, 1113, 693); }, Qt::DirectConnection);
    PreviewWidget* w = PreviewWidget::open(QStringLiteral("O-16"), Unpacked);
    disconnect(geometry);
    QVERIFY(w->isVisible());
    QVERIFY(w->isModal());
    QVERIFY(w->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(w->windowTitle(), QString("柯梵.实时预览任务详情"));
    // The 1000 x 600 window is centred with integer division: x = 100 + 113 / 2 = 156 and y = 50 +
    // 93 / 2 = 96.
    QCOMPARE(w->pos(), QPoint(100 + (1113 - 1000) / 2, 50 + (693 - 600) / 2));
    QCOMPARE(title(w), QString("实时预览任务详情（任务调度中）   O-16"));
    w->close();
    // The one window is kept and reused.
    QCOMPARE(PreviewWidget::open(kOrder, RenderedSaving), w);
    QCOMPARE(title(w), QString("实时预览任务详情（任务已完成）   O-17"));
    w->close();
    // Deleting the window clears the shared pointer, so later tests start without one.
    delete w;
    QVERIFY(!PreviewWidget::existing());
}

void tst_PreviewWidget::rowPreviewButton()
{
    RenderTaskWgt row;
    taskMessage t = task("scene", QDateTime::currentMSecsSinceEpoch(), Rendering);
    t.results.clear();
    t.results["a"] = entry(kOrder.toStdString());
    row.setRenderTask(t, t.results["a"]);
    // The row's preview button opens the shared window for the row's order.
    row.findChild<QToolButton*>("tbtnPreView")->click();
    PreviewWidget* w = PreviewWidget::existing();
    QVERIFY(w);
    QVERIFY(w->isVisible());
    QCOMPARE(calls(m_journal, "previewOnTime", m_mark).first().value("orderNo").toString(), kOrder);
    // The immediate fetch has left both pictures in the folder.
    QCOMPARE(folderEntries().size(), 2);
    w->close();
    // Deleted so that later tests start without a shared window.
    delete w;
}

void tst_PreviewWidget::dragging()
{
    PreviewWidget w;
    w.setTickInterval(3600000);
    w.move(200, 200);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, testwaits::kHangCapMs));
    auto send = [&w](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
        QMouseEvent e(type, w.mapFromGlobal(global), global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
        QApplication::sendEvent(&w, &e);
    };
    // A press at 210,210 and a move to 260,240 drag the window by 50,30, from 200,200 to 250,230.
    send(QEvent::MouseButtonPress, QPoint(210, 210), Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(260, 240), Qt::LeftButton);
    QCOMPARE(w.pos(), QPoint(250, 230));
    send(QEvent::MouseButtonRelease, QPoint(260, 240), Qt::NoButton);
    // A move after the release does not drag the window.
    send(QEvent::MouseMove, QPoint(300, 300), Qt::NoButton);
    QCOMPARE(w.pos(), QPoint(250, 230));

    // A maximised window ignores dragging.
    w.setWindowState(Qt::WindowMaximized);
    const QPoint maximised = w.pos();
    send(QEvent::MouseButtonPress, maximised + QPoint(10, 10), Qt::LeftButton);
    send(QEvent::MouseMove, maximised + QPoint(80, 80), Qt::LeftButton);
    QCOMPARE(w.pos(), maximised);
    send(QEvent::MouseButtonRelease, maximised, Qt::NoButton);
}

void tst_PreviewWidget::screenshot()
{
    PreviewWidget w;
    w.setTickInterval(3600000);
    w.setPreviewTask(kOrder, Rendering);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, testwaits::kHangCapMs));
    w.startPreview();
    // One tick after the start ensures the pictures have been fetched before the screen is
    // checked.
    tick(&w);
    QTRY_COMPARE_WITH_TIMEOUT(qmlItem(&w, "previewImage")->property("status").toInt(), 1, testwaits::kHangCapMs);
    // The fetched pictures' colours are on screen once the scene has drawn them.
    QTRY_VERIFY_WITH_TIMEOUT(shots::count(shots::image(&w), QColor(40, 90, 160), {}, 20) > 10000
                                 && shots::count(shots::image(&w), QColor(200, 120, 30), {}, 20) > 10000,
                             testwaits::kHangCapMs);
    // The shot must both be saved and be non-empty; it is taken only after more than 10000 pixels
    // within 20 of each fill colour appear on screen.
    QVERIFY(QFileInfo(shots::save(&w, QStringLiteral("preview_window"))).size() > 0);
    w.close();
}

QTEST_MAIN(tst_PreviewWidget)
#include "tst_previewwidget.moc"
