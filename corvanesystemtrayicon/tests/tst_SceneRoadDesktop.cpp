// The whole road of one scene through the real desktop program under a virtual X server: the
// user logs in through the form, the plug-in stand-in submits a scene, the rendering page shows
// the packing, upload and rendering rows, the finished page the finished row, and the result is
// downloaded and unpacked onto the disk, and its folder opened from the row. The lottery page
// shows the service's page, which the web stand-in on this machine serves. Each step leaves a
// screenshot in $CORVANE_SCREENSHOT_DIR, or else in test-shots/scene-road/ of the build folder.

#include "OpenerStandIn.h"

#include "DesktopUnderX.h"

#include "StartupProbe.h"
#include "TestWaits.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const char* const kProgram = "CorvaneSystemTrayIcon";
const char* const kAccount = "13800138000";
const char* const kPassword = "corvane2026";
const char* const kStoreKey = "AKIDDESKTOPROAD";
const char* const kStoreSecret = "desktop-road-secret";
const char* const kBucket = "scenes";

using desktop::run;

} // namespace

class tst_SceneRoadDesktop final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sceneRoad();

private:
    QString path(const QString& sub) const { return m_root.filePath(sub); }
    QProcessEnvironment environment() const;
    QJsonObject control(const QJsonObject& request) const { return desktop::control(path("run/session-control"), request); }
    QJsonObject sessionState() const { return control({{"op", "state"}}).value("state").toObject(); }
    bool waitFor(const std::function<bool(const QJsonObject& state)>& reached, int timeoutMs = testwaits::kHangCapMs);
    QString shot(const QString& name);
    QByteArray xdotool(const QStringList& args) const { return run("xdotool", args, environment()); }
    void click(int x, int y);
    QRect geometry(const QByteArray& window) const { return desktop::windowGeometry(environment(), window); }
    // The largest window on the screen: the one the user looks at.
    QByteArray mainWindow() const;
    // The first paint of a top-level window of the class, as the program notes it.
    bool painted(const QByteArray& className) const;
    // Whether the widget of that name has been painted showing a text that begins with text, and
    // that paint has gone to the screen.
    bool shown(const QByteArray& objectName, const QString& text) const;
    QList<QByteArray> webRequests() const;
    // Visible windows of that size: the login form and the carousel have sizes of their own.
    QList<QByteArray> windowsOfSize(const QSize& size) const;

    QTemporaryDir m_root;
    QString m_programDir;
    QString m_shots;
    VirtualDisplay m_xserver;
    QProcess m_store;
    quint16 m_storePort = 0;
    QProcess m_site;
    QString m_siteUrl;
    QProcess m_program;
};

QProcessEnvironment tst_SceneRoadDesktop::environment() const
{
    QProcessEnvironment env = desktop::userEnvironment(m_root.path(), m_xserver.name());
    // No file manager on the virtual screen: the opener stand-in records what it is given.
    env.insert("PATH", QString::fromUtf8(OpenerStandIn::folder()) + ':' + env.value("PATH"));
    env.insert("FAKE_OPENER_RECORD", path("opened.txt"));
    env.insert(QString::fromLatin1(StartupProbe::kVariable), path("paints.txt"));
    env.insert("CORVANE_SESSION_SITE", m_siteUrl);
    env.insert("CORVANE_SESSION_STORAGE",
               QJsonDocument(QJsonObject{{"endpoint", QStringLiteral("http://127.0.0.1:%1").arg(m_storePort)},
                                         {"bucket", kBucket}, {"ak", kStoreKey}, {"sk", kStoreSecret}})
                   .toJson(QJsonDocument::Compact));
    return env;
}

bool tst_SceneRoadDesktop::waitFor(const std::function<bool(const QJsonObject&)>& reached, int timeoutMs)
{
    return QTest::qWaitFor([&] { return reached(sessionState()); }, timeoutMs);
}

QString tst_SceneRoadDesktop::shot(const QString& name)
{
    const QString file = m_shots + "/" + name + ".png";
    run("import", {"-window", "root", file}, environment());
    return file;
}

void tst_SceneRoadDesktop::click(int x, int y)
{
    xdotool({"mousemove", "--sync", QString::number(x), QString::number(y), "click", "1"});
}

QByteArray tst_SceneRoadDesktop::mainWindow() const
{
    QByteArray best;
    int area = 0;
    for (const QByteArray& id : xdotool({"search", "--onlyvisible", "--name", "."}).split('\n')) {
        const QRect g = id.trimmed().isEmpty() ? QRect() : geometry(id.trimmed());
        if (g.width() * g.height() > area) {
            area = g.width() * g.height();
            best = id.trimmed();
        }
    }
    return area > 100 * 100 ? best : QByteArray();
}

bool tst_SceneRoadDesktop::painted(const QByteArray& className) const
{
    QFile probe(path("paints.txt"));
    return probe.open(QIODevice::ReadOnly) && probe.readAll().contains(' ' + className + '\n');
}

bool tst_SceneRoadDesktop::shown(const QByteArray& objectName, const QString& text) const
{
    QFile probe(path("paints.txt"));
    if (!probe.open(QIODevice::ReadOnly))
        return false;
    const QByteArray wanted = " shows " + objectName + ": " + text.toUtf8();
    for (const QByteArray& line : probe.readAll().split('\n'))
        if (line.contains(wanted))
            return true;
    return false;
}

QList<QByteArray> tst_SceneRoadDesktop::webRequests() const
{
    QFile log(path("web-requests.log"));
    return log.open(QIODevice::ReadOnly) ? log.readAll().split('\n') : QList<QByteArray>();
}

QList<QByteArray> tst_SceneRoadDesktop::windowsOfSize(const QSize& size) const
{
    QList<QByteArray> found;
    for (const QByteArray& id : xdotool({"search", "--onlyvisible", "--name", "."}).split('\n'))
        if (!id.trimmed().isEmpty() && geometry(id.trimmed()).size() == size)
            found << id.trimmed();
    return found;
}

void tst_SceneRoadDesktop::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(desktop::makeUserFolders(m_root.path()));
    m_programDir = path("Corvane");
    QVERIFY(desktop::layOutProgramFolder(m_programDir));
    // Artefacts outlive the run, unlike the test's own folders.
    m_shots = qEnvironmentVariable("CORVANE_SCREENSHOT_DIR", CORVANE_BINARY_DIR "/test-shots/scene-road");
    QVERIFY(QDir().mkpath(m_shots));

    QVERIFY(m_xserver.start());

    m_store.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_store.start("node", {CORVANE_SOURCE_DIR "/testpeers/s3/server.js", "--dir", path("store"), "--ak", kStoreKey,
                           "--sk", kStoreSecret, "--bucket", kBucket});
    QVERIFY(QDir().mkpath(path("store")));
    QTRY_VERIFY_WITH_TIMEOUT(m_store.canReadLine(), testwaits::kHangCapMs);
    m_storePort = quint16(QJsonDocument::fromJson(m_store.readLine()).object().value("port").toInt());
    QVERIFY(m_storePort > 0);

    // The service's web site on this machine, where every service address of the user points.
    m_site.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_site.start("node", {CORVANE_SOURCE_DIR "/testpeers/web/site.js", "--log", path("web-requests.log")});
    QTRY_VERIFY_WITH_TIMEOUT(m_site.canReadLine(), testwaits::kHangCapMs);
    const int sitePort = QJsonDocument::fromJson(m_site.readLine()).object().value("port").toInt();
    QVERIFY(sitePort > 0);
    m_siteUrl = QStringLiteral("http://127.0.0.1:%1").arg(sitePort);
    {
        QSettings settings(path("config/Brisol/Corvane.conf"), QSettings::IniFormat);
        for (const char* key : {"Service/SiteUrl", "Service/ApiUrl", "Service/SiblingSiteUrl", "Service/WalkthroughSiteUrl"})
            settings.setValue(key, m_siteUrl);
        settings.setValue("Service/CustomerChatUrl", m_siteUrl + "/chat");
    }

    // The demo account, results downloading by themselves, and steps slow enough to be seen.
    QFile fixture(path("fixture.json"));
    QVERIFY(fixture.open(QIODevice::WriteOnly));
    fixture.write(QJsonDocument(QJsonObject{
        {"accounts", QJsonArray{QJsonObject{{"account", kAccount}, {"password", kPassword}, {"userId", 10086},
                                            {"nickName", QStringLiteral("设计师小王")}, {"balance", 268.5},
                                            {"vipLevel", 2}}}},
        {"adverts", QJsonArray{QJsonObject{{"linkUrl", "/activity/newyear"}, {"imageUrl", "/static/adv/newyear.png"}}}},
        {"settings", QJsonObject{{"downloadDir", path("downloads")}, {"autoDownload", true}}},
        {"timing", QJsonObject{{"packingStepMs", 700}, {"uploadStepMs", 700}, {"renderStepMs", 700},
                               {"downloadStepMs", 300}, {"progressStep", 20}}}}).toJson());
    fixture.close();

    // A scene folder as the plug-in leaves it.
    QVERIFY(QDir().mkpath(path("scene/maps")));
    for (const char* name : {"scene/客厅.max", "scene/maps/wood.jpg"}) {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(256 * 1024, name[6]));
    }

    m_program.setProcessEnvironment(environment());
    m_program.setWorkingDirectory(m_root.path());
    m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_program.start(m_programDir + "/" + kProgram, QStringList());
    QVERIFY(m_program.waitForStarted(testwaits::kHangCapMs));
}

void tst_SceneRoadDesktop::cleanupTestCase()
{
    if (m_program.state() != QProcess::NotRunning) {
        m_program.terminate();
        if (!m_program.waitForFinished(10000))
            m_program.kill();
    }
    // The updater the program started ends with it.
    QFile peers(path("peers.jsonl"));
    if (peers.open(QIODevice::ReadOnly))
        for (const QByteArray& line : peers.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            const qint64 pid = qint64(o.value("pid").toDouble());
            const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
            if (o.value("event").toString() == "started" && pid > 0 && exe.startsWith(m_root.path() + "/"))
                QProcess::execute("kill", {QString::number(pid)});
        }
    for (QProcess* peer : {&m_store, &m_site}) {
        peer->closeWriteChannel();
        if (!peer->waitForFinished(10000))
            peer->kill();
    }
    m_xserver.stop();
}

void tst_SceneRoadDesktop::sceneRoad()
{
    // Login: the form takes the account, then the password; the user notice is ticked and the
    // login button pressed (places in the fixed-size login window).
    QByteArray window;
    QVERIFY(QTest::qWaitFor([&] {
        window = mainWindow();
        return !window.isEmpty() || m_program.state() == QProcess::NotRunning;
    }, testwaits::kHangCapMs));
    QVERIFY2(m_program.state() == QProcess::Running,
             qPrintable(QStringLiteral("the program ended (%1); the X server %2")
                            .arg(m_program.exitCode())
                            .arg(m_xserver.running() ? "runs" : "ended")));
    QVERIFY(!window.isEmpty());
    // The login window's first paint, as the program notes it.
    QVERIFY2(QTest::qWaitFor([&] { return painted("LoginWidget"); }, testwaits::kHangCapMs),
             "the login window was never painted");
    xdotool({"windowfocus", "--sync", QString::fromLatin1(window)});
    const QRect login = geometry(window);
    click(login.x() + 150, login.y() + 235);
    xdotool({"type", "--delay", "20", kAccount});
    click(login.x() + 150, login.y() + 302);
    xdotool({"type", "--delay", "20", kPassword});
    // The user notice must be acknowledged: its box sits under the login button.
    click(login.x() + 121, login.y() + 474);
    shot("1-login");
    click(login.x() + 213, login.y() + 421);
    QVERIFY2(waitFor([](const QJsonObject& s) { return s.value("loggedIn").toBool(); }), "not logged in");
    // The main window, larger than the login window, comes up.
    QVERIFY2(QTest::qWaitFor([&] { return geometry(mainWindow()).width() > 1000 && painted("MainPageWgt"); },
                             testwaits::kHangCapMs), "no main window");
    // Logged in, the user no longer sees the form, not even behind the main window.
    QVERIFY2(windowsOfSize(login.size()).isEmpty(), "the login form stays mapped");
    shot("2-main-window");
    // The carousel's pictures come from the service's site on this machine; the user closes it.
    QVERIFY2(QTest::qWaitFor([&] { return webRequests().contains("GET /static/adv/newyear.png"); }, testwaits::kHangCapMs),
             webRequests().join('\n').constData());
    QVERIFY2(QTest::qWaitFor([&] { return painted("CarouselImageWindow"); }, testwaits::kHangCapMs), "no carousel");
    const QSize carouselSize(800, 500);
    const QList<QByteArray> carousel = windowsOfSize(carouselSize);
    QCOMPARE(carousel.size(), 1);
    shot("2-carousel");
    const QRect advert = geometry(carousel.first());
    click(advert.x() + 764, advert.y() + 29); // its ×
    QVERIFY2(QTest::qWaitFor([&] { return windowsOfSize(carouselSize).isEmpty(); }, testwaits::kHangCapMs),
             "the carousel stays open");

    // The plug-in stand-in submits the scene.
    const QByteArray reply = run(QString::fromUtf8(CORVANE_PROGRAM_DIR) + "/maxplugin",
                                 {"2", QStringLiteral("客厅.max"), path("scene"),
                                  R"({"renderer":"vray","cameras":["Cam01"],"width":640,"height":360})"},
                                 environment());
    QVERIFY2(reply.contains("\"ok\":true"), reply.constData());

    const auto transfer = [](int state) {
        return [state](const QJsonObject& s) {
            const QJsonObject u = s.value("uploadTask").toObject();
            return u.value("state").toInt() == state && u.value("progress").toInt() >= 20;
        };
    };
    // Each picture is taken once the row shows its step on the screen.
    const auto showing = [this](const QByteArray& objectName, const QString& text) {
        return QTest::qWaitFor([&] { return shown(objectName, text); }, testwaits::kHangCapMs);
    };
    QVERIFY2(waitFor(transfer(1)), "no packing row");
    QVERIFY2(showing("labStatus", QStringLiteral("打包中")), "the packing row was never painted");
    shot("3-packing");
    QVERIFY2(waitFor(transfer(4)), "no upload row");
    QVERIFY2(showing("labStatus", QStringLiteral("上传中")), "the upload row was never painted");
    shot("4-upload");

    QString taskId;
    const auto taskAt = [&](int state) {
        return [&taskId, state](const QJsonObject& s) {
            for (const QJsonValue t : s.value("tasks").toArray())
                if (t.toObject().value("taskName").toString() == QStringLiteral("客厅.max") && t.toObject().value("state").toInt() == state) {
                    taskId = t.toObject().value("taskId").toString();
                    return true;
                }
            return false;
        };
    };
    QVERIFY2(waitFor(taskAt(17)), "no rendering phase");
    QVERIFY2(showing("labStatus", QStringLiteral("渲染中")), "the rendering row was never painted");
    shot("5-rendering");
    QVERIFY2(waitFor(taskAt(22)), "not finished");

    // The finished page (its button in the fixed-size main window's side bar); the result is
    // already on its way down, as automatic download is on.
    const QRect main = geometry(mainWindow());
    click(main.x() + 47, main.y() + 213);
    // The click shows the finished page, hidden until now: its count line is painted.
    QVERIFY2(showing("labFinishedTips", QStringLiteral("已完成（共1个）")), "the finished page was never shown");
    shot("6-finished");
    QVERIFY2(waitFor([&](const QJsonObject& s) {
        for (const QJsonValue o : s.value("downloadHistory").toArray())
            if (o.toString().startsWith(taskId + "-"))
                return true;
        return false;
    }), "not downloaded");
    QVERIFY2(showing("statusFlagWgt", QStringLiteral("已下载")), "the row never showed the download");
    shot("7-downloaded");

    // "打开结果所在的文件夹" in the pop-up of the row's 操作选项, which the pointer opens; the
    // pop-up takes the click once it has painted.
    const QByteArray folder = "xdg-open\t" + QUrl::fromLocalFile(path(QStringLiteral("downloads/客厅/Cam01"))).toEncoded();
    const auto opened = [this] {
        QFile record(path("opened.txt"));
        return record.open(QIODevice::ReadOnly) ? record.readAll().split('\n') : QList<QByteArray>();
    };
    xdotool({"mousemove", "--sync", QString::number(main.x() + 992), QString::number(main.y() + 300)});
    QVERIFY2(QTest::qWaitFor([&] { return painted("CustomMenuWgt"); }, testwaits::kHangCapMs), "no pop-up");
    click(main.x() + 951, main.y() + 337);
    QVERIFY2(QTest::qWaitFor([&] { return opened().contains(folder); }, testwaits::kHangCapMs),
             "the result folder was not opened");
    shot("8-folder-opened");
    for (const QByteArray& line : opened())
        QVERIFY2(line.isEmpty() || line == folder, line.constData());

    // The scene reached the store, the frame the user's download folder.
    QDirIterator objects(path("store/scenes"), {"*._S3rver_object"}, QDir::Files, QDirIterator::Subdirectories);
    QStringList stored;
    while (objects.hasNext())
        stored << objects.next();
    QCOMPARE(stored.filter(taskId).size(), 1);
    const QImage frame(path(QStringLiteral("downloads/客厅/Cam01/Cam01.png")));
    QCOMPARE(frame.size(), QSize(640, 360));

    // 抽奖 (the side bar's fifth button) shows the lottery page of the site on this machine: the
    // page asks for its prizes once the web view runs it.
    click(main.x() + 47, main.y() + 426);
    QVERIFY2(QTest::qWaitFor([&] { return webRequests().contains("GET /member/activity/prizes"); }, testwaits::kHangCapMs),
             webRequests().join('\n').constData());
    QVERIFY(webRequests().contains("GET /member/passport/auth"));
    shot("9-lottery");
    QVERIFY2(windowsOfSize(login.size()).isEmpty(), "the login form stays mapped");
}

QTEST_GUILESS_MAIN(tst_SceneRoadDesktop)
#include "tst_SceneRoadDesktop.moc"
