// scripts/run-desktop as a user runs it with `make run`, without a display, ended by Ctrl+C: the
// terminal sends SIGINT to the whole foreground process group. The program quits first, then the
// X server; nothing of the run stays behind: no process, no result store, no X socket,
// no service addresses in the user's settings. While it runs, every service address points at
// the local web stand-in, which gets the pictures the main window fetches.

#include "DesktopUnderX.h"
#include "TestWaits.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>

namespace {

const char* const kAccount = "13800138000";

} // namespace

class tst_RunDesktop final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void interruptEndsTheRunInOrder();

private:
    QString path(const QString& sub) const { return m_root.filePath(sub); }
    QString runDir() const { return path("build/run"); }
    QJsonObject control(const QJsonObject& request) const { return desktop::control(runDir() + "/session-control", request); }
    QStringList resultStores() const;
    // Processes whose environment names this test's temporary folder: everything the run started.
    QStringList processesOfTheRun() const;
    QString serviceSetting(const QString& key) const;

    QTemporaryDir m_root;
    QProcessEnvironment m_env;
    QProcess m_run;
    QByteArray m_output;
};

QStringList tst_RunDesktop::resultStores() const
{
    QStringList found;
    QDirIterator it(path("tmp"), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (it.next().section('/', -1).startsWith("corvane-results-"))
            found << it.filePath();
    return found;
}

QStringList tst_RunDesktop::processesOfTheRun() const
{
    const QByteArray mark = "TMPDIR=" + QFile::encodeName(path("tmp"));
    QStringList found;
    for (const QString& pid : QDir("/proc").entryList({"[0-9]*"}, QDir::Dirs)) {
        QFile environ("/proc/" + pid + "/environ");
        if (!environ.open(QIODevice::ReadOnly))
            continue;
        if (environ.readAll().split('\0').contains(mark)) {
            QFile cmdline("/proc/" + pid + "/cmdline");
            cmdline.open(QIODevice::ReadOnly);
            found << pid + ' ' + QString::fromLocal8Bit(cmdline.readAll().replace('\0', ' '));
        }
    }
    return found;
}

QString tst_RunDesktop::serviceSetting(const QString& key) const
{
    const QSettings store(path("config/Brisol/Corvane.conf"), QSettings::IniFormat);
    return store.value(key).toString();
}

void tst_RunDesktop::initTestCase()
{
    QVERIFY(m_root.isValid());
    for (const char* sub : {"home", "config", "data", "tmp", "downloads"})
        QVERIFY(QDir().mkpath(path(sub)));
    QVERIFY(QFile::setPermissions(path("tmp"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // A build folder of the test's own: the program folder as the build lays it out.
    QVERIFY(desktop::layOutProgramFolder(path("build/bin")));

    // A user's own settings survive the run untouched, beside the keys the run adds and takes back.
    {
        QSettings store(path("config/Brisol/Corvane.conf"), QSettings::IniFormat);
        store.setValue("Network/ResetCommand", QStringList{"true"});
        store.setValue("Service/CustomerQQNumber", "800800800");
    }

    QFile fixture(path("fixture.json"));
    QVERIFY(fixture.open(QIODevice::WriteOnly));
    fixture.write(QJsonDocument(QJsonObject{
        {"accounts", QJsonArray{QJsonObject{{"account", kAccount}, {"password", "corvane2026"}, {"userId", 10086},
                                            {"jumpToken", "jump-secret"}}}},
        {"loginConfig", QJsonObject{{"account", kAccount}, {"password", "corvane2026"}, {"remember", true}, {"autoLogin", true}}},
        {"adverts", QJsonArray{QJsonObject{{"linkUrl", "/activity/newyear"}, {"imageUrl", "/static/adv/newyear.png"}}}},
        {"settings", QJsonObject{{"downloadDir", path("downloads")}, {"autoDownload", true}}},
        {"timing", QJsonObject{{"packingStepMs", 50}, {"uploadStepMs", 50}, {"renderStepMs", 50},
                               {"downloadStepMs", 50}, {"progressStep", 50}}}}).toJson());
    fixture.close();

    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert("HOME", path("home"));
    m_env.insert("XDG_CONFIG_HOME", path("config"));
    m_env.insert("XDG_DATA_HOME", path("data"));
    m_env.insert("TMPDIR", path("tmp"));
    m_env.insert("CORVANE_SESSION_FIXTURE", path("fixture.json"));
    m_env.remove("DISPLAY");
    m_env.remove("WAYLAND_DISPLAY");
    m_env.remove("CORVANE_SCREENSHOT");
    m_env.remove("CORVANE_SCREENSHOT_DIR");
}

void tst_RunDesktop::cleanupTestCase()
{
    // Whatever a failed run left is ended, so that it does not outlive the test.
    if (m_run.state() != QProcess::NotRunning) {
        ::kill(-pid_t(m_run.processId()), SIGKILL);
        m_run.waitForFinished(10000);
    }
    for (const QString& process : processesOfTheRun())
        ::kill(process.section(' ', 0, 0).toInt(), SIGKILL);
}

void tst_RunDesktop::interruptEndsTheRunInOrder()
{
    // A process group of its own, as a shell gives the command it runs in the foreground.
    m_run.setProcessEnvironment(m_env);
    m_run.setProcessChannelMode(QProcess::MergedChannels);
    connect(&m_run, &QProcess::readyRead, this, [this] { m_output += m_run.readAll(); });
    m_run.start("setsid", {"bash", CORVANE_SOURCE_DIR "/scripts/run-desktop", path("build")});
    QVERIFY(m_run.waitForStarted(testwaits::kHangCapMs));

    const auto running = [this] { return m_run.state() == QProcess::Running; };
    QVERIFY2(QTest::qWaitFor([&] { return !running() || control({{"op", "ping"}}).value("ok").toBool(); },
                             testwaits::kHangCapMs) && running(),
             m_output.constData());
    const QRegularExpressionMatch display = QRegularExpression("running under Xvfb on :(\\d+)").match(QString::fromLocal8Bit(m_output));
    QVERIFY2(display.hasMatch(), m_output.constData());
    const QString xsocket = "/tmp/.X11-unix/X" + display.captured(1);
    const auto inode = [&xsocket] {
        struct stat info {};
        return ::stat(QFile::encodeName(xsocket).constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    const ino_t xsocketInode = inode();
    QVERIFY(xsocketInode != 0);

    // Every service address of the run is on the stand-in.
    const QUrl site(serviceSetting("Service/SiteUrl"));
    QCOMPARE(site.host(), QStringLiteral("127.0.0.1"));
    for (const char* key : {"Service/ApiUrl", "Service/CustomerChatUrl", "Service/SiblingSiteUrl",
                            "Service/WalkthroughSiteUrl", "Service/SpeedTestSite"})
        QVERIFY2(QUrl(serviceSetting(key)).authority() == site.authority(), key);

    // Logged in by itself, the main window fetches its pictures from the stand-in; a scene the
    // plug-in submits finishes and its result downloads, which opens the stand-in's result store.
    const auto requests = [this] {
        QFile log(runDir() + "/web-requests.log");
        return log.open(QIODevice::ReadOnly) ? log.readAll().split('\n') : QList<QByteArray>();
    };
    QVERIFY2(QTest::qWaitFor([&] { return requests().contains("GET /static/adv/newyear.png"); }, testwaits::kHangCapMs),
             requests().join('\n').constData());
    const QByteArray reply = desktop::run(CORVANE_PROGRAM_DIR "/maxplugin",
                                          {"2", "Scene.max", path("no-such-scene"), R"({"renderer":"vray"})"}, m_env);
    QVERIFY2(reply.contains("\"ok\":true"), reply.constData());
    QVERIFY2(QTest::qWaitFor([&] {
        const QJsonObject s = control({{"op", "state"}}).value("state").toObject();
        return !s.value("downloadHistory").toArray().isEmpty();
    }, testwaits::kHangCapMs), "nothing downloaded");
    QVERIFY(!resultStores().isEmpty());

    QVERIFY(::kill(-pid_t(m_run.processId()), SIGINT) == 0);
    QVERIFY2(m_run.waitForFinished(testwaits::kHangCapMs), m_output.constData());
    m_output += m_run.readAll();

    QVERIFY2(!m_output.contains("X11 connection broke"), m_output.constData());
    QCOMPARE(m_run.exitStatus(), QProcess::NormalExit);
    QVERIFY2(m_run.exitCode() == 0, m_output.constData());
    QVERIFY2(QTest::qWaitFor([&] { return processesOfTheRun().isEmpty(); }, testwaits::kHangCapMs),
             qPrintable(processesOfTheRun().join('\n')));
    QVERIFY2(resultStores().isEmpty(), qPrintable(resultStores().join('\n')));
    QVERIFY(!QFileInfo::exists(runDir() + "/session-control"));
    // The display's socket went with the server (another server may have taken the number since).
    QVERIFY(inode() != xsocketInode);

    // The run's addresses are gone from the settings; what the user had there stays.
    QVERIFY(serviceSetting("Service/SiteUrl").isEmpty());
    QVERIFY(serviceSetting("Service/ApiUrl").isEmpty());
    QCOMPARE(serviceSetting("Service/CustomerQQNumber"), QStringLiteral("800800800"));
    const QSettings store(path("config/Brisol/Corvane.conf"), QSettings::IniFormat);
    QCOMPARE(store.value("Network/ResetCommand").toStringList(), QStringList{"true"});
    // No token reaches the request log: it holds paths only.
    for (const QByteArray& line : requests())
        QVERIFY2(!line.contains('?') && !line.contains("jump-secret"), line.constData());
}

QTEST_GUILESS_MAIN(tst_RunDesktop)
#include "tst_RunDesktop.moc"
