// The web engine's helper processes and the desktop program's end, with the real program under
// a virtual X server: the engine starts only when the user opens the lottery page, and after an
// ordinary end none of its helpers outlives the program, even when a program started from the
// client after the page was opened (a browser) is still running.

#include "DesktopUnderX.h"
#include "ServiceUrl.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

const char* const kProgram = "CorvaneSystemTrayIcon";
const char* const kHelper = "QtWebEngineProcess";
const QSize kMainWindow(1112, 692);
// Places in the fixed-size main window: the lottery button in the navigation bar, the logo.
const QPoint kLotteryButton(47, 440);
const QPoint kLogo(40, 28);

// A process as /proc shows it; the start time tells a process from a later one with its id.
struct Process
{
    qint64 pid = 0;
    qint64 parent = 0;
    qint64 group = 0;
    char state = '?';
    quint64 started = 0;
    QString exe;

    bool operator==(const Process& other) const { return pid == other.pid && started == other.started; }
};

QVector<Process> processes()
{
    QVector<Process> all;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(name));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The name in parentheses may hold blanks; the fields after it do not.
        const int close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (close < 0 || fields.size() < 20)
            continue;
        Process p;
        p.pid = pid;
        p.state = fields[0].isEmpty() ? '?' : fields[0][0];
        p.parent = fields[1].toLongLong();
        p.group = fields[2].toLongLong();
        p.started = fields[19].toULongLong();
        p.exe = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(name))).fileName();
        if (p.exe.isEmpty())
            p.exe = QString::fromLatin1(text.mid(text.indexOf('(') + 1, close - text.indexOf('(') - 1));
        all << p;
    }
    return all;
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
    QRect mainWindow() const;
    void click(const QRect& window, const QPoint& at) const;
    QStringList browserPids() const;
    bool control(const QJsonObject& request) const;

    VirtualDisplay m_xserver;
    TestHttpServer m_site;
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<GroupProcess> m_program;
    qint64 m_pid = 0; // also the program's process group
};

void tst_WebEngineHelpers::initTestCase()
{
    QVERIFY(m_xserver.start());
    QVERIFY(m_site.listen());
}

void tst_WebEngineHelpers::cleanupTestCase()
{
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
            m_program->waitForFinished(10000);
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
    return env;
}

QRect tst_WebEngineHelpers::mainWindow() const
{
    const QString pid = QString::number(m_pid);
    for (const QByteArray& id : xdotool({"search", "--onlyvisible", "--pid", pid}).split('\n')) {
        const QRect g = id.trimmed().isEmpty() ? QRect() : desktop::windowGeometry(environment(), id.trimmed());
        if (g.size() == kMainWindow)
            return g;
    }
    return QRect();
}

void tst_WebEngineHelpers::click(const QRect& window, const QPoint& at) const
{
    const QPoint p = window.topLeft() + at;
    xdotool({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y()), "click", "1"});
}

QStringList tst_WebEngineHelpers::browserPids() const
{
    QFile f(m_root ? path("browser.pids") : QString());
    if (!m_root || !f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool tst_WebEngineHelpers::control(const QJsonObject& request) const
{
    QLocalSocket socket;
    socket.connectToServer(path("run/session-control"));
    if (!socket.waitForConnected(5000))
        return false;
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(10000))
            return false;
    return QJsonDocument::fromJson(socket.readLine()).object().value("ok").toBool();
}

void tst_WebEngineHelpers::helpersEndWithProgram_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("end of the session (SIGTERM)") << "SIGTERM";
    QTest::newRow("account session asks to log in again") << "sglNeedRelogin";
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
    m_program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_program->start(path(QStringLiteral("Corvane/") + kProgram), QStringList());
    QVERIFY(m_program->waitForStarted(10000));
    const qint64 pid = m_pid = m_program->processId();

    QRect window;
    QVERIFY2(QTest::qWaitFor([&] { return !(window = mainWindow()).isNull(); }, 60000), "no main window after the login");
    // Logged in, main window up: the web engine has not been started.
    QVERIFY2(helpersOf(pid).isEmpty(), qPrintable(describe(helpersOf(pid))));

    // The lottery page: its address reaches the site and the engine's helpers run. A click that
    // comes before the window takes input is repeated; the page is loaded again on each.
    auto lotteryRequests = [&] {
        int n = 0;
        for (const auto& request : m_site.requests())
            n += request.path.startsWith("/member/passport/auth");
        return n;
    };
    const int earlier = lotteryRequests();
    auto lotteryAsked = [&] { return lotteryRequests() > earlier; };
    for (int attempt = 0; attempt < 10; ++attempt) {
        click(window, kLotteryButton);
        if (QTest::qWaitFor(lotteryAsked, 5000))
            break;
    }
    QVERIFY2(lotteryAsked(), "the lottery page was never asked for");
    QVector<Process> helpers;
    QVERIFY(QTest::qWaitFor([&] { return !(helpers = helpersOf(pid)).isEmpty(); }, 30000));

    // A browser opened from the window after the engine ran outlives the program.
    for (int attempt = 0; attempt < 10; ++attempt) {
        click(window, kLogo);
        if (QTest::qWaitFor([&] { return !browserPids().isEmpty(); }, 3000))
            break;
    }
    QVERIFY2(!browserPids().isEmpty(), "the web site never reached the browser");
    helpers = stillRunning(helpers, pid);

    if (end == QLatin1String("SIGTERM"))
        QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
    else
        QVERIFY(control({{"op", "emit"}, {"signal", end}, {"args", QJsonArray()}}));
    QVERIFY(m_program->waitForFinished(30000));
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), 0);

    QVector<Process> left;
    const bool allGone = QTest::qWaitFor([&] { return (left = stillRunning(helpers, pid)).isEmpty(); }, 30000);
    QVERIFY2(allGone, qPrintable(QStringLiteral("helpers still running: ") + describe(left)));
}

QTEST_GUILESS_MAIN(tst_WebEngineHelpers)
#include "tst_WebEngineHelpers.moc"
