// scripts/run-desktop as a user runs it with `make run`, without a display: ended by Ctrl+C (the
// terminal sends SIGINT to its whole foreground process group), by kill -9, or by a program that
// cannot start. The program and every process it started end first, then the stand-ins, then the
// X server; nothing of the run stays behind: no process, no result store, no X socket, no service
// addresses in the user's settings, no lock held by what the program started. While it runs, every
// service address points at the local web stand-in, which gets the pictures the main window
// fetches, and the lines they replaced are kept beside the settings, where the next run finds them
// whatever its build folder, and puts them back before it builds. A second run (whatever its
// TMPDIR, or from another runtime folder on the same build folder), or the program started by
// hand, while one runs or builds touches nothing of it and brings its window to the front; a user
// id without a name runs too, also where another user's X server left its keymap, and its own X
// server leaves none.

#include "DesktopUnderX.h"
#include "TestWaits.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace {

const char* const kAccount = "13800138000";
// The user's own address, which every run replaces and must give back.
const char* const kUserSite = "https://www.corvane.example/";

// One run of the script as a shell runs a command in the foreground: a process group of its own,
// which the terminal's Ctrl+C reaches whole.
struct Run
{
    QProcess process;
    QByteArray output;
    QString build;

    bool running() const { return process.state() != QProcess::NotRunning; }
    QString runDir() const { return build + QStringLiteral("/run"); }
    QString lastLine() const { return QString::fromLocal8Bit(output.trimmed()).section('\n', -1); }
    // What a failure shows: the end of the output, where the run says why it ended.
    QByteArray tail() const { return output.right(900); }
    // The number of the run's virtual display; empty before the run has said it.
    QString display() const
    {
        return QRegularExpression("running under Xvfb on :(\\d+)").match(QString::fromLocal8Bit(output)).captured(1);
    }
    bool finish()
    {
        // A run whose end was already seen (by a wait that handled events) has finished too.
        const bool ended = !running() || process.waitForFinished(testwaits::kHangCapMs);
        output += process.readAll();
        return ended;
    }
};

} // namespace

class tst_RunDesktop final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void startThatFailsSaysWhy_data();
    void startThatFailsSaysWhy();
    void interruptEndsTheRunInOrder();
    void aRunIsLeftWhole();
    void secondRunWhileTheFirstBuilds_data();
    void secondRunWhileTheFirstBuilds();
    void runsStartedAtOnce();
    void runBesideACopyStartedByHand();
    void userWithoutAName_data();
    void userWithoutAName();
    void processStartedWhileEndingIsEnded();
    void programEndsBeforeItsHelpers();
    void killedRunIsPutRightByTheNext_data();
    void killedRunIsPutRightByTheNext();
    void killedRunEndsWithIt();

private:
    QString path(const QString& sub) const { return m_root.filePath(sub); }
    QString settingsFile() const { return path("config/Brisol/Corvane.conf"); }
    QString backupFile() const { return path("config/Brisol/Corvane.run-desktop.json"); }
    // A build folder of the test's own: the program folder as the build lays it out.
    QString layOutBuild(const QString& name) const;
    // `scripts/run-desktop [options] build` in the user's environment (env, else the test's own),
    // run by asUser (a command that runs another as some user) when given, from the checkout or
    // from the copy of its scripts folder in sourceDir.
    std::unique_ptr<Run> start(const QString& build, const QStringList& options = {},
                               const QProcessEnvironment& env = {}, const QStringList& asUser = {},
                               const QString& sourceDir = QStringLiteral(CORVANE_SOURCE_DIR));
    // A stand-in for make that notes the user's Service/SiteUrl line as it finds it, and fails.
    QString failingMake(const QString& note) const;
    // A program at path that notes it has started in the file started, then waits until
    // release(fifo) and fails; ignoring TERM when told.
    bool heldProgram(const QString& path, const QString& started, const QString& fifo, bool ignoreTerm = false) const;
    // Lets the programs that wait on fifo go.
    static bool release(const QString& fifo);
    // The environment of another terminal of the same user, with a TMPDIR of its own and, when
    // told, a runtime folder of its own too.
    QProcessEnvironment otherTerminal(const QString& name, bool ownRuntime);
    // Until the session stand-in in the program answers, or the run has ended.
    bool waitUntilServing(Run& run) const;
    QStringList resultStores() const;
    // Processes whose environment names one of the test's temporary folders (or one of tmpdirs):
    // everything the runs started, as "PID COMMAND LINE".
    QStringList processesOfTheRun(const QStringList& tmpdirs = {}) const;
    // The processes that hold file open, as processesOfTheRun gives them.
    QStringList holdersOf(const QString& file) const;
    bool runs(const QString& commandPart) const;
    QString serviceSetting(const QString& key) const;
    // The user's own settings, as before any run.
    void checkUserSettings() const;

    // A short name: the program's socket in the runtime folder below it must fit a socket address.
    QTemporaryDir m_root{QDir::tempPath() + QStringLiteral("/r-XXXXXX")};
    QProcessEnvironment m_env;
    QStringList m_tmpdirs; // every TMPDIR the test's runs were given
};

QString tst_RunDesktop::layOutBuild(const QString& name) const
{
    const QString build = path(name);
    return desktop::layOutProgramFolder(build + "/bin") ? build : QString();
}

std::unique_ptr<Run> tst_RunDesktop::start(const QString& build, const QStringList& options,
                                           const QProcessEnvironment& env, const QStringList& asUser,
                                           const QString& sourceDir)
{
    auto run = std::make_unique<Run>();
    run->build = build;
    run->process.setProcessEnvironment(env.isEmpty() ? m_env : env);
    run->process.setProcessChannelMode(QProcess::MergedChannels);
    Run* r = run.get();
    connect(&run->process, &QProcess::readyRead, this, [r] { r->output += r->process.readAll(); });
    run->process.start("setsid", asUser + QStringList{"bash", sourceDir + "/scripts/run-desktop"} + options
                                     + QStringList{build});
    return run;
}

QString tst_RunDesktop::failingMake(const QString& note) const
{
    const QString make = path("failing-make");
    QFile script(make);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    script.write("#!/bin/sh\ngrep -h '^SiteUrl=' '" + QFile::encodeName(settingsFile()) + "' >'" + QFile::encodeName(note)
                 + "'\nexit 2\n");
    script.close();
    return script.setPermissions(script.permissions() | QFile::ExeOwner) ? make : QString();
}

bool tst_RunDesktop::heldProgram(const QString& path, const QString& started, const QString& fifo, bool ignoreTerm) const
{
    if (!QFileInfo::exists(fifo) && ::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
        return false;
    QFile program(path);
    program.remove();
    if (!program.open(QIODevice::WriteOnly))
        return false;
    // The fifo is open before the note, so that a release after the note always finds a reader.
    program.write("#!/bin/bash\n" + QByteArray(ignoreTerm ? "trap '' TERM INT HUP\n" : "") + "exec 3<>'"
                  + QFile::encodeName(fifo) + "'\n: >'" + QFile::encodeName(started) + "'\nread -r _ <&3\nexit 2\n");
    program.close();
    return program.setPermissions(program.permissions() | QFile::ExeOwner);
}

bool tst_RunDesktop::release(const QString& fifo)
{
    const int end = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    const bool written = end >= 0 && ::write(end, "\n", 1) == 1;
    if (end >= 0)
        ::close(end);
    return written;
}

QProcessEnvironment tst_RunDesktop::otherTerminal(const QString& name, bool ownRuntime)
{
    QProcessEnvironment env = m_env;
    const QString tmpdir = path(name + "-tmp");
    QDir().mkpath(tmpdir);
    env.insert("TMPDIR", tmpdir);
    m_tmpdirs << tmpdir;
    if (ownRuntime) {
        const QString runtime = path(name + "-run");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("XDG_RUNTIME_DIR", runtime);
    }
    return env;
}

bool tst_RunDesktop::waitUntilServing(Run& run) const
{
    const QString socket = run.runDir() + "/session-control";
    return QTest::qWaitFor([&] {
        return !run.running() || desktop::control(socket, {{"op", "ping"}}).value("ok").toBool();
    }, testwaits::kHangCapMs) && run.running();
}

QStringList tst_RunDesktop::resultStores() const
{
    QStringList found;
    QDirIterator it(path("tmp"), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (it.next().section('/', -1).startsWith("corvane-results-"))
            found << it.filePath();
    return found;
}

QStringList tst_RunDesktop::processesOfTheRun(const QStringList& tmpdirs) const
{
    const QStringList& wanted = tmpdirs.isEmpty() ? m_tmpdirs : tmpdirs;
    QStringList found;
    for (const QString& pid : QDir("/proc").entryList({"[0-9]*"}, QDir::Dirs)) {
        QFile environ("/proc/" + pid + "/environ");
        if (!environ.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> variables = environ.readAll().split('\0');
        if (std::any_of(wanted.begin(), wanted.end(), [&variables](const QString& tmpdir) {
                return variables.contains("TMPDIR=" + QFile::encodeName(tmpdir));
            })) {
            QFile cmdline("/proc/" + pid + "/cmdline");
            cmdline.open(QIODevice::ReadOnly);
            found << pid + ' ' + QString::fromLocal8Bit(cmdline.readAll().replace('\0', ' '));
        }
    }
    return found;
}

QStringList tst_RunDesktop::holdersOf(const QString& file) const
{
    QStringList found;
    for (const QString& process : processesOfTheRun()) {
        const QString fds = "/proc/" + process.section(' ', 0, 0) + "/fd";
        for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            if (QFile::symLinkTarget(fds + '/' + fd) == file) {
                found << process;
                break;
            }
    }
    return found;
}

bool tst_RunDesktop::runs(const QString& commandPart) const
{
    for (const QString& process : processesOfTheRun())
        if (process.contains(commandPart))
            return true;
    return false;
}

QString tst_RunDesktop::serviceSetting(const QString& key) const
{
    const QSettings store(settingsFile(), QSettings::IniFormat);
    return store.value(key).toString();
}

void tst_RunDesktop::checkUserSettings() const
{
    QCOMPARE(serviceSetting("Service/SiteUrl"), QString::fromLatin1(kUserSite));
    QVERIFY(serviceSetting("Service/ApiUrl").isEmpty());
    QCOMPARE(serviceSetting("Service/CustomerQQNumber"), QStringLiteral("800800800"));
    const QSettings store(settingsFile(), QSettings::IniFormat);
    QCOMPARE(store.value("Network/ResetCommand").toStringList(), QStringList{"true"});
    QVERIFY(!QFileInfo::exists(backupFile()));
    // Nothing half-written is left beside them.
    QCOMPARE(QDir(path("config/Brisol")).entryList({".*"}, QDir::Files | QDir::Hidden), QStringList());
}

void tst_RunDesktop::initTestCase()
{
    QVERIFY(m_root.isValid());
    for (const char* sub : {"home", "config", "data", "tmp", "run", "downloads"})
        QVERIFY(QDir().mkpath(path(sub)));
    for (const char* sub : {"tmp", "run"})
        QVERIFY(QFile::setPermissions(path(sub), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // A user's own settings survive every run untouched, beside the keys a run sets and takes back.
    {
        QSettings store(settingsFile(), QSettings::IniFormat);
        store.setValue("Network/ResetCommand", QStringList{"true"});
        store.setValue("Service/CustomerQQNumber", "800800800");
        store.setValue("Service/SiteUrl", kUserSite);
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
    m_tmpdirs << path("tmp");
    m_env.insert("CORVANE_SESSION_FIXTURE", path("fixture.json"));
    m_env.remove("DISPLAY");
    m_env.remove("WAYLAND_DISPLAY");
    // The user's runtime folder; without one the runs would meet the real user's in /tmp.
    m_env.insert("XDG_RUNTIME_DIR", path("run"));
    m_env.remove("CORVANE_SCREENSHOT");
    m_env.remove("CORVANE_SCREENSHOT_DIR");
}

void tst_RunDesktop::cleanup()
{
    // Whatever a failed case left is ended, so that it outlives neither its case nor the test, and
    // holds no lock the next case's run would find.
    for (const QString& process : processesOfTheRun())
        ::kill(process.section(' ', 0, 0).toInt(), SIGKILL);
    QVERIFY2(QTest::qWaitFor([this] { return processesOfTheRun().isEmpty(); }, testwaits::kHangCapMs),
             qPrintable(processesOfTheRun().join('\n')));
}

void tst_RunDesktop::startThatFailsSaysWhy_data()
{
    // The program is the built one without a library it links or without its run bit, or a
    // script in its place.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line"); // %1: the program's path
    QTest::newRow("a library missing")
        << "no library" << QByteArray() << 127
        << "run-desktop: CorvaneSystemTrayIcon cannot start: shared libraries not found: libUtils.so";
    // Not "not built": building again would not change it.
    QTest::newRow("no run bit") << "no run bit" << QByteArray() << 126
                                << "run-desktop: CorvaneSystemTrayIcon cannot start: %1 cannot be executed (it is not "
                                   "an executable file)";
    QTest::newRow("killed") << "script" << QByteArray("#!/bin/sh\nkill -KILL $$\n") << 128 + SIGKILL
                            << "run-desktop: CorvaneSystemTrayIcon was ended by signal SIGKILL";
    QTest::newRow("a failure status") << "script" << QByteArray("#!/bin/sh\nexit 3\n") << 3
                                      << "run-desktop: CorvaneSystemTrayIcon ended with status 3";
}

void tst_RunDesktop::startThatFailsSaysWhy()
{
    QFETCH(QString, change);
    QFETCH(QByteArray, script);
    QFETCH(int, status);
    QFETCH(QString, line);

    const QString build = layOutBuild(QStringLiteral("build-start-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(!build.isEmpty());
    const QString program = build + "/bin/CorvaneSystemTrayIcon";
    if (change == "no library") {
        // The program and most of its libraries link it.
        QVERIFY(QFile::remove(build + "/bin/libUtils.so"));
    } else if (change == "no run bit") {
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    } else {
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(script);
    }

    const std::unique_ptr<Run> run = start(build);
    QVERIFY2(run->finish(), run->tail().constData());
    QCOMPARE(run->process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run->process.exitCode() == status, run->tail().constData());
    // The last word is why, in one line.
    QCOMPARE(run->lastLine(), line.arg(program));
    QVERIFY2(processesOfTheRun().isEmpty(), qPrintable(processesOfTheRun().join('\n')));
    checkUserSettings();
}

void tst_RunDesktop::interruptEndsTheRunInOrder()
{
    const QString build = layOutBuild("build");
    QVERIFY(!build.isEmpty());
    // An updater that outlasts the program, in its process group, until this test lets it go.
    const QString releaseUpdater = path("release-updater");
    QVERIFY(heldProgram(build + "/bin/CorvaneClient.exe", path("updater-started"), releaseUpdater, true));
    // The settings file is replaced whole, never rewritten in place: this second name of it keeps
    // what it held before the run.
    QFile before(settingsFile());
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray userSettings = before.readAll();
    QVERIFY(::link(QFile::encodeName(settingsFile()).constData(), QFile::encodeName(path("settings-before")).constData()) == 0);

    const std::unique_ptr<Run> run = start(build);
    QVERIFY2(waitUntilServing(*run), run->tail().constData());
    QVERIFY2(!run->display().isEmpty(), run->tail().constData());
    const QString xsocket = "/tmp/.X11-unix/X" + run->display();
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
    QFile kept(path("settings-before"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), userSettings);
    // The lines they replaced are kept beside the settings, not in the build folder.
    QFile backup(backupFile());
    QVERIFY(backup.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(backup.readAll()).object();
    QCOMPARE(saved.value("SiteUrl").toString(), QStringLiteral("SiteUrl=") + kUserSite);
    QVERIFY(saved.contains("ApiUrl") && saved.value("ApiUrl").isNull());
    QVERIFY(!QFileInfo::exists(run->runDir() + "/service-settings.json"));

    // Logged in by itself, the main window fetches its pictures from the stand-in; the scene the
    // run leaves for the plug-in to submit is packed and uploaded to the run's store, and once it
    // finishes its result downloads, which opens the stand-in's result store.
    const auto requests = [&run] {
        QFile log(run->runDir() + "/web-requests.log");
        return log.open(QIODevice::ReadOnly) ? log.readAll().split('\n') : QList<QByteArray>();
    };
    QVERIFY2(QTest::qWaitFor([&] { return requests().contains("GET /static/adv/newyear.png"); }, testwaits::kHangCapMs),
             requests().join('\n').constData());
    const QString scene = run->runDir() + "/scene";
    QVERIFY(QFileInfo(scene + "/Scene.max").isFile());
    const QByteArray reply =
        desktop::run(CORVANE_PROGRAM_DIR "/maxplugin", {"2", "Scene.max", scene, R"({"renderer":"vray"})"}, m_env);
    QVERIFY2(reply.contains("\"ok\":true"), reply.constData());
    const auto uploaded = [&run] {
        QDirIterator objects(run->runDir() + "/store", QDir::Files, QDirIterator::Subdirectories);
        while (objects.hasNext())
            if (objects.next().contains("/Scene.zip"))
                return true;
        return false;
    };
    QVERIFY2(QTest::qWaitFor(uploaded, testwaits::kHangCapMs), run->tail().constData());
    const QString control = run->runDir() + "/session-control";
    QVERIFY2(QTest::qWaitFor([&] {
        const QJsonObject s = desktop::control(control, {{"op", "state"}}).value("state").toObject();
        return !s.value("downloadHistory").toArray().isEmpty();
    }, testwaits::kHangCapMs), "nothing downloaded");
    QVERIFY(!resultStores().isEmpty());

    QVERIFY(::kill(-pid_t(run->process.processId()), SIGINT) == 0);
    // The run waits for every process of the program, and says what it waits for.
    QVERIFY2(QTest::qWaitFor([&] { return run->output.contains("waiting for the program to end") || !run->running(); },
                             testwaits::kHangCapMs), run->tail().constData());
    const QRegularExpression waitingForUpdater("waiting for the program to end: .*CorvaneClient");
    QVERIFY2(waitingForUpdater.match(QString::fromLocal8Bit(run->output)).hasMatch(), run->tail().constData());
    QVERIFY2(QTest::qWaitFor([&] { return !runs("/bin/CorvaneSystemTrayIcon"); }, testwaits::kHangCapMs),
             qPrintable(processesOfTheRun().join('\n')));
    // The program has quit; its updater holds on, and the stand-ins and the X server outlive it.
    QVERIFY(run->running());
    QVERIFY(runs("CorvaneClient.exe"));
    for (const char* standIn : {"testpeers/web/site.js", "testpeers/s3/server.js", "Xvfb"})
        QVERIFY2(runs(standIn), standIn);
    QVERIFY(release(releaseUpdater));

    QVERIFY2(run->finish(), run->tail().constData());
    QVERIFY2(!run->output.contains("X11 connection broke"), run->tail().constData());
    // The run and the program found the user's runtime folder, none of their own below TMPDIR,
    // and nothing warned of a missing one.
    QVERIFY2(!run->output.contains("XDG_RUNTIME_DIR"), run->output.constData());
    QCOMPARE(QDir(path("tmp")).entryList({"runtime-*", "corvane-[0-9]*"}, QDir::Dirs), QStringList());
    for (const char* file : {"/run-desktop.lock", "/singleton-{E9A7BB67-956F-492C-997D-0248ADA89E52}.lock"})
        QVERIFY2(QFileInfo::exists(path("run") + file), file);
    QVERIFY(QFileInfo::exists(build + "/run-desktop.lock"));
    QCOMPARE(run->process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run->process.exitCode() == 0, run->tail().constData());
    // The run ends once everything it started has.
    QVERIFY2(processesOfTheRun().isEmpty(), qPrintable(processesOfTheRun().join('\n')));
    QVERIFY2(resultStores().isEmpty(), qPrintable(resultStores().join('\n')));
    QVERIFY(!QFileInfo::exists(control));
    // The display's socket went with the server (another server may have taken the number since).
    QVERIFY(inode() != xsocketInode);

    // The run's addresses are gone from the settings; what the user had there is back.
    checkUserSettings();
    // No token reaches the request log: it holds paths only.
    for (const QByteArray& line : requests())
        QVERIFY2(!line.contains('?') && !line.contains("jump-secret"), line.constData());
}

void tst_RunDesktop::aRunIsLeftWhole()
{
    const QString build = layOutBuild("build-whole");
    QVERIFY(!build.isEmpty());
    const std::unique_ptr<Run> first = start(build);
    QVERIFY2(waitUntilServing(*first), first->tail().constData());
    const auto lines = [](const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll().split('\n') : QList<QByteArray>();
    };
    // Logged in by itself: the main window has fetched its pictures from the stand-in.
    QVERIFY2(QTest::qWaitFor([&] { return lines(first->runDir() + "/web-requests.log").contains("GET /static/adv/newyear.png"); },
                             testwaits::kHangCapMs),
             first->tail().constData());
    const auto restores = [&] {
        int count = 0;
        for (const QByteArray& line : lines(first->runDir() + "/session-journal.jsonl"))
            count += QJsonDocument::fromJson(line).object().value("member").toString() == "onRestoreWindow";
        return count;
    };
    const auto contents = [](const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    };
    const auto rpcParam = [this] { return QSettings(settingsFile(), QSettings::IniFormat).value("Corvane/RPC_PARAM").toString(); };
    const QString site = serviceSetting("Service/SiteUrl");
    const QString port = rpcParam();
    QVERIFY(!port.isEmpty());
    const QByteArray backup = contents(backupFile());
    QVERIFY(backup != "<none>");
    QMap<QString, QByteArray> records;
    for (const char* record : {"session-journal.jsonl", "web-requests.log", "opened.txt", "peers.jsonl"})
        records.insert(record, contents(first->runDir() + '/' + record));
    const auto program = [this] {
        for (const QString& process : processesOfTheRun())
            if (process.section(' ', 1, 1).endsWith("/bin/CorvaneSystemTrayIcon"))
                return process.section(' ', 0, 0);
        return QString();
    };
    const QString programPid = program();
    QVERIFY(!programPid.isEmpty());
    // The local socket is where the lock and the run's own lock are.
    QVERIFY(QFileInfo(path("run") + "/{24111886-FC5C-4A54-BDD6-92B3B968C673}").exists());

    // make run again, from other terminals: one with another TMPDIR, one that has a runtime folder
    // of its own as well. Each says so, builds nothing, and the running window comes to the front,
    // as on a second start of the program.
    int restoresAsked = 0;
    for (const bool ownRuntime : {false, true}) {
        const QString name = ownRuntime ? "second-own-runtime" : "second-own-tmpdir";
        const QString note = path(name + "-make-saw");
        QProcessEnvironment makeRun = otherTerminal(name, ownRuntime);
        makeRun.insert("MAKE", failingMake(note));
        const std::unique_ptr<Run> second = start(build, {"--build"}, makeRun);
        QVERIFY2(second->finish(), second->tail().constData());
        QVERIFY2(second->process.exitCode() == 0, second->tail().constData());
        QCOMPARE(QString::fromLocal8Bit(second->output),
                 QStringLiteral("run-desktop: a run is already going (process %1); its window is brought to the front\n")
                     .arg(first->process.processId()));
        QVERIFY(!QFileInfo::exists(note));
        ++restoresAsked;
        QVERIFY2(QTest::qWaitFor([&] { return restores() == restoresAsked; }, testwaits::kHangCapMs),
                 first->tail().constData());
    }

    // The program started by hand beside the run, in a terminal with another TMPDIR, hands over
    // too, without a word in that terminal, and leaves the plug-in the running copy's port.
    QProcess direct;
    direct.setProcessEnvironment(otherTerminal("direct", false));
    direct.start(build + "/bin/CorvaneSystemTrayIcon", QStringList());
    QVERIFY(direct.waitForFinished(testwaits::kHangCapMs));
    const QByteArray said = direct.readAllStandardError() + direct.readAllStandardOutput();
    QCOMPARE(direct.exitStatus(), QProcess::NormalExit);
    QVERIFY2(direct.exitCode() == 0, said.constData());
    QCOMPARE(QString::fromLocal8Bit(said), QString());
    ++restoresAsked;
    QVERIFY2(QTest::qWaitFor([&] { return restores() == restoresAsked; }, testwaits::kHangCapMs),
             first->tail().constData());

    // The first run is whole: its program, its addresses, the lines it keeps for the user, its records.
    QVERIFY(first->running());
    QCOMPARE(program(), programPid);
    QCOMPARE(serviceSetting("Service/SiteUrl"), site);
    QCOMPARE(rpcParam(), port);
    QCOMPARE(contents(backupFile()), backup);
    for (auto record = records.cbegin(); record != records.cend(); ++record)
        QVERIFY2(contents(first->runDir() + '/' + record.key()).startsWith(record.value()), qPrintable(record.key()));

    QVERIFY(::kill(-pid_t(first->process.processId()), SIGINT) == 0);
    QVERIFY2(first->finish(), first->tail().constData());
    QVERIFY2(first->process.exitCode() == 0, first->tail().constData());
    QVERIFY2(processesOfTheRun().isEmpty(), qPrintable(processesOfTheRun().join('\n')));
    checkUserSettings();
}

void tst_RunDesktop::secondRunWhileTheFirstBuilds_data()
{
    QTest::addColumn<QString>("phase");   // what the first run's build is doing: "configure" or "build"
    QTest::addColumn<bool>("ownRuntime"); // whether the second run's terminal has a runtime folder of its own
    QTest::addColumn<bool>("ownBuild");   // whether the second run builds in a folder of its own

    // The user's lock and the build folder's stop it.
    QTest::newRow("configuring; another TMPDIR") << "configure" << false << false;
    // The user's lock alone.
    QTest::newRow("configuring; another build folder") << "configure" << false << true;
    QTest::newRow("building; another build folder") << "build" << false << true;
    // The build folder's lock alone.
    QTest::newRow("building; another runtime folder") << "build" << true << false;
}

void tst_RunDesktop::secondRunWhileTheFirstBuilds()
{
    QFETCH(QString, phase);
    QFETCH(bool, ownRuntime);
    QFETCH(bool, ownBuild);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[ ;]+"), "-");

    // The first make run's configure step, or its build, goes on until the test lets it go.
    const QString build = layOutBuild("build-first-" + tag);
    QVERIFY(!build.isEmpty());
    const QString started = path(tag + "-building");
    const QString fifo = path(tag + "-release-build");
    const QString tools = path(tag + "-tools");
    QVERIFY(QDir().mkpath(tools));
    QProcessEnvironment firstEnv = m_env;
    if (phase == "configure") {
        QVERIFY(heldProgram(tools + "/make", started, fifo));
    } else {
        QFile make(tools + "/make");
        QVERIFY(make.open(QIODevice::WriteOnly));
        make.write("#!/bin/sh\nexit 0\n");
        make.close();
        QVERIFY(make.setPermissions(make.permissions() | QFile::ExeOwner));
        QVERIFY(heldProgram(tools + "/cmake", started, fifo));
        firstEnv.insert("PATH", tools + ':' + m_env.value("PATH"));
    }
    firstEnv.insert("MAKE", tools + "/make");
    const std::unique_ptr<Run> first = start(build, {"--build"}, firstEnv);
    QVERIFY2(QTest::qWaitFor([&] { return QFileInfo::exists(started) || !first->running(); }, testwaits::kHangCapMs),
             first->tail().constData());
    QVERIFY2(first->running(), first->tail().constData());

    // make run from another terminal: it says so, and neither builds, nor starts anything, nor
    // touches the first run's folder or the user's settings.
    const QString note = path(tag + "-make-saw-second");
    QProcessEnvironment secondEnv = otherTerminal("second-" + tag, ownRuntime);
    secondEnv.insert("MAKE", failingMake(note));
    const std::unique_ptr<Run> second = start(ownBuild ? layOutBuild("build-second-" + tag) : build, {"--build"}, secondEnv);
    QVERIFY2(second->finish(), second->tail().constData());
    QVERIFY2(second->process.exitCode() == 0, second->tail().constData());
    QCOMPARE(QString::fromLocal8Bit(second->output),
             QStringLiteral("run-desktop: a run is already going (process %1); its window comes up once it has "
                            "started\n")
                 .arg(first->process.processId()));
    QVERIFY(!QFileInfo::exists(note));
    QVERIFY(!QFileInfo::exists(first->runDir()));
    QVERIFY(!QFileInfo::exists(second->runDir()));
    QVERIFY2(processesOfTheRun({secondEnv.value("TMPDIR")}).isEmpty(),
             qPrintable(processesOfTheRun({secondEnv.value("TMPDIR")}).join('\n')));
    QVERIFY(first->running());
    checkUserSettings();

    // The first run goes on where it was: its build fails, and it ends with the build's status.
    QVERIFY(release(fifo));
    QVERIFY2(first->finish(), first->tail().constData());
    QVERIFY2(first->process.exitCode() == 2, first->tail().constData());
    QVERIFY2(processesOfTheRun().isEmpty(), qPrintable(processesOfTheRun().join('\n')));
    checkUserSettings();
}

void tst_RunDesktop::runsStartedAtOnce()
{
    // Three runs at once, after a run that has ended and left its record beside the lock: one
    // runs, and the others name it, not the run before.
    const QString build = layOutBuild("build-at-once");
    QVERIFY(!build.isEmpty());
    const QString program = build + "/bin/CorvaneSystemTrayIcon";
    // A display the stand-in programs never open: no X server is started.
    QProcessEnvironment env = m_env;
    env.insert("DISPLAY", ":999");
    {
        QFile quick(program);
        QVERIFY(quick.open(QIODevice::WriteOnly | QIODevice::Truncate));
        quick.write("#!/bin/sh\nexit 0\n");
    }
    const std::unique_ptr<Run> before = start(build, {}, env);
    QVERIFY2(before->finish(), before->tail().constData());
    QVERIFY2(before->process.exitCode() == 0, before->tail().constData());

    const QString started = path("at-once-started");
    const QString fifo = path("at-once-release");
    QVERIFY(heldProgram(program, started, fifo));
    std::vector<std::unique_ptr<Run>> runs;
    for (int i = 0; i < 3; ++i)
        runs.push_back(start(build, {}, env));
    const auto ended = [&runs] {
        return std::count_if(runs.begin(), runs.end(), [](const std::unique_ptr<Run>& run) { return !run->running(); });
    };
    QVERIFY(QTest::qWaitFor([&] { return ended() == 3 || (ended() == 2 && QFileInfo::exists(started)); },
                            testwaits::kHangCapMs));
    const auto winner = std::find_if(runs.begin(), runs.end(), [](const std::unique_ptr<Run>& run) { return run->running(); });
    QVERIFY(winner != runs.end());
    const qint64 winnerPid = (*winner)->process.processId();
    for (const std::unique_ptr<Run>& run : runs) {
        if (run == *winner)
            continue;
        QVERIFY2(run->finish(), run->tail().constData());
        QVERIFY2(run->process.exitCode() == 0, run->tail().constData());
        QCOMPARE(QString::fromLocal8Bit(run->output),
                 QStringLiteral("run-desktop: a run is already going (process %1); its window comes up once it has "
                                "started\n")
                     .arg(winnerPid));
    }

    QVERIFY(release(fifo));
    QVERIFY2((*winner)->finish(), (*winner)->tail().constData());
    QVERIFY2((*winner)->process.exitCode() == 2, (*winner)->tail().constData());
    QVERIFY2(processesOfTheRun().isEmpty(), qPrintable(processesOfTheRun().join('\n')));
    checkUserSettings();
}

void tst_RunDesktop::runBesideACopyStartedByHand()
{
    const QString build = layOutBuild("build-by-hand");
    QVERIFY(!build.isEmpty());
    // The program started by hand, on a fixture that logs nobody in.
    QFile fixture(path("by-hand.json"));
    QVERIFY(fixture.open(QIODevice::WriteOnly));
    fixture.write(R"({"accounts": [{"account": "13800138000", "password": "corvane2026", "userId": 10086}]})");
    fixture.close();
    const QString journal = path("by-hand-journal.jsonl");
    QProcessEnvironment byHand = m_env;
    byHand.insert("CORVANE_SESSION_FIXTURE", fixture.fileName());
    byHand.insert("CORVANE_SESSION_JOURNAL", journal);
    byHand.insert("CORVANE_SESSION_CONTROL", path("by-hand-control"));
    byHand.insert("CORVANE_PEER_RECORD", path("by-hand-peers.jsonl"));
    QProcess copy;
    copy.setProcessEnvironment(byHand);
    copy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    copy.start(build + "/bin/CorvaneSystemTrayIcon", QStringList());
    const auto published = [this] {
        return !QSettings(settingsFile(), QSettings::IniFormat).value("Corvane/RPC_PARAM").toString().isEmpty();
    };
    QVERIFY(QTest::qWaitFor([&] { return published() || copy.state() == QProcess::NotRunning; }, testwaits::kHangCapMs));
    QVERIFY(copy.state() == QProcess::Running);
    const auto restores = [&journal] {
        QFile f(journal);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count("\"onRestoreWindow\"") : 0;
    };

    // make run beside it: the copy is brought to the front, and the user's settings stay theirs.
    const std::unique_ptr<Run> run = start(build);
    QVERIFY2(run->finish(), run->tail().constData());
    QVERIFY2(run->process.exitCode() == 0, run->tail().constData());
    QCOMPARE(QString::fromLocal8Bit(run->output),
             QStringLiteral("run-desktop: Corvane already runs for this user, started outside a run; its window is "
                            "brought to the front\n"));
    QVERIFY(QTest::qWaitFor([&] { return restores() == 1; }, testwaits::kHangCapMs));
    QVERIFY(!QFileInfo::exists(run->runDir()));
    checkUserSettings();

    // The end of the user's session ends the copy; the updater it started is not the copy's to
    // end, and goes with the case's clean-up.
    copy.terminate();
    QVERIFY(copy.waitForFinished(testwaits::kHangCapMs));
    QCOMPARE(copy.exitCode(), 0);
}

void tst_RunDesktop::userWithoutAName_data()
{
    QTest::addColumn<bool>("othersKeymap"); // another user's keymap file lies at the display the run would take

    QTest::newRow("alone") << false;
    // Another user's X server, ended as it compiled its keymap, left it in /tmp.
    QTest::newRow("beside another user's keymap") << true;
}

void tst_RunDesktop::userWithoutAName()
{
    QFETCH(bool, othersKeymap);

    // CI and containers run as root; a user id without a name is taken with setpriv.
    if (::getuid() != 0)
        QSKIP("only root can take another user id");
    if (QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("setpriv is not installed");
    // Without a runtime folder, that user's is corvane-<uid> in /tmp: a number no other test
    // process takes at the same time, and no folder of that name there yet.
    uid_t nameless = 1000000000u + uid_t(::getpid());
    while (::getpwuid(nameless) || QFileInfo::exists(QStringLiteral("/tmp/corvane-%1").arg(nameless)))
        ++nameless;
    const QString uid = QString::number(nameless);
    const QString runtime = "/tmp/corvane-" + uid;
    const auto removeRuntime = qScopeGuard([&runtime] { QDir(runtime).removeRecursively(); });
    // Folders that user can reach: not below the test's own, which only root may enter, nor the
    // checkout, which may lie in a folder of root's alone; the scripts it runs are copied.
    QTemporaryDir root(QStringLiteral("/tmp/corvane-nameless-XXXXXX"));
    QVERIFY(root.isValid());
    QVERIFY(QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                                   | QFile::ExeOther));
    const QString source = root.filePath("source");
    QVERIFY(QDir().mkpath(source + "/scripts"));
    const QDir scripts(QStringLiteral(CORVANE_SOURCE_DIR "/scripts"));
    for (const QString& script : scripts.entryList(QDir::Files))
        QVERIFY2(QFile::copy(scripts.filePath(script), source + "/scripts/" + script), qPrintable(script));
    const QString build = root.filePath("build");
    QVERIFY(desktop::layOutProgramFolder(build + "/bin"));
    for (const char* sub : {"home", "config", "data", "tmp", "build"}) {
        QVERIFY(QDir().mkpath(root.filePath(sub)));
        QVERIFY(::chown(QFile::encodeName(root.filePath(sub)).constData(), nameless, nameless) == 0);
    }
    QVERIFY(QFile::setPermissions(root.filePath("tmp"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The program tells who ran it and in which runtime folder.
    const QString seen = root.filePath("tmp/seen");
    {
        QFile program(build + "/bin/CorvaneSystemTrayIcon");
        QVERIFY(program.open(QIODevice::WriteOnly | QIODevice::Truncate));
        program.write("#!/bin/sh\necho \"$(id -u) $XDG_RUNTIME_DIR\" >'" + QFile::encodeName(seen) + "'\nexit 3\n");
    }

    QProcessEnvironment env = m_env;
    env.insert("HOME", root.filePath("home"));
    env.insert("XDG_CONFIG_HOME", root.filePath("config"));
    env.insert("XDG_DATA_HOME", root.filePath("data"));
    env.insert("TMPDIR", root.filePath("tmp"));
    for (const char* name : {"USER", "LOGNAME", "XDG_RUNTIME_DIR"})
        env.remove(name);
    m_tmpdirs << root.filePath("tmp");

    // Planted at the first display no server claims now, which a run would take (other tests'
    // servers may take it meanwhile); the run may take any display its server can use.
    uid_t other = nameless + 1;
    while (::getpwuid(other))
        ++other;
    QString planted;
    const auto removePlanted = qScopeGuard([&planted, other] {
        if (!planted.isEmpty() && QFileInfo(planted).ownerId() == other)
            QFile::remove(planted);
    });
    for (int display = 0; othersKeymap && planted.isEmpty(); ++display) {
        const QString n = QString::number(display);
        if (QFileInfo::exists("/tmp/.X" + n + "-lock") || QFileInfo::exists("/tmp/.X11-unix/X" + n))
            continue;
        const QString keymap = "/tmp/server-" + n + ".xkm";
        const int fd = ::open(QFile::encodeName(keymap).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) {
            QVERIFY2(errno == EEXIST, qPrintable(keymap));
            continue;
        }
        planted = keymap;
        const bool given = ::fchown(fd, other, other) == 0;
        ::close(fd);
        QVERIFY(given);
    }

    const std::unique_ptr<Run> run =
        start(build, {}, env, {"setpriv", "--reuid", uid, "--regid", uid, "--clear-groups"}, source);
    QVERIFY2(run->finish(), run->tail().constData());
    // The program ran, as that user, and its status is the run's.
    QVERIFY2(run->process.exitCode() == 3, run->tail().constData());
    QCOMPARE(run->lastLine(), QStringLiteral("run-desktop: CorvaneSystemTrayIcon ended with status 3"));
    QFile said(seen);
    QVERIFY(said.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLocal8Bit(said.readAll()).trimmed(), uid + ' ' + runtime);
    QCOMPARE(QFileInfo(runtime).ownerId(), nameless);
    QVERIFY2(processesOfTheRun().isEmpty(), qPrintable(processesOfTheRun().join('\n')));
    // Its X server compiled its keymap in /tmp, and left none there.
    QVERIFY2(!run->display().isEmpty(), run->tail().constData());
    for (const QFileInfo& keymap : QDir("/tmp").entryInfoList({"server-*.xkm"}, QDir::Files | QDir::System))
        QVERIFY2(keymap.ownerId() != nameless, qPrintable(keymap.filePath()));
}

void tst_RunDesktop::processStartedWhileEndingIsEnded()
{
    // A program ended while it starts up may start its updater once the end has reached its
    // group; this one starts a process as it ends. That process is ended too, not left to the
    // run's last resort.
    const QString build = layOutBuild("build-late");
    QVERIFY(!build.isEmpty());
    const QString started = path("late-started");
    {
        QFile program(build + "/bin/CorvaneSystemTrayIcon");
        QVERIFY(program.open(QIODevice::WriteOnly | QIODevice::Truncate));
        program.write("#!/bin/bash\ntrap 'sleep 600 & exit 0' TERM\nsleep 600 &\n: >'" + QFile::encodeName(started)
                      + "'\nwait\n");
    }

    const std::unique_ptr<Run> run = start(build);
    QVERIFY2(QTest::qWaitFor([&] { return QFileInfo::exists(started) || !run->running(); }, testwaits::kHangCapMs),
             run->tail().constData());
    QVERIFY(::kill(-pid_t(run->process.processId()), SIGINT) == 0);
    QVERIFY2(run->finish(), run->tail().constData());
    QVERIFY2(run->process.exitCode() == 0, run->tail().constData());
    QVERIFY2(!run->output.contains("did not end"), run->tail().constData());
    QVERIFY2(processesOfTheRun().isEmpty(), qPrintable(processesOfTheRun().join('\n')));
    checkUserSettings();
}

void tst_RunDesktop::programEndsBeforeItsHelpers()
{
    // The web engine's helpers answer the program while it quits: the end reaches them only once
    // the program has gone. Each notes when its end came.
    const QString build = layOutBuild("build-helpers");
    QVERIFY(!build.isEmpty());
    const QByteArray ends = QFile::encodeName(path("ends"));
    const QByteArray started = QFile::encodeName(path("helper-started"));
    {
        QFile program(build + "/bin/CorvaneSystemTrayIcon");
        QVERIFY(program.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The helper tells it has started once both ends are noted.
        program.write("#!/bin/bash\n"
                      "trap 'echo program >>" + ends + "; exit 0' TERM\n"
                      "( trap 'echo helper >>" + ends + "; exit 0' TERM; sleep 600 & : >" + started + "; wait $! ) &\n"
                      "sleep 600 & wait $!\n");
    }

    const std::unique_ptr<Run> run = start(build);
    QVERIFY2(QTest::qWaitFor([&] { return QFileInfo::exists(QFile::decodeName(started)) || !run->running(); },
                             testwaits::kHangCapMs),
             run->tail().constData());
    QVERIFY(::kill(-pid_t(run->process.processId()), SIGINT) == 0);
    QVERIFY2(run->finish(), run->tail().constData());
    QVERIFY2(run->process.exitCode() == 0, run->tail().constData());
    QFile log(QFile::decodeName(ends));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), QByteArray("program\nhelper\n"));
    QVERIFY2(processesOfTheRun().isEmpty(), qPrintable(processesOfTheRun().join('\n')));
    checkUserSettings();
}

void tst_RunDesktop::killedRunIsPutRightByTheNext_data()
{
    QTest::addColumn<bool>("build");
    QTest::addColumn<int>("status");

    QTest::newRow("its program cannot start") << false << 127;
    // make run builds only once the user's lines are back, so a failed build leaves them too.
    QTest::newRow("its build fails") << true << 2;
}

void tst_RunDesktop::killedRunIsPutRightByTheNext()
{
    QFETCH(bool, build);
    QFETCH(int, status);

    // A run ended by kill -9, everything of it at once, then `make clean`.
    const std::unique_ptr<Run> killed = start(layOutBuild(QStringLiteral("build-killed-%1").arg(QTest::currentDataTag()).replace(' ', '-')));
    QVERIFY2(waitUntilServing(*killed), killed->tail().constData());
    const QString standIn = serviceSetting("Service/SiteUrl");
    QCOMPARE(QUrl(standIn).host(), QStringLiteral("127.0.0.1"));
    ::kill(-pid_t(killed->process.processId()), SIGKILL);
    cleanup();
    QVERIFY(killed->finish());
    QVERIFY2(QTest::qWaitFor([this] { return processesOfTheRun().isEmpty(); }, testwaits::kHangCapMs),
             qPrintable(processesOfTheRun().join('\n')));
    // Its X server had no time to take its lock file and socket away.
    QVERIFY(!killed->display().isEmpty());
    QFile::remove("/tmp/.X11-unix/X" + killed->display());
    QFile::remove("/tmp/.X" + killed->display() + "-lock");
    QVERIFY(QDir(killed->build).removeRecursively());
    QCOMPARE(serviceSetting("Service/SiteUrl"), standIn);

    // The next run, from another build folder, gives the user's lines back and keeps them as the
    // user's, whatever becomes of it.
    const QString next = layOutBuild(QStringLiteral("build-next-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(!next.isEmpty());
    const QString note = path("make-saw");
    QProcessEnvironment env = m_env;
    if (build)
        env.insert("MAKE", failingMake(note));
    else
        QVERIFY(QFile::remove(next + "/bin/libSession.so"));
    const std::unique_ptr<Run> run = start(next, build ? QStringList{"--build"} : QStringList(), env);
    QVERIFY2(run->finish(), run->tail().constData());
    QVERIFY2(run->process.exitCode() == status, run->tail().constData());
    if (build) {
        // The build found the user's own line in place.
        QFile saw(note);
        QVERIFY(saw.open(QIODevice::ReadOnly));
        QCOMPARE(saw.readAll().trimmed(), QByteArray("SiteUrl=") + kUserSite);
    }
    checkUserSettings();
}

void tst_RunDesktop::killedRunEndsWithIt()
{
    // The run's script (make and it, the terminal's foreground group) is killed with -9 while the
    // program runs; its updater outlasts the program until the test lets it go.
    const QString build = layOutBuild("build-kill9");
    QVERIFY(!build.isEmpty());
    const QString releaseUpdater = path("kill9-release-updater");
    QVERIFY(heldProgram(build + "/bin/CorvaneClient.exe", path("kill9-updater-started"), releaseUpdater, true));
    const QProcessEnvironment firstEnv = otherTerminal("kill9-first", false);
    const std::unique_ptr<Run> killed = start(build, {}, firstEnv);
    QVERIFY2(waitUntilServing(*killed), killed->tail().constData());
    QVERIFY2(QTest::qWaitFor([&] { return QFileInfo::exists(path("kill9-updater-started")); }, testwaits::kHangCapMs),
             killed->tail().constData());
    const QString standIn = serviceSetting("Service/SiteUrl");
    QCOMPARE(QUrl(standIn).host(), QStringLiteral("127.0.0.1"));

    // The run's locks are held by the run alone: its script, the watcher that ends what it
    // started should it be killed, and the program; nothing the program started holds them.
    for (const QString& lock : {path("run") + "/run-desktop.lock", build + "/run-desktop.lock"}) {
        const QStringList holders = holdersOf(lock);
        QVERIFY2(!holders.isEmpty(), qPrintable(lock));
        for (const QString& holder : holders)
            QVERIFY2(holder.contains("/scripts/run-desktop ") || holder.contains("/scripts/end-with-run")
                         || holder.section(' ', 1, 1).endsWith("/bin/CorvaneSystemTrayIcon"),
                     qPrintable(lock + ": " + holders.join('\n')));
    }

    const qint64 killedPid = killed->process.processId();
    QVERIFY(::kill(-pid_t(killedPid), SIGKILL) == 0);
    QVERIFY(killed->finish());

    // make run at once: it waits until what the killed run started has ended, and touches
    // nothing meanwhile.
    const QProcessEnvironment nextEnv = otherTerminal("kill9-next", false);
    const std::unique_ptr<Run> next = start(build, {}, nextEnv);
    QVERIFY2(QTest::qWaitFor([&] { return next->output.contains("waiting until what it started has ended too") || !next->running(); },
                             testwaits::kHangCapMs),
             next->tail().constData());
    QCOMPARE(QString::fromLocal8Bit(next->output),
             QStringLiteral("run-desktop: the run before (process %1) has gone; waiting until what it started has "
                            "ended too\n")
                 .arg(killedPid));
    QCOMPARE(serviceSetting("Service/SiteUrl"), standIn);
    QVERIFY(runs("CorvaneClient.exe"));
    QVERIFY(release(releaseUpdater));

    // Nothing the killed run started is left once the next run goes on (its last word before it
    // starts the program): it starts whole.
    QVERIFY2(QTest::qWaitFor([&] { return next->output.contains("Ctrl+C ends the run") || !next->running(); },
                             testwaits::kHangCapMs),
             next->tail().constData());
    QVERIFY2(processesOfTheRun({firstEnv.value("TMPDIR")}).isEmpty(),
             qPrintable(processesOfTheRun({firstEnv.value("TMPDIR")}).join('\n')));
    QVERIFY2(waitUntilServing(*next), next->tail().constData());
    // It found the user's own lines in place when it set its own.
    QFile backup(backupFile());
    QVERIFY(backup.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(backup.readAll()).object().value("SiteUrl").toString(),
             QStringLiteral("SiteUrl=") + kUserSite);

    // And it puts the user's settings back when it ends.
    QVERIFY(::kill(-pid_t(next->process.processId()), SIGINT) == 0);
    QVERIFY2(next->finish(), next->tail().constData());
    QVERIFY2(next->process.exitCode() == 0, next->tail().constData());
    QVERIFY2(processesOfTheRun().isEmpty(), qPrintable(processesOfTheRun().join('\n')));
    checkUserSettings();
}

QTEST_GUILESS_MAIN(tst_RunDesktop)
#include "tst_RunDesktop.moc"
