// The desktop program as a process: started on the account session stand-in in a program
// folder of its own, asked what the 3ds Max plug-in asks, started a second time, restarted,
// and started from damaged installations.

#include "ClientStartup.h"
#include "InstanceHandOff.h"
#include "TestWaits.h"
#include "ToolBoxSettings.h"
#include "rpcparam.h"
#include "tovalinkframe.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral("CorvaneSystemTrayIcon");

QVector<QJsonObject> jsonLines(const QString& path)
{
    QVector<QJsonObject> lines;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty())
                lines << QJsonDocument::fromJson(line).object();
    return lines;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList fileNames(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// A user's machine: the program folder laid out as an installed client has it (the program is a
// copy, so its folder is this one; the shared libraries are links into the build) and the
// user's own folders, which every copy of the program started here shares.
class Machine final
{
public:
    Machine()
    {
        for (const char* sub : {"home", "config", "data", "run", "tmp"})
            QDir(m_root.path()).mkpath(QLatin1String(sub));
        QFile::setPermissions(path("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_programDir = layOut(QStringLiteral("Corvane"));
    }

    ~Machine()
    {
        // The program leaves its updater running; the updaters started here end with the test.
        QSet<qint64> ended;
        const QVector<QJsonObject> peers = jsonLines(peerRecord());
        for (const QJsonObject& line : peers)
            if (line.value("event").toString() == QLatin1String("ended"))
                ended << qint64(line.value("pid").toDouble());
        for (const QJsonObject& line : peers) {
            const qint64 pid = qint64(line.value("pid").toDouble());
            if (line.value("event").toString() != QLatin1String("started") || ended.contains(pid) || pid <= 0)
                continue;
            // The id may have been reused since: end it only while it still runs a program of ours.
            const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
            if (exe.startsWith(m_root.path() + QLatin1Char('/')))
                ::kill(pid_t(pid), SIGTERM);
        }
    }

    QString path(const QString& sub) const { return m_root.filePath(sub); }
    QString programDir() const { return m_programDir; }
    QString journal() const { return path("journal.jsonl"); }
    QString controlSocket() const { return path("run/session-control"); }
    QString peerRecord() const { return path("peers.jsonl"); }
    QString database() const { return path("data/Corvane/Corvane.config"); }

    // Another installation on the same machine.
    QString layOut(const QString& name) const
    {
        const QString bin = QString::fromUtf8(CORVANE_PROGRAM_DIR);
        const QString dir = path(name);
        QDir().mkpath(dir + QStringLiteral("/Skin/js"));
        QDir().mkpath(dir + QStringLiteral("/Maxscript"));
        for (const QString& program : {kProgram, QStringLiteral("CorvaneClient.exe"), QStringLiteral("Corvane.exe")})
            QFile::copy(bin + QLatin1Char('/') + program, dir + QLatin1Char('/') + program);
        for (const QString& script : QDir(bin + QStringLiteral("/Maxscript")).entryList(QDir::Files))
            QFile::copy(bin + QStringLiteral("/Maxscript/") + script, dir + QStringLiteral("/Maxscript/") + script);
        for (const QString& library : QDir(bin).entryList({QStringLiteral("*.so*")}, QDir::Files))
            QFile::link(bin + QLatin1Char('/') + library, dir + QLatin1Char('/') + library);
        return dir;
    }

    QProcessEnvironment environment(const QString& dataHome = QString()) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", path("home"));
        env.insert("XDG_CONFIG_HOME", path("config"));
        env.insert("XDG_DATA_HOME", dataHome.isEmpty() ? path("data") : dataHome);
        env.insert("XDG_RUNTIME_DIR", path("run"));
        env.insert("TMPDIR", path("tmp"));
        env.insert("CORVANE_SESSION_FIXTURE", QString::fromUtf8(CORVANE_SOURCE_DIR) + "/session/fixtures/demo.json");
        env.insert("CORVANE_SESSION_JOURNAL", journal());
        env.insert("CORVANE_SESSION_CONTROL", controlSocket());
        env.insert("CORVANE_PEER_RECORD", peerRecord());
        env.remove("LOCALAPPDATA");
        return env;
    }

    // Given a terminal file, what the program writes to standard error goes there, as a user's
    // terminal would show it.
    std::unique_ptr<QProcess> start(const QString& programDir = QString(), const QString& dataHome = QString(),
                                    const QString& terminal = QString(),
                                    std::unique_ptr<QProcess> process = std::make_unique<QProcess>()) const
    {
        process->setProcessEnvironment(environment(dataHome));
        process->setWorkingDirectory(m_root.path());
        process->setProcessChannelMode(terminal.isEmpty() ? QProcess::ForwardedErrorChannel : QProcess::SeparateChannels);
        if (!terminal.isEmpty())
            process->setStandardErrorFile(terminal);
        process->start((programDir.isEmpty() ? m_programDir : programDir) + QLatin1Char('/') + kProgram, QStringList());
        return process;
    }

    QByteArray rpcParam() const
    {
        QSettings settings(path("config/Brisol/Corvane.conf"), QSettings::IniFormat);
        return settings.value(QStringLiteral("Corvane/RPC_PARAM")).toByteArray();
    }
    quint16 pluginPort() const { return RpcParam::decodePort(rpcParam()); }

    int updaterStarts() const
    {
        int n = 0;
        for (const QJsonObject& line : jsonLines(peerRecord()))
            n += line.value("program").toString() == QLatin1String("CorvaneClient.exe")
                 && line.value("event").toString() == QLatin1String("started");
        return n;
    }

    QStringList journalMembers() const
    {
        QStringList members;
        for (const QJsonObject& line : jsonLines(journal()))
            members << line.value("member").toString();
        return members;
    }

    // One request on the session stand-in's control channel.
    QJsonObject control(const QJsonObject& request) const
    {
        QLocalSocket socket;
        socket.connectToServer(controlSocket());
        if (!socket.waitForConnected(testwaits::kHangCapMs))
            return {{"error", socket.errorString()}};
        socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        socket.waitForBytesWritten(testwaits::kHangCapMs);
        while (!socket.canReadLine())
            if (!socket.waitForReadyRead(testwaits::kHangCapMs))
                return {{"error", "no reply"}};
        return QJsonDocument::fromJson(socket.readLine()).object();
    }

    bool setSession(const QJsonObject& state) const
    {
        return control({{"op", "set"}, {"state", state}}).value("ok").toBool();
    }

    // The log files of one run, by the process id glog puts at the end of their names.
    static QStringList logsOf(const QString& dir, qint64 pid)
    {
        return fileNames(dir).filter(QRegularExpression(QStringLiteral("^CorvaneSystemTrayIcon_[A-Z]+_.*\\.%1$").arg(pid)));
    }
    QString logText(const QString& severity) const
    {
        QByteArray all;
        for (const QString& f : fileNames(m_programDir + "/log"))
            if (f.startsWith(QStringLiteral("CorvaneSystemTrayIcon_%1_").arg(severity)))
                all += readAll(m_programDir + "/log/" + f);
        return QString::fromUtf8(all);
    }

private:
    QTemporaryDir m_root;
    QString m_programDir;
};

// Starts the program on a loopback network of its own, where `port` is already held by a socket
// the program inherits and never uses: nothing else on the machine holds that port or is kept
// from it by the program.
class PortTakenProcess final : public QProcess
{
public:
    explicit PortTakenProcess(quint16 port) : m_port(port) {}

    // Whether this process may give a child a network of its own.
    static bool possible()
    {
        const pid_t child = fork();
        if (child == 0)
            _exit(::unshare(CLONE_NEWNET) == 0 ? 0 : 1);
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

protected:
    // In the child, before the program runs: only calls that are safe there.
    void setupChildProcess() override
    {
        if (::unshare(CLONE_NEWNET) != 0)
            _exit(90);
        const int control = ::socket(AF_INET, SOCK_DGRAM, 0);
        ifreq loopback{};
        std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
        if (control < 0 || ::ioctl(control, SIOCGIFFLAGS, &loopback) != 0)
            _exit(91);
        loopback.ifr_flags |= IFF_UP;
        if (::ioctl(control, SIOCSIFFLAGS, &loopback) != 0)
            _exit(92);
        ::close(control);
        const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (holder < 0 || ::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(holder, 1) != 0)
            _exit(93);
    }

private:
    quint16 m_port;
};

// One command to the plug-in server and its reply.
QJsonObject ask(quint16 port, const QJsonObject& request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(testwaits::kHangCapMs))
        return {{"error", socket.errorString()}};
    socket.write(TovalinkFrame::encode(request));
    QByteArray buffer;
    QByteArray payload;
    int offset = 0;
    while (TovalinkFrame::next(buffer, offset, payload) != TovalinkFrame::Status::Complete) {
        if (!socket.waitForReadyRead(testwaits::kHangCapMs))
            return {{"error", "no reply"}};
        buffer += socket.readAll();
        offset = 0;
    }
    return QJsonDocument::fromJson(payload).object();
}

QJsonObject account(const QString& name, int userId, double balance, int vipLevel)
{
    return {{"account", name}, {"password", "secret"}, {"userId", userId}, {"balance", balance}, {"vipLevel", vipLevel}};
}

bool waitReady(const Machine& machine, int updaterStartsBefore)
{
    return QTest::qWaitFor([&] { return machine.updaterStarts() > updaterStartsBefore; }, testwaits::kHangCapMs);
}

// A normal quit: the end of the user's session.
void quit(QProcess& process)
{
    process.terminate();
    QVERIFY(process.waitForFinished(testwaits::kHangCapMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

} // namespace

class tst_ClientStartup final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void firstStart();
    void command1_data();
    void command1();
    void command3_data();
    void command3();
    void sceneSubmission();
    void secondCopy();
    void secondCopyThatCannotHandOff_data();
    void secondCopyThatCannotHandOff();

    void threeStarts();
    void endsEarly_data();
    void endsEarly();
    void missingSkinFolder();
    void assetTriggerPortTaken();

private:
    std::unique_ptr<Machine> m_machine; // the running client's machine
    std::unique_ptr<QProcess> m_client;
    QString m_terminal; // what the running client wrote to standard error
};

void tst_ClientStartup::initTestCase()
{
    m_machine = std::make_unique<Machine>();
    m_terminal = m_machine->path(QStringLiteral("terminal.txt"));
    m_client = m_machine->start(QString(), QString(), m_terminal);
    QVERIFY2(m_client->waitForStarted(testwaits::kHangCapMs), qPrintable(m_client->errorString()));
    QVERIFY2(waitReady(*m_machine, 0), "the updater was never started");
    QVERIFY(m_machine->pluginPort() != 0);
}

void tst_ClientStartup::cleanupTestCase()
{
    if (m_client && m_client->state() != QProcess::NotRunning)
        quit(*m_client);
    m_client.reset();
    m_machine.reset();
}

void tst_ClientStartup::firstStart()
{
    const Machine& m = *m_machine;
    const QString logDir = m.programDir() + "/log";

    // The account session learnt the program folder first; the clean-up asked whether to notify
    // (no update state to pass on); then the repair was asked for.
    QCOMPARE(m.journalMembers().mid(0, 4), (QStringList{"writeAppInfo2Regedit", "setAppPath", "getNotify", "cjxf"}));
    QCOMPARE(jsonLines(m.journal()).at(1).value("args").toObject().value("path").toString(), m.programDir());

    // Logs of this run only, one series per severity; no earlier run to keep.
    QVERIFY(!QDir(m.programDir() + "/logBak").exists());
    const QStringList logs = Machine::logsOf(logDir, m_client->processId());
    QVERIFY2(logs.filter(QRegularExpression("_INFO_")).size() == 1, qPrintable(logs.join(' ')));
    QVERIFY(logs.filter(QRegularExpression("_FATAL_")).isEmpty());
    QVERIFY(!m.logText("ERROR").contains("QTranslator load"));
    QVERIFY(QRegularExpression(QStringLiteral("CorvaneSystemTrayIcon version: \\d+\\.\\d+\\.\\d+\\.\\d+"))
                .match(m.logText("INFO"))
                .hasMatch());

    // The user's database with its schema.
    QVERIFY(QFile::exists(m.database()));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(m.database());
        QVERIFY(db.open());
        const QStringList tables = db.tables().filter(QRegularExpression("_v1$"));
        QCOMPARE(tables.size(), 7);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));

    // The web pages' port file names a listening port that is not the plug-in server's.
    const QByteArray js = readAll(m.programDir() + "/Skin/js/rpcConfig.js");
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^function getRPCPort\\(\\) \\{return (\\d+);\\};$")).match(QString::fromUtf8(js));
    QVERIFY2(match.hasMatch(), js.constData());
    const quint16 webPort = quint16(match.captured(1).toUInt());
    QVERIFY(webPort != 0 && webPort != m.pluginPort());
    QTcpSocket web;
    web.connectToHost(QHostAddress::LocalHost, webPort);
    QVERIFY(web.waitForConnected(testwaits::kHangCapMs));

    // The updater runs, started without arguments.
    QCOMPARE(m.updaterStarts(), 1);
    QCOMPARE(jsonLines(m.peerRecord()).first().value("args").toArray(), QJsonArray());
}

void tst_ClientStartup::command1_data()
{
    QTest::addColumn<QString>("loggedInAccount");
    QTest::addColumn<QJsonObject>("reply");

    QTest::newRow("nobody logged in") << "" << QJsonObject{{"is_login", false}, {"ok", true}, {"user_id", -1}};
    QTest::newRow("logged in") << "tester" << QJsonObject{{"is_login", true}, {"ok", true}, {"user_id", 5150}};
}

void tst_ClientStartup::command1()
{
    QFETCH(QString, loggedInAccount);
    QFETCH(QJsonObject, reply);

    QVERIFY(m_machine->setSession({{"accounts", QJsonArray{account("tester", 5150, 10, 1)}},
                                   {"loggedInAccount", loggedInAccount.isEmpty() ? QJsonValue() : loggedInAccount}}));
    QCOMPARE(ask(m_machine->pluginPort(), {{"cmd", 1}}), reply);
}

void tst_ClientStartup::command3_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<double>("balance");
    QTest::addColumn<int>("vipLevel");
    QTest::addColumn<int>("toolBox"); // -1 no toolbox.ini, 0 off, 1 on
    QTest::addColumn<QJsonObject>("reply");

    auto answer = [](bool show, const QString& reason) {
        return QJsonObject{{"ok", true}, {"reason", reason}, {"show", show}};
    };
    QTest::newRow("logged out") << false << 200.0 << 3 << 1 << answer(false, "柯梵客户端未登录");
    QTest::newRow("balance above 50") << true << 120.0 << 0 << 1 << answer(true, "余额大于50");
    QTest::newRow("balance above 50, no toolbox.ini") << true << 120.0 << 0 << -1 << answer(false, "手动在客户端关闭");
    QTest::newRow("member level 3") << true << 10.0 << 3 << 1 << answer(true, "会员等级: 3");
    QTest::newRow("member level 3, switched off") << true << 10.0 << 3 << 0 << answer(false, "手动在客户端关闭");
    QTest::newRow("balance 50, level 1") << true << 50.0 << 1 << 1 << answer(false, "");
}

void tst_ClientStartup::command3()
{
    QFETCH(bool, loggedIn);
    QFETCH(double, balance);
    QFETCH(int, vipLevel);
    QFETCH(int, toolBox);
    QFETCH(QJsonObject, reply);

    ToolBoxSettings settings(m_machine->programDir());
    QFile::remove(settings.path());
    if (toolBox >= 0)
        QVERIFY(settings.setAlreadyOpen(toolBox == 1));
    QVERIFY(m_machine->setSession({{"accounts", QJsonArray{account("tester", 5150, balance, vipLevel)}},
                                   {"loggedInAccount", loggedIn ? QJsonValue("tester") : QJsonValue()}}));
    QCOMPARE(ask(m_machine->pluginPort(), {{"cmd", 3}}), reply);
}

void tst_ClientStartup::sceneSubmission()
{
    const Machine& m = *m_machine;
    QVERIFY(m.setSession({{"accounts", QJsonArray{account("tester", 5150, 300, 2)}},
                          {"loggedInAccount", "tester"},
                          {"timing", QJsonObject{{"packingStepMs", 20}, {"uploadStepMs", 20}, {"renderStepMs", 60},
                                                 {"downloadStepMs", 20}, {"progressStep", 50}}}}));
    const QString scene = QStringLiteral("客厅 夜景.max");
    // A folder as the plug-in leaves it: the session packs it.
    const QString folder = m.path(QStringLiteral("场景/客厅"));
    QVERIFY(QDir().mkpath(folder));
    {
        QFile file(folder + QStringLiteral("/客厅 夜景.max"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("scene");
    }
    const QString renderer = QStringLiteral("{\"renderer\":\"corona\",\"cameras\":[\"Cam01\"]}");
    auto b64 = [](const QString& s) { return QString::fromLatin1(s.toUtf8().toBase64()); };

    const QJsonObject reply =
        ask(m.pluginPort(), {{"cmd", 2}, {"max_name", b64(scene)}, {"temp_dir", b64(folder)}, {"renderer_config", b64(renderer)}});
    QCOMPARE(reply.value("ok").toBool(), true);
    // The session had the scene before the plug-in heard "ok".
    const QJsonObject submitted = jsonLines(m.journal()).last();
    QCOMPARE(submitted.value("member").toString(), QStringLiteral("onMaxPluginPostTask"));
    QCOMPARE(submitted.value("args").toObject(),
             (QJsonObject{{"name", scene}, {"tmpDir", folder}, {"rendererConfig", renderer}, {"targetMaxVersion", ""}}));

    // The session plays the task through its phases to the end.
    QSet<int> states;
    const bool finished = QTest::qWaitFor([&] {
        for (const QJsonValue t : m.control({{"op", "state"}}).value("state").toObject().value("tasks").toArray())
            if (t.toObject().value("taskName").toString() == scene)
                states << t.toObject().value("state").toInt();
        return states.contains(22);
    }, testwaits::kHangCapMs);
    QVERIFY2(finished, qPrintable(QStringLiteral("states seen: %1").arg(states.size())));
    QVERIFY2(states.size() > 1, "no running phase was seen before the end");

    // The packing is logged once where the user reads, and its debug line goes to the log only.
    const auto packingLines = [&folder](const QString& text) {
        QStringList marks;
        for (const QString& line : text.split(QLatin1Char('\n')))
            if (line.contains(QLatin1String("sevenZipCompress(")) && line.contains(folder))
                marks << line.left(1);
        return marks;
    };
    const QString shown = QString::fromUtf8(readAll(m_terminal));
    QCOMPARE(packingLines(shown), QStringList{"I"});
    QCOMPARE(packingLines(m.logText("INFO")), (QStringList{"D", "I"}));
}

void tst_ClientStartup::secondCopy()
{
    const Machine& m = *m_machine;
    const QString otherInstall = m.layOut(QStringLiteral("Corvane2"));
    const QString otherData = m.path("otherData");
    const int restoresBefore = m.journalMembers().count("onRestoreWindow");

    const QString terminal = m.path(QStringLiteral("second-terminal.txt"));
    const auto second = m.start(otherInstall, otherData, terminal);
    QVERIFY(second->waitForFinished(testwaits::kHangCapMs));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);

    // The running copy was asked to bring its window up.
    QTRY_COMPARE_WITH_TIMEOUT(m.journalMembers().count("onRestoreWindow"), restoresBefore + 1, testwaits::kHangCapMs);
    // The second copy started nothing: no logs, no database, no updater, nothing rotated.
    QVERIFY(!QDir(otherInstall + "/log").exists());
    QVERIFY(!QDir(otherInstall + "/logBak").exists());
    QVERIFY(!QFile::exists(otherData + "/Corvane/Corvane.config"));
    QCOMPARE(m.updaterStarts(), 1);
    QVERIFY(Machine::logsOf(m.programDir() + "/log", second->processId()).isEmpty());
    QVERIFY(!QDir(m.programDir() + "/logBak").exists());
    QCOMPARE(m_client->state(), QProcess::Running);
    // Nor did it say anything in the user's terminal: handing over is what a second start does.
    QCOMPARE(QString::fromUtf8(readAll(terminal)), QString());
}

void tst_ClientStartup::secondCopyThatCannotHandOff_data()
{
    QTest::addColumn<bool>("stalePort");
    QTest::addColumn<QString>("reason");

    QTest::newRow("no port published") << false << "has published no port to hand the start over to";
    QTest::newRow("published port refused") << true << "does not answer on its published port %1 (Connection refused)";
}

// A copy holds the lock but cannot be reached: the second copy still ends quietly for whoever
// started it (status 0), but tells the user why no window came.
void tst_ClientStartup::secondCopyThatCannotHandOff()
{
    QFETCH(bool, stalePort);
    QFETCH(QString, reason);

    Machine m;
    QProcess holder;
    holder.setProcessEnvironment(m.environment());
    holder.start(QStringLiteral(SINGLETON_HOLDER), {QString::fromWCharArray(ClientStartup::kInstanceName)});
    QVERIFY(holder.waitForReadyRead(testwaits::kHangCapMs));
    QCOMPARE(holder.readAllStandardOutput(), QByteArray("free\n"));
    if (stalePort) {
        quint16 port = 0;
        {
            QTcpServer gone;
            QVERIFY(gone.listen(QHostAddress::LocalHost, 0));
            port = gone.serverPort();
        }
        QSettings settings(m.path("config/Brisol/Corvane.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Corvane/RPC_PARAM"), QString::fromLatin1(RpcParam::encode(port)));
        settings.sync();
        reason = reason.arg(port);
    }

    QProcess second;
    second.setProcessEnvironment(m.environment());
    second.start(m.programDir() + QLatin1Char('/') + kProgram, QStringList());
    QVERIFY(second.waitForFinished(testwaits::kHangCapMs));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    const QString errors = QString::fromUtf8(second.readAllStandardError());
    const QString lock = m.path("run") + QStringLiteral("/singleton-{E9A7BB67-956F-492C-997D-0248ADA89E52}.lock");
    QVERIFY2(errors.contains(QStringLiteral("] Another copy of Corvane already runs for this user (it holds the "
                                            "single-instance lock at %1) but %2, so this copy ends without opening a "
                                            "window.\n").arg(lock, reason)),
             qPrintable(errors));
    // That line alone: neither the port it read nor glog's own warning about its set-up.
    QVERIFY2(errors.count(QLatin1Char('\n')) == 1, qPrintable(errors));
    QVERIFY(!QDir(m.programDir() + "/log").exists());
    QCOMPARE(m.updaterStarts(), 0);

    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(testwaits::kHangCapMs));
}

// Run 1's logs go, run 2's are kept aside, run 3's are current; every quit is clean, and quiet:
// the server's end is an expected one, and nothing in the terminal reads as an error.
void tst_ClientStartup::threeStarts()
{
    Machine m;
    QList<qint64> pids;
    for (int run = 0; run < 3; ++run) {
        const QString terminal = m.path(QStringLiteral("terminal-%1.txt").arg(run));
        const auto client = m.start(QString(), QString(), terminal);
        QVERIFY(client->waitForStarted(testwaits::kHangCapMs));
        QVERIFY(waitReady(m, run));
        QVERIFY(m.pluginPort() != 0);
        pids << client->processId();
        quit(*client);
        QVERIFY2(m.rpcParam().isEmpty(), m.rpcParam().constData());
        QVERIFY(m.logText("INFO").contains("Tovalink stopped listening"));
        QVERIFY(!m.logText("ERROR").contains("Tovalink stopped listening"));
        const QString shown = QString::fromUtf8(readAll(terminal));
        QVERIFY2(QRegularExpression(QStringLiteral("(^|\\n)I\\d{8} [^\\n]*\\] Tovalink stopped listening\\n")).match(shown).hasMatch(),
                 qPrintable(shown));
        // But for the asset trigger's line when another program holds its fixed port: the copy
        // the other tests here run, or one that another test runs meanwhile.
        const QRegularExpressionMatch error =
            QRegularExpression(QStringLiteral("(^|\\n)[EF]\\d{8} (?![^\\n]*\\] start UpdateAssetServer error:)[^\\n]*"))
                .match(shown);
        QVERIFY2(!error.hasMatch(), qPrintable(error.captured()));
    }
    const QString logDir = m.programDir() + "/log";
    QVERIFY(!Machine::logsOf(logDir, pids[2]).isEmpty());
    QVERIFY(!Machine::logsOf(logDir + "Bak", pids[1]).isEmpty());
    QCOMPARE(fileNames(logDir).filter("_INFO_"), Machine::logsOf(logDir, pids[2]).filter("_INFO_"));
    QCOMPARE(fileNames(logDir + "Bak").filter("_INFO_"), Machine::logsOf(logDir + "Bak", pids[1]).filter("_INFO_"));
}

// A start-up that cannot go on tells the user in a box and ends quietly once the box is gone.
// Without the updater the plug-in servers already answer while the box shows; without a
// usable database nothing has been started.
void tst_ClientStartup::endsEarly_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<bool>("serversUp");

    QTest::newRow("updater missing") << "updater" << "updater program missing" << true;
    QTest::newRow("database unreadable") << "database" << "asyncInitDb error: " << false;
}

void tst_ClientStartup::endsEarly()
{
    QFETCH(QString, damage);
    QFETCH(QString, logLine);
    QFETCH(bool, serversUp);

    Machine m;
    if (damage == QLatin1String("updater")) {
        QVERIFY(QFile::remove(m.programDir() + "/CorvaneClient.exe"));
    } else {
        QVERIFY(QDir().mkpath(QFileInfo(m.database()).path()));
        QFile garbage(m.database());
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(4096, '\x5a'));
    }
    const auto client = m.start();
    QVERIFY(client->waitForStarted(testwaits::kHangCapMs));
    QTRY_VERIFY_WITH_TIMEOUT(m.logText("ERROR").contains(logLine), testwaits::kHangCapMs);
    QCOMPARE(m.pluginPort() != 0, serversUp);
    if (serversUp)
        QCOMPARE(ask(m.pluginPort(), {{"cmd", 1}}).value("ok").toBool(), true);
    QCOMPARE(client->state(), QProcess::Running); // the box waits for the user
    quit(*client);
    QCOMPARE(m.updaterStarts(), 0);
    QVERIFY(m.rpcParam().isEmpty());
}

void tst_ClientStartup::missingSkinFolder()
{
    Machine m;
    QVERIFY(QDir(m.programDir() + "/Skin").removeRecursively());
    const auto client = m.start();
    QVERIFY(client->waitForStarted(testwaits::kHangCapMs));
    QVERIFY(waitReady(m, 0));
    QVERIFY(m.logText("ERROR").contains(
        QStringLiteral("QFile open %1/Skin/js/rpcConfig.js error").arg(m.programDir())));
    QVERIFY(!QDir(m.programDir() + "/Skin").exists());
    QCOMPARE(ask(m.pluginPort(), {{"cmd", 1}}).value("ok").toBool(), true);
    quit(*client);
}

// The asset trigger's port is fixed, and another program may hold it: the start-up says why the
// trigger is missing, once, as an error, and goes on.
void tst_ClientStartup::assetTriggerPortTaken()
{
    if (!PortTakenProcess::possible())
        QSKIP("a network of its own for the program needs root");
    Machine m;
    const auto client = m.start(QString(), QString(), QString(), std::make_unique<PortTakenProcess>(9988));
    QVERIFY(client->waitForStarted(testwaits::kHangCapMs));
    QVERIFY2(waitReady(m, 0), qPrintable(QStringLiteral("the start-up did not go on (exit code %1)").arg(client->exitCode())));
    QVERIFY(m.pluginPort() != 0);
    const QString errors = m.logText("ERROR");
    QCOMPARE(errors.count(QStringLiteral("UpdateAssetServer")), 1);
    // The socket layer's code, and its text in the program's language.
    QVERIFY2(QRegularExpression(QStringLiteral("\\] start UpdateAssetServer error:\\(%1,[^\\n]+\\n")
                                    .arg(int(QAbstractSocket::AddressInUseError)))
                 .match(errors)
                 .hasMatch(),
             qPrintable(errors));
    QVERIFY(!m.logText("INFO").contains(QStringLiteral("UpdateAssetServer listen at")));
    QCOMPARE(client->state(), QProcess::Running);
    quit(*client);
}

QTEST_GUILESS_MAIN(tst_ClientStartup)
#include "tst_ClientStartup.moc"
