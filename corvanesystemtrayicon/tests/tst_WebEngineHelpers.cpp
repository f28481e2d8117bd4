// The web engine's helper processes and the desktop program's end, with the real program under
// a virtual X server with a system tray: the engine starts only when the user opens the lottery
// page, and after an ordinary end none of its helpers outlives the program, even when a program
// started from the client after the page was opened (a browser) is still running. Ended from the
// tray's menu, the program also ends the updater it started.

#include "DesktopUnderX.h"
#include "ServiceUrl.h"
#include "StartupProbe.h"
#include "TestHttpServer.h"
#include "TestWaits.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <unistd.h>

#include <xcb/xcb.h>

namespace {

const char* const kProgram = "CorvaneSystemTrayIcon";
const char* const kHelper = "QtWebEngineProcess";
const char* const kUpdater = "CorvaneClient.exe";
const QSize kMainWindow(1112, 692);
// Places in the fixed-size main window: the lottery button in the navigation bar, the logo.
const QPoint kLotteryButton(47, 440);
const QPoint kLogo(40, 28);
// The tray menu's fixed size, and the middle of its last row, "退出".
const QSize kTrayMenu(261, 447);
const QPoint kTrayExit(130, 422);
const int kLeftButton = 1;
const int kRightButton = 3;

// A process as /proc shows it; the start time tells a process from a later one with its id.
struct Process
{
    qint64 pid = 0;
    qint64 parent = 0;
    qint64 group = 0;
    char state = '?';
    quint64 started = 0;
    QString exe;  // the executable's file name
    QString path; // its whole path, empty when it cannot be read

    bool operator==(const Process& other) const { return pid == other.pid && started == other.started; }
};

// The process with id pid as /proc shows it now; pid 0 when there is none.
Process readProcess(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return Process();
    const QByteArray text = stat.readAll();
    // The name in parentheses may hold blanks; the fields after it do not.
    const int close = text.lastIndexOf(')');
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (close < 0 || fields.size() < 20)
        return Process();
    Process p;
    p.pid = pid;
    p.state = fields[0].isEmpty() ? '?' : fields[0][0];
    p.parent = fields[1].toLongLong();
    p.group = fields[2].toLongLong();
    p.started = fields[19].toULongLong();
    p.path = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    p.exe = QFileInfo(p.path).fileName();
    if (p.exe.isEmpty())
        p.exe = QString::fromLatin1(text.mid(text.indexOf('(') + 1, close - text.indexOf('(') - 1));
    return p;
}

QVector<Process> processes()
{
    QVector<Process> all;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const Process p = readProcess(name.toLongLong(&number));
        if (number && p.pid > 0)
            all << p;
    }
    return all;
}

// Those of a list that have not ended; a zombie has.
QVector<Process> notEnded(const QVector<Process>& known)
{
    QVector<Process> left;
    for (const Process& k : known) {
        const Process p = readProcess(k.pid);
        if (p == k && p.state != 'Z')
            left << p;
    }
    return left;
}

bool isHelper(const Process& p)
{
    // The kernel cuts a process name to 15 characters.
    return p.state != 'Z' && p.exe.startsWith(QLatin1String(kHelper).left(15));
}

// The engine's helpers of a program: below it in the process tree or in its process group.
QVector<Process> helpersOf(qint64 program)
{
    const QVector<Process> all = processes();
    QHash<qint64, qint64> parents;
    for (const Process& p : all)
        parents.insert(p.pid, p.parent);
    QVector<Process> found;
    for (const Process& p : all) {
        if (!isHelper(p))
            continue;
        bool below = p.group == program;
        for (qint64 up = p.parent; !below && up > 1; up = parents.value(up))
            below = up == program;
        if (below)
            found << p;
    }
    return found;
}

// Those of a list still running (no longer waited for once they are zombies).
QVector<Process> stillRunning(const QVector<Process>& known, qint64 program)
{
    QVector<Process> left = helpersOf(program);
    const QVector<Process> all = processes();
    for (const Process& k : known)
        for (const Process& p : all)
            if (p == k && isHelper(p) && !left.contains(p))
                left << p;
    return left;
}

QString describe(const QVector<Process>& list)
{
    QStringList parts;
    for (const Process& p : list)
        parts << QStringLiteral("%1 (parent %2, group %3)").arg(p.pid).arg(p.parent).arg(p.group);
    return parts.join(QStringLiteral(", "));
}

// Whether a system tray holds its selection on the display: a program shows its tray icon only
// when one does at its start.
bool trayRuns(const QString& display)
{
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(display.toLatin1().constData(), &screen);
    bool owned = false;
    if (!xcb_connection_has_error(connection)) {
        const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, false, quint16(name.size()), name.constData()), nullptr);
        if (atom) {
            xcb_get_selection_owner_reply_t* owner =
                xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
            owned = owner && owner->owner != XCB_NONE;
            free(owner);
        }
        free(atom);
    }
    xcb_disconnect(connection);
    return owned;
}

// The program in a process group of its own, as a session would start it.
class GroupProcess final : public QProcess
{
protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};

} // namespace

class tst_WebEngineHelpers final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void helpersEndWithProgram_data();
    void helpersEndWithProgram();

private:
    QString path(const QString& sub) const { return m_root->filePath(sub); }
    void layOut();
    QProcessEnvironment environment() const;
    QByteArray xdotool(const QStringList& args) const { return desktop::run(QStringLiteral("xdotool"), args, environment()); }
    QRect shownWindow(qint64 pid, const std::function<bool(const QRect&)>& fits) const;
    QRect mainWindow() const;
    QRect trayIcon() const;
    QRect trayMenu() const;
    bool painted(const char* windowClass) const;
    void click(const QPoint& at, int button = kLeftButton) const;
    QStringList browserPids() const;
    QVector<Process> updaters() const;
    bool control(const QJsonObject& request) const;
    void exitFromTray(const QVector<Process>& updater);

    VirtualDisplay m_xserver;
    QProcess m_tray;
    TestHttpServer m_site;
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<GroupProcess> m_program;
    qint64 m_pid = 0; // also the program's process group
};

void tst_WebEngineHelpers::initTestCase()
{
    QVERIFY(m_xserver.start());
    QVERIFY(m_site.listen());

    // The tray of a bare desktop, as the demo runs it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_xserver.name());
    m_tray.setProcessEnvironment(env);
    m_tray.setProcessChannelMode(QProcess::ForwardedChannels);
    m_tray.start(QStringLiteral("trayer"), {"--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width",
                                            "120", "--height", "32", "--transparent", "false", "--tint", "0x404040"});
    QVERIFY2(m_tray.waitForStarted(testwaits::kHangCapMs), qPrintable(m_tray.errorString()));
    QVERIFY2(QTest::qWaitFor([&] { return trayRuns(m_xserver.name()); }, testwaits::kHangCapMs), "the tray never took its selection");
}

void tst_WebEngineHelpers::cleanupTestCase()
{
    if (m_tray.state() != QProcess::NotRunning) {
        m_tray.terminate();
        if (!m_tray.waitForFinished(testwaits::kHangCapMs))
            m_tray.kill();
        m_tray.waitForFinished(testwaits::kHangCapMs);
    }
    m_xserver.stop();
}

void tst_WebEngineHelpers::cleanup()
{
    // What this test started: the stand-in browser and, left in the program's group, the updater.
    for (const QString& pid : browserPids())
        ::kill(pid_t(pid.toLongLong()), SIGTERM);
    if (m_program) {
        if (m_program->state() != QProcess::NotRunning) {
            m_program->kill();
            m_program->waitForFinished(testwaits::kHangCapMs);
        }
        m_program.reset();
    }
    if (m_pid > 0)
        ::kill(-pid_t(m_pid), SIGKILL);
    m_pid = 0;
    m_root.reset();
}

void tst_WebEngineHelpers::layOut()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    QVERIFY(desktop::makeUserFolders(m_root->path()));
    QVERIFY(QDir().mkpath(path("bin")));
    QVERIFY(desktop::layOutProgramFolder(path("Corvane")));

    // The lottery page and the web site come from the test's own server.
    QSettings settings(path("config/Brisol/Corvane.conf"), QSettings::IniFormat);
    settings.setValue(QLatin1String(ServiceUrl::kSiteKey), m_site.url(QStringLiteral("/")).toString());
    settings.sync();

    // A user whose saved login logs in by itself, so the main window comes up without typing.
    QFile fixture(path("fixture.json"));
    QVERIFY(fixture.open(QIODevice::WriteOnly));
    fixture.write(QJsonDocument(QJsonObject{
        {"accounts", QJsonArray{QJsonObject{{"account", "13800138000"}, {"password", "corvane2026"}, {"userId", 100860},
                                            {"jumpToken", "jump-token"}}}},
        {"loginConfig", QJsonObject{{"account", "13800138000"}, {"password", "corvane2026"}, {"remember", true},
                                    {"autoLogin", true}}}}).toJson());
    fixture.close();

    // The default browser: notes its process id and stays up, as a browser would.
    QFile browser(path("bin/xdg-open"));
    QVERIFY(browser.open(QIODevice::WriteOnly));
    browser.write("#!/bin/sh\necho $$ >> \"" + path("browser.pids").toUtf8() + "\"\nexec sleep 600\n");
    browser.close();
    QFile::setPermissions(browser.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QProcessEnvironment tst_WebEngineHelpers::environment() const
{
    QProcessEnvironment env = desktop::userEnvironment(m_root->path(), m_xserver.name());
    env.insert("PATH", path("bin") + QLatin1Char(':') + env.value("PATH"));
    env.insert(QString::fromLatin1(StartupProbe::kVariable), path("paints.txt"));
    return env;
}

// Where the first shown window of a process that fits lies on the screen; null when none does.
QRect tst_WebEngineHelpers::shownWindow(qint64 pid, const std::function<bool(const QRect&)>& fits) const
{
    for (const QByteArray& id : xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)}).split('\n')) {
        const QRect g = id.trimmed().isEmpty() ? QRect() : desktop::windowGeometry(environment(), id.trimmed());
        if (!g.isEmpty() && fits(g))
            return g;
    }
    return QRect();
}

QRect tst_WebEngineHelpers::mainWindow() const
{
    return shownWindow(m_pid, [](const QRect& g) { return g.size() == kMainWindow; });
}

// The program's icon: its window inside the tray's panel.
QRect tst_WebEngineHelpers::trayIcon() const
{
    const QRect panel = shownWindow(m_tray.processId(), [](const QRect&) { return true; });
    return panel.isNull() ? QRect() : shownWindow(m_pid, [&](const QRect& g) { return panel.contains(g); });
}

QRect tst_WebEngineHelpers::trayMenu() const
{
    return shownWindow(m_pid, [](const QRect& g) { return g.size() == kTrayMenu; });
}

// Whether a window of that class has been painted, as the program notes it: from then on it is
// mapped and its program handles the input sent to it.
bool tst_WebEngineHelpers::painted(const char* windowClass) const
{
    QFile probe(path("paints.txt"));
    if (!probe.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : probe.readAll().split('\n'))
        if (line.endsWith(' ' + QByteArray(windowClass)))
            return true;
    return false;
}

void tst_WebEngineHelpers::click(const QPoint& at, int button) const
{
    xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", QString::number(button)});
}

QStringList tst_WebEngineHelpers::browserPids() const
{
    QFile f(m_root ? path("browser.pids") : QString());
    if (!m_root || !f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The updater of the test's own program folder, while it runs.
QVector<Process> tst_WebEngineHelpers::updaters() const
{
    const QString file = QFileInfo(path(QStringLiteral("Corvane/") + kUpdater)).canonicalFilePath();
    QVector<Process> found;
    for (const Process& p : processes())
        if (p.state != 'Z' && !file.isEmpty() && p.path == file)
            found << p;
    return found;
}

// Ends the program as a user does: a right click on its tray icon, then "退出" in the menu that
// comes up. Each click goes once its window is painted and where it is: a click that is lost is a
// fault, and a second exit would end another updater of this user's.
void tst_WebEngineHelpers::exitFromTray(const QVector<Process>& updater)
{
    QRect icon;
    QVERIFY2(QTest::qWaitFor([&] { return painted("QSystemTrayIconSys") && !(icon = trayIcon()).isNull(); },
                             testwaits::kHangCapMs),
             "the program's icon never showed in the tray");
    click(icon.center(), kRightButton);
    QRect menu;
    QVERIFY2(QTest::qWaitFor([&] { return painted("CorvaneSystemTrayIconContextMenu") && !(menu = trayMenu()).isNull(); },
                             testwaits::kHangCapMs),
             "the tray menu never came up");
    click(menu.topLeft() + kTrayExit);
    QVERIFY2(QTest::qWaitFor([&] { return notEnded(updater).isEmpty() || m_program->state() == QProcess::NotRunning; },
                             testwaits::kHangCapMs),
             "the tray menu's exit was not taken");
}

bool tst_WebEngineHelpers::control(const QJsonObject& request) const
{
    QLocalSocket socket;
    socket.connectToServer(path("run/session-control"));
    if (!socket.waitForConnected(testwaits::kHangCapMs))
        return false;
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(testwaits::kHangCapMs))
            return false;
    return QJsonDocument::fromJson(socket.readLine()).object().value("ok").toBool();
}

void tst_WebEngineHelpers::helpersEndWithProgram_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("end of the session (SIGTERM)") << "SIGTERM";
    QTest::newRow("account session asks to log in again") << "sglNeedRelogin";
    QTest::newRow("the tray menu's exit") << "tray exit";
}

void tst_WebEngineHelpers::helpersEndWithProgram()
{
    QFETCH(QString, end);
    layOut();
    if (QTest::currentTestFailed())
        return;
    m_program = std::make_unique<GroupProcess>();
    m_program->setProcessEnvironment(environment());
    m_program->setWorkingDirectory(path("."));
    // What the program writes to standard error, as a terminal would show it.
    m_program->setStandardErrorFile(path("terminal.txt"));
    m_program->start(path(QStringLiteral("Corvane/") + kProgram), QStringList());
    QVERIFY(m_program->waitForStarted(testwaits::kHangCapMs));
    const qint64 pid = m_pid = m_program->processId();

    QRect window;
    QVERIFY2(QTest::qWaitFor([&] { return !(window = mainWindow()).isNull(); }, testwaits::kHangCapMs), "no main window after the login");
    // Logged in, main window up: the web engine has not been started.
    QVERIFY2(helpersOf(pid).isEmpty(), qPrintable(describe(helpersOf(pid))));

    // Painted, the window takes the clicks sent to it.
    QVERIFY2(QTest::qWaitFor([&] { return painted("MainPageWgt"); }, testwaits::kHangCapMs), "the main window was never painted");

    // The lottery page: its address reaches the site and the engine's helpers run.
    auto lotteryRequests = [&] {
        int n = 0;
        for (const auto& request : m_site.requests())
            n += request.path.startsWith("/member/passport/auth");
        return n;
    };
    const int earlier = lotteryRequests();
    click(window.topLeft() + kLotteryButton);
    QVERIFY2(QTest::qWaitFor([&] { return lotteryRequests() > earlier; }, testwaits::kHangCapMs),
             "the lottery page was never asked for");
    QVector<Process> helpers;
    QVERIFY(QTest::qWaitFor([&] { return !(helpers = helpersOf(pid)).isEmpty(); }, testwaits::kHangCapMs));

    // A browser opened from the window after the engine ran outlives the program.
    click(window.topLeft() + kLogo);
    QVERIFY2(QTest::qWaitFor([&] { return !browserPids().isEmpty(); }, testwaits::kHangCapMs),
             "the web site never reached the browser");
    helpers = stillRunning(helpers, pid);

    // The updater the program started from its folder at its start.
    QVector<Process> updater;
    QVERIFY2(QTest::qWaitFor([&] { return !(updater = updaters()).isEmpty(); }, testwaits::kHangCapMs), "the updater never ran");

    const bool fromTray = end == QLatin1String("tray exit");
    if (end == QLatin1String("SIGTERM"))
        QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
    else if (fromTray)
        exitFromTray(updater);
    else
        QVERIFY(control({{"op", "emit"}, {"signal", end}, {"args", QJsonArray()}}));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_program->waitForFinished(testwaits::kHangCapMs));
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), 0);
    // The end is quiet: the engine's pages go in order, so it reports no failure of its own, and
    // the program logs no error but the asset trigger's, when another program (a copy that
    // another test runs meanwhile) holds its fixed port.
    QFile terminal(path("terminal.txt"));
    QVERIFY(terminal.open(QIODevice::ReadOnly));
    const QByteArray shown = terminal.readAll();
    for (const QByteArray& line : shown.split('\n'))
        QVERIFY2(!line.contains("zygote")
                     && (!QRegularExpression(QStringLiteral("^[EF]\\d{8} ")).match(QString::fromUtf8(line)).hasMatch()
                         || line.contains("] start UpdateAssetServer error:")),
                 shown.constData());

    QVector<Process> left;
    const bool allGone = QTest::qWaitFor([&] { return (left = stillRunning(helpers, pid)).isEmpty(); }, testwaits::kHangCapMs);
    QVERIFY2(allGone, qPrintable(QStringLiteral("helpers still running: ") + describe(left)));
    if (fromTray) {
        const bool updaterGone = QTest::qWaitFor([&] { return (left = notEnded(updater)).isEmpty(); }, testwaits::kHangCapMs);
        QVERIFY2(updaterGone, qPrintable(QStringLiteral("the updater still runs: ") + describe(left)));
    }
}

QTEST_GUILESS_MAIN(tst_WebEngineHelpers)
#include "tst_WebEngineHelpers.moc"
