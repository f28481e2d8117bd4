// The application object with the account session stand-in in this process, the real local
// socket, the main client and updater stand-ins, and the real 7-Zip.

#include "CorvaneSystemTrayIcon.h"
#include "CorvaneSystemTrayIconContextMenu.h"
#include "CorvaneWebSocketRPC.h"
#include "MXZHOFD.h"
#include "PipewickClient.h"
#include "PipewickServer.h"
#include "Session.h"
#include "TestWaits.h"
#include "UpdateFiles.h"
#include "WindowMessenger.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QJsonArray>
#include <QLineEdit>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

#include <functional>
#include <utility>

using namespace updatefiles;
using Files = QMap<QString, QByteArray>;

namespace {

// Program folder fixed at build time; makeTray uses it as the default application folder, and
// startPeer looks there for both the programs and their shared libraries.
const QString kProgramDir = QString::fromUtf8(CORVANE_PROGRAM_DIR);

// Reads the whole file and parses each non-blank line as a JSON object, keeping file order. A line
// that is not a JSON object still adds an entry, an empty object, so counts include it. A file
// with only blank lines gives an empty list.
QList<QJsonObject> jsonLines(const QString& path)
{
    QList<QJsonObject> lines;
    for (const QByteArray& line : read(path).split('\n'))
        if (!line.trimmed().isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    return lines;
}

// Runs `then` once, when the widget is hidden.
class HideWatch final : public QObject
{
public:
    // Installs itself as an event filter on the widget and takes no parent. Qt removes a filter
    // when the filter object is destroyed, so a watch held on the stack stops watching when its
    // scope ends.
    HideWatch(QWidget* widget, std::function<void()> then)
        : m_then(std::move(then))
    {
        widget->installEventFilter(this);
    }

    // The callback is swapped out before it runs, so it runs at most once: a later Hide, or one
    // raised inside the callback, finds it null. Returning false lets the widget still handle its
    // own Hide.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && m_then)
            std::exchange(m_then, nullptr)();
        return false;
    }

private:
    // Callback still to run; null once it has run or if none was given.
    std::function<void()> m_then;
};

// Runs act once a window of type W is shown, polling from the event loop that shows it.
// The poll ends with owner.
template <typename W>
void whenShown(QObject* owner, std::function<W*()> find, std::function<void(W*)> act)
{
    // The timer is parented to owner, so if owner is destroyed before the window shows, the
    // polling ends with it. Because it fires from whichever event loop is running, act can run
    // inside a modal dialog's own loop while the caller is still blocked in the call that opened
    // it.
    auto* timer = new QTimer(owner);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, find, act] {
        // find is asked again on every tick, so a window created after polling started is still
        // found.
        W* w = find();
        if (!w || !w->isVisible())
            return;
        // Stopped before act runs, so a nested event loop started by act cannot fire this tick a
        // second time; deleteLater frees the timer once control is back in an event loop.
        timer->stop();
        timer->deleteLater();
        act(w);
    });
    timer->start();
}

} // namespace

// Each case gets a fresh temporary folder, a fresh runtime folder and a logged-out session from
// init. cleanup destroys the tray before ending peer programs. Cases read results back from two
// JSON-lines files: peers.jsonl, written by the peer programs, and journal.jsonl, written by the
// session.
class TestCorvaneSystemTrayIcon final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void restoreStartsMainClient_data();
    void restoreStartsMainClient();
    void restoreRaisesRunningClient_data();
    void restoreRaisesRunningClient();
    void otherChunksGetNoAnswer_data();
    void otherChunksGetNoAnswer();
    void failedStartStillAnswers();
    void listenFailureBalloon();

    void requireExitLoggedOutQuits();
    void requireExitLoggedInKeepsRunning();
    void needReloginQuits();
    void nothingStartedOnceQuitBegun_data();
    void nothingStartedOnceQuitBegun();
    void otherUsersProgramsAreLeftAlone_data();
    void otherUsersProgramsAreLeftAlone();
    void programFolderCopyEndedFirst();

    void menuEntriesReachTheirSlots_data();
    void menuEntriesReachTheirSlots();
    void menuExitEndsUpdater();
    void menuScreenshot();
    void trayRightClickPlacesMenu();

    void conversionRefused_data();
    void conversionRefused();
    void conversionSubmitsYear_data();
    void conversionSubmitsYear();
    void secondConversionRequestOnlyHidesMenu();
    void otherLoginClosesDialog();

    void skinUpdate_data();
    void skinUpdate();
    void skinUpdateRequestWhileJoinableIsDropped();
    void pluginUpdate_data();
    void pluginUpdate();
    void scriptUpdate_data();
    void scriptUpdate();

private:
    void setSession(bool loggedIn, float balance = 10.0f);
    CorvaneSystemTrayIcon* makeTray(const QString& appDir = kProgramDir);
    QByteArray request(const QByteArray& chunk, int waitMs = testwaits::kHangCapMs);
    QProcess* startPeer(const QString& program, const QString& name = QString());
    QList<QJsonObject> peerEvents(const QString& event) const;
    QList<QJsonObject> journal(const QString& member) const;
    QString path(const QString& sub) const { return m_dir->filePath(sub); }

    // Per-case folder that holds peers.jsonl, journal.jsonl, copied programs and all update
    // fixtures; replaced by the next init.
    std::unique_ptr<QTemporaryDir> m_dir;
    // At most one tray per case, created by makeTray; cleanup resets it before the peers are
    // terminated.
    std::unique_ptr<CorvaneSystemTrayIcon> m_tray;
    // Balloons in the order the tray raised them, as (title, text); filled through the balloonSink
    // given to the tray.
    QList<QPair<QString, QString>> m_balloons;
    // Processes from startPeer. A process is added before it is started, so cleanup terminates it
    // even when waitForStarted failed.
    std::vector<std::unique_ptr<QProcess>> m_peers;
    QSet<qint64> m_othersProcesses; // the process list shows these as another user's
};

// Peer programs started after this inherit CORVANE_PEER_RECORD and so record into this case's
// peers.jsonl, which peerEvents reads.
void TestCorvaneSystemTrayIcon::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("CORVANE_PEER_RECORD", QFile::encodeName(path("peers.jsonl")));
    // Socket files of the local server and of the main client's window, fresh for every case;
    // short paths, as socket addresses are.
    static const QString runtimeBase = qEnvironmentVariable("XDG_RUNTIME_DIR");
    static int cases = 0;
    const QString runtime = runtimeBase + QStringLiteral("/%1").arg(++cases);
    QVERIFY(QDir().mkpath(runtime));
    // Owner-only access (0700), as the XDG base-directory rules expect of a runtime folder.
    QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // The session journals its calls into this case's folder, where journal() and the menu test
    // read them.
    Session::instance()->journal().setPath(path("journal.jsonl"));
    m_balloons.clear();
    m_othersProcesses.clear();
    // Every case starts logged out unless it calls setSession itself.
    setSession(false);
}

void TestCorvaneSystemTrayIcon::cleanup()
{
    // Ends a main client the object started, as the program's end does.
    m_tray.reset();
    // Peers from startPeer get a terminate request and are waited for; a peer the tray already
    // ended just finishes at once.
    for (auto& peer : m_peers) {
        peer->terminate();
        peer->waitForFinished();
    }
    m_peers.clear();
    // Cleared so that nothing the session journals between cases lands in this case's folder.
    Session::instance()->journal().setPath(QString());
}

// Replaces the whole session state with one account, user id 7, the given balance. When logged in,
// that account's name is also set as the logged-in account; otherwise the account exists but
// nobody is logged in.
void TestCorvaneSystemTrayIcon::setSession(bool loggedIn, float balance)
{
    SessionState state;
    SessionAccount account;
    account.account = QStringLiteral("13800138000");
    account.userId = 7;
    account.balance = balance;
    state.accounts << account;
    if (loggedIn)
        state.loggedInAccount = account.account;
    Session::instance()->reset(state);
}

// Builds the tray with two hooks into the test: the process walk and the balloon sink.
CorvaneSystemTrayIcon* TestCorvaneSystemTrayIcon::makeTray(const QString& appDir)
{
    CorvaneSystemTrayIcon::Environment environment;
    environment.appDir = appDir;
    // The machine's other programs of these names are not this test's to raise or end.
    environment.processWalk = [this](std::function<bool(Utils::ProcessEntry*)> visit) {
        const quint32 self = quint32(QCoreApplication::applicationPid());
        Utils::foreachCurrentProcesses([&visit, self, this](Utils::ProcessEntry* entry) {
            // Returning true skips this entry and lets the walk go on.
            if (entry->parentProcessId != self)
                return true;
            if (m_othersProcesses.contains(entry->processId))
                entry->userId = Utils::currentUserId() + 1;
            // The entry is changed in place before the tray sees it. visit's result is passed
            // back, so the tray can stop the walk early.
            return visit(entry);
        });
    };
    environment.balloonSink = [this](const QString& title, const QString& text) { m_balloons.append({title, text}); };
    m_tray = std::make_unique<CorvaneSystemTrayIcon>(environment, nullptr);
    return m_tray.get();
}

// Opens a new client for each request and sends the chunk to the tray's local server. The result
// is the first chunk the server answers with, or "<no answer>" if none comes within waitMs.
QByteArray TestCorvaneSystemTrayIcon::request(const QByteArray& chunk, int waitMs)
{
    PipewickClient client;
    QSignalSpy answers(&client, &PipewickClient::newChunk);
    client.connectToServer(QString::fromLatin1(CorvaneSystemTrayIcon::kLocalServerName));
    client.write(chunk.constData(), chunk.size());
    if (!answers.wait(waitMs))
        return QByteArrayLiteral("<no answer>");
    // The first argument of the first newChunk emission; any later chunks are ignored.
    return answers.first().first().toByteArray();
}

// Without a name the program runs from the program folder itself. With a name it is copied into
// the case folder under that name, so it runs from elsewhere. Returns null if the copy fails or
// the process does not start.
QProcess* TestCorvaneSystemTrayIcon::startPeer(const QString& program, const QString& name)
{
    QString file = kProgramDir + QLatin1Char('/') + program;
    if (!name.isEmpty()) {
        const QString copy = path(name);
        // QFile::copy refuses to overwrite, so each name can be used once per case.
        if (!QFile::copy(file, copy))
            return nullptr;
        // The program finds its libraries beside itself.
        for (const QString& library : QDir(kProgramDir).entryList({QStringLiteral("*.so*")}, QDir::Files))
            QFile::link(kProgramDir + QLatin1Char('/') + library, path(library));
        file = copy;
    }
    m_peers.push_back(std::make_unique<QProcess>());
    QProcess* process = m_peers.back().get();
    process->start(file, QStringList());
    if (!process->waitForStarted())
        return nullptr;
    return process;
}

// Peer records whose "event" field equals the name given, in the order they were written.
QList<QJsonObject> TestCorvaneSystemTrayIcon::peerEvents(const QString& event) const
{
    QList<QJsonObject> found;
    for (const QJsonObject& line : jsonLines(path("peers.jsonl")))
        if (line.value(QStringLiteral("event")).toString() == event)
            found << line;
    return found;
}

// The "args" object of each journal line whose "member" matches, in call order. Callers use the
// list's size as the number of calls.
QList<QJsonObject> TestCorvaneSystemTrayIcon::journal(const QString& member) const
{
    QList<QJsonObject> found;
    for (const QJsonObject& line : jsonLines(path("journal.jsonl")))
        if (line.value(QStringLiteral("member")).toString() == member)
            found << line.value(QStringLiteral("args")).toObject();
    return found;
}

// ---- restore request ----

void TestCorvaneSystemTrayIcon::restoreStartsMainClient_data()
{
    // arguments is the exact argument list the started main client must report, compared in order.
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("logged out") << false << QStringList{"--child"};
    QTest::newRow("logged in") << true << QStringList{"--child", "--show_type=2"};
}

void TestCorvaneSystemTrayIcon::restoreStartsMainClient()
{
    QFETCH(bool, loggedIn);
    QFETCH(QStringList, arguments);

    setSession(loggedIn);
    makeTray();
    // Only this user may ask.
    const QFileInfo socket(qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/')
                           + QLatin1String(CorvaneSystemTrayIcon::kLocalServerName));
    QVERIFY(socket.exists());
    // None of the group or other read/write bits may be set on the socket.
    QCOMPARE(socket.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                     | QFileDevice::WriteOther), QFileDevice::Permissions());
    QCOMPARE(request("RESTORE_WINDOW"), QByteArray("OK"));
    // The start is recorded by the new process itself, after the answer, so the count is polled.
    QTRY_COMPARE_WITH_TIMEOUT(peerEvents("started").size(), 1, testwaits::kHangCapMs);
    const QJsonObject started = peerEvents("started").first();
    QCOMPARE(started.value("program").toString(), QStringLiteral("Corvane.exe"));
    // Logged out gives only --child; logged in adds --show_type=2.
    QCOMPARE(started.value("args").toArray().toVariantList(), QVariant(arguments).toList());
    // The task list is brought up to date only for a user who will see it.
    QCOMPARE(journal("SessionsyncAsset").size(), loggedIn ? 1 : 0);
}

void TestCorvaneSystemTrayIcon::restoreRaisesRunningClient_data()
{
    // An empty name runs the client from the program folder; a non-empty name runs a copy of that
    // name from the case folder.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("loggedIn");

    QTest::newRow("logged in") << QString() << true;
    QTest::newRow("logged out") << QString() << false;
    QTest::newRow("name in other letter case") << QStringLiteral("CORVANE.exe") << true;
}

void TestCorvaneSystemTrayIcon::restoreRaisesRunningClient()
{
    QFETCH(QString, name);
    QFETCH(bool, loggedIn);

    QVERIFY(startPeer(QStringLiteral("Corvane.exe"), name));
    // Recorded once its window is open.
    QTRY_COMPARE_WITH_TIMEOUT(peerEvents("started").size(), 1, testwaits::kHangCapMs);
    setSession(loggedIn);
    makeTray();

    QCOMPARE(request("RESTORE_WINDOW"), QByteArray("OK"));
    // The running window got the message, synchronously: it is recorded before the answer.
    const QList<QJsonObject> messages = peerEvents("windowMessage");
    QCOMPARE(messages.size(), 1);
    // Exactly one window message: 1025, with wParam 1 when logged in and 0 when logged out, and
    // lParam 0.
    QCOMPARE(messages.first().value("message").toInt(), 1025);
    QCOMPARE(messages.first().value("wParam").toInt(), loggedIn ? 1 : 0);
    QCOMPARE(messages.first().value("lParam").toInt(), 0);
    // Still one start record: the running client was raised and no second one was started.
    QCOMPARE(peerEvents("started").size(), 1);
    QCOMPARE(journal("SessionsyncAsset").size(), 0);
}

void TestCorvaneSystemTrayIcon::otherChunksGetNoAnswer_data()
{
    // Each chunk differs from "RESTORE_WINDOW" in one detail. The 15-byte row is the 14 letters
    // plus the terminating zero, so a request matches only as exactly those 14 bytes.
    QTest::addColumn<QByteArray>("chunk");

    QTest::newRow("trailing blank") << QByteArray("RESTORE_WINDOW ");
    QTest::newRow("lower case") << QByteArray("restore_window");
    QTest::newRow("terminating zero") << QByteArray("RESTORE_WINDOW", 15);
    QTest::newRow("prefix") << QByteArray("RESTORE");
}

void TestCorvaneSystemTrayIcon::otherChunksGetNoAnswer()
{
    QFETCH(QByteArray, chunk);

    makeTray();
    // A 500 ms wait instead of the hang cap, because no answer is expected; each row therefore
    // takes at least that long.
    QCOMPARE(request(chunk, 500), QByteArray("<no answer>"));
    QCOMPARE(peerEvents("started").size(), 0);
}

void TestCorvaneSystemTrayIcon::failedStartStillAnswers()
{
    // A program folder without the main client: the peer knows no other answer than "OK".
    makeTray(path("empty"));
    QCOMPARE(request("RESTORE_WINDOW"), QByteArray("OK"));
    QCOMPARE(peerEvents("started").size(), 0);
}

void TestCorvaneSystemTrayIcon::listenFailureBalloon()
{
    // Holds the server name first, so the tray's own listen must fail.
    PipewickServer holder;
    QVERIFY(holder.listen(QString::fromLatin1(CorvaneSystemTrayIcon::kLocalServerName)));
    CorvaneSystemTrayIcon* tray = makeTray();
    // Exactly one balloon, with these title and text, and the icon is still shown.
    QCOMPARE(m_balloons, (QList<QPair<QString, QString>>{{"Critical error", "The local server listen failed"}}));
    QVERIFY(tray->trayIcon()->isVisible());
}

// ---- ending ----

void TestCorvaneSystemTrayIcon::requireExitLoggedOutQuits()
{
    // The client is started through a restore request, so the tray itself started it.
    CorvaneSystemTrayIcon* tray = makeTray();
    QCOMPARE(request("RESTORE_WINDOW"), QByteArray("OK"));
    QTRY_COMPARE_WITH_TIMEOUT(peerEvents("started").size(), 1, testwaits::kHangCapMs);
    QVERIFY(tray->trayIcon()->isVisible());

    // Emitted from a zero-delay timer, so it happens while exec below is running and the quit it
    // leads to ends that loop with 0.
    QTimer::singleShot(0, tray, [] { emit Session::instance()->requireExit(false); });
    QCOMPARE(QApplication::exec(), 0);
    // Icon hidden after the quit.
    QVERIFY(!tray->trayIcon()->isVisible());
    // Asked to terminate, the main client ends in order.
    QCOMPARE(peerEvents("ended").size(), 1);
}

void TestCorvaneSystemTrayIcon::requireExitLoggedInKeepsRunning()
{
    // Never started by the object, the main client is found by name and ended.
    QProcess* client = startPeer(QStringLiteral("Corvane.exe"));
    QVERIFY(client);
    QTRY_COMPARE_WITH_TIMEOUT(peerEvents("started").size(), 1, testwaits::kHangCapMs);
    CorvaneSystemTrayIcon* tray = makeTray();

    // The loop runs on past the client's end; a tray that quit instead ends it with 0.
    QTimer::singleShot(0, tray, [] { emit Session::instance()->requireExit(true); });
    // 7 means the client ended first. The fallback of 8 after the hang cap keeps a failure from
    // hanging the case.
    connect(client, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), tray, [] { QApplication::exit(7); });
    QTimer::singleShot(testwaits::kHangCapMs, tray, [] { QApplication::exit(8); });
    QCOMPARE(QApplication::exec(), 7);
    QCOMPARE(client->state(), QProcess::NotRunning);
    // The tray did not start quitting and its icon is still up.
    QVERIFY(!tray->quitting());
    QVERIFY(tray->trayIcon()->isVisible());
}

void TestCorvaneSystemTrayIcon::needReloginQuits()
{
    CorvaneSystemTrayIcon* tray = makeTray();
    // May come from any thread of the session.
    std::thread([] { emit Session::instance()->sglNeedRelogin(); }).join();
    // The fallback ends with the tray: left pending, it would end an event loop of a later case.
    QTimer::singleShot(testwaits::kHangCapMs, tray, [] { QApplication::exit(7); });
    // 0 rather than the fallback's 7: the re-login request itself ended the loop.
    QCOMPARE(QApplication::exec(), 0);
}

void TestCorvaneSystemTrayIcon::nothingStartedOnceQuitBegun_data()
{
    QTest::addColumn<QString>("how");

    // One row for each way a quit can begin.
    QTest::newRow("menu exit") << "menu exit";
    QTest::newRow("exit request while logged out") << "exit request";
    QTest::newRow("re-login") << "re-login";
    QTest::newRow("end of the session") << "session end";
}

// Between the start of the quit and the end of the event loop a restore request may still come:
// a main client started then would outlive the program.
void TestCorvaneSystemTrayIcon::nothingStartedOnceQuitBegun()
{
    QFETCH(QString, how);

    CorvaneSystemTrayIcon* tray = makeTray();
    // Starts as true, so the case also fails if the timer body never ran.
    bool started = true;
    QTimer::singleShot(0, tray, [&, tray] {
        if (how == "menu exit") {
            emit tray->contextMenu()->exit();
        } else if (how == "exit request") {
            emit Session::instance()->requireExit(false);
        } else if (how == "re-login") {
            emit Session::instance()->sglNeedRelogin();
        } else {
            tray->beginQuit();   // what the watcher of the session's end does before it quits
            QApplication::quit();
        }
        // Asked directly after the quit has begun; it must refuse.
        started = tray->startMainProcess();
    });
    QTimer::singleShot(testwaits::kHangCapMs, tray, [] { QApplication::exit(7); });
    // 0 means the quit, not the fallback, ended the loop.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(tray->quitting());
    QVERIFY(!started);
    QCOMPARE(peerEvents("started").size(), 0);
}

void TestCorvaneSystemTrayIcon::otherUsersProgramsAreLeftAlone_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("action");

    // Each row pairs the program another user runs with the action that could touch it.
    QTest::newRow("main client, exit request") << "Corvane.exe" << "exit request";
    QTest::newRow("updater, menu exit") << "CorvaneClient.exe" << "menu exit";
    QTest::newRow("main client, restore request") << "Corvane.exe" << "restore";
}

// Another user's program of the same name, from the program folder itself, is neither ended nor
// taken for ours.
void TestCorvaneSystemTrayIcon::otherUsersProgramsAreLeftAlone()
{
    QFETCH(QString, program);
    QFETCH(QString, action);

    QProcess* theirs = startPeer(program);
    QVERIFY(theirs);
    QTRY_COMPARE_WITH_TIMEOUT(peerEvents("started").size(), 1, testwaits::kHangCapMs);
    // From here on the process walk reports this pid as another user's.
    m_othersProcesses << theirs->processId();
    setSession(true);
    CorvaneSystemTrayIcon* tray = makeTray();

    if (action == "exit request") {
        // Emitted with no event loop running; the 200 ms wait below is what gives an end a chance
        // to show.
        emit Session::instance()->requireExit(true);
    } else if (action == "menu exit") {
        QTimer::singleShot(0, tray, [tray] { emit tray->contextMenu()->exit(); });
        QTimer::singleShot(testwaits::kHangCapMs, tray, [] { QApplication::exit(7); });
        QCOMPARE(QApplication::exec(), 0);
    } else {
        QCOMPARE(request("RESTORE_WINDOW"), QByteArray("OK"));
        // Ours was started; theirs got no message.
        QTRY_COMPARE_WITH_TIMEOUT(peerEvents("started").size(), 2, testwaits::kHangCapMs);
        QCOMPARE(peerEvents("windowMessage").size(), 0);
    }
    // Still running after 200 ms, whatever the action was.
    QVERIFY(!theirs->waitForFinished(200));
    QCOMPARE(theirs->state(), QProcess::Running);
}

// Two copies of the main client of this user, the other folder's started first: the one in the
// program folder is the one ended by name.
void TestCorvaneSystemTrayIcon::programFolderCopyEndedFirst()
{
    // Copied under the same name into the case folder and started first, so a walk in start order
    // meets it before the other one.
    QProcess* elsewhere = startPeer(QStringLiteral("Corvane.exe"), QStringLiteral("Corvane.exe"));
    QVERIFY(elsewhere);
    QTRY_COMPARE_WITH_TIMEOUT(peerEvents("started").size(), 1, testwaits::kHangCapMs);
    QProcess* inFolder = startPeer(QStringLiteral("Corvane.exe"));
    QVERIFY(inFolder);
    QTRY_COMPARE_WITH_TIMEOUT(peerEvents("started").size(), 2, testwaits::kHangCapMs);
    setSession(true);
    makeTray();

    // Never started by the object: ended by name.
    emit Session::instance()->requireExit(true);
    // The copy in the program folder ends, and the one started first from elsewhere keeps running.
    QTRY_COMPARE_WITH_TIMEOUT(inFolder->state(), QProcess::NotRunning, testwaits::kHangCapMs);
    QCOMPARE(elsewhere->state(), QProcess::Running);
}

// ---- tray menu ----

void TestCorvaneSystemTrayIcon::menuEntriesReachTheirSlots_data()
{
    // Each row clicks one point on the menu's quick widget, gives the login state, and lists the
    // journal members and balloon texts expected afterwards.
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QStringList>("members");
    QTest::addColumn<QStringList>("balloons");

    QTest::newRow("model conversion") << QPoint(65, 134) << false << QStringList() << QStringList{"请登录柯梵后继续使用模型转换功能"};
    QTest::newRow("plug-in repair") << QPoint(196, 134) << false << QStringList{"cjxf"} << QStringList();
    QTest::newRow("daily lottery") << QPoint(66, 245) << false << QStringList{"mrcj"} << QStringList();
    // The session answers a check of the user's own with a balloon.
    QTest::newRow("check for updates") << QPoint(130, 342) << false << QStringList{"checkUpdateEx"} << QStringList{"当前已是最新版本"};
    QTest::newRow("switch account") << QPoint(130, 382) << true << QStringList{"SessionLogout", "switchMainWindowUI"} << QStringList();
    // Switching account while logged out calls nothing and shows nothing.
    QTest::newRow("switch account, logged out") << QPoint(130, 382) << false << QStringList() << QStringList();
}

void TestCorvaneSystemTrayIcon::menuEntriesReachTheirSlots()
{
    QFETCH(QPoint, point);
    QFETCH(bool, loggedIn);
    QFETCH(QStringList, members);
    QFETCH(QStringList, balloons);

    setSession(loggedIn);
    CorvaneSystemTrayIconContextMenu* menu = makeTray()->contextMenu();
    menu->show();
    QVERIFY(QTest::qWaitForWindowExposed(menu, testwaits::kHangCapMs));
    // Only these members are counted; any other call the session journals is ignored.
    const QStringList watched{"cjxf", "mrcj", "qjfb", "checkUpdateEx", "SessionLogout", "switchMainWindowUI", "mxzh"};
    const auto called = [&] {
        QStringList seen;
        for (const QJsonObject& line : jsonLines(path("journal.jsonl")))
            if (watched.contains(line.value("member").toString()))
                seen << line.value("member").toString();
        return seen;
    };
    // What the session had been asked when the menu went, however late this test looks.
    QStringList calledWhenHidden{"(still shown)"};
    // Captures the calls made up to the moment of hiding, however late the test looks afterwards.
    const HideWatch watch(menu, [&] { calledWhenHidden = called(); });
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(menu->quickWidget(), Qt::LeftButton, Qt::NoModifier, point);
    // Every entry hides the menu, whatever it goes on to do.
    QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), testwaits::kHangCapMs);

    if (members == QStringList{"checkUpdateEx"}) {
        // The menu goes at once; the check comes half a second later.
        QCOMPARE(calledWhenHidden, QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(called(), members, testwaits::kHangCapMs);
        // The check must not come before testwaits::earliest(500) after the click.
        QVERIFY(clock.elapsed() >= testwaits::earliest(500));
        // The update check from the menu is marked as manual.
        QCOMPARE(journal("checkUpdateEx").first().value("manual").toBool(), true);
    } else {
        QCOMPARE(called(), members);
    }
    // Switching account asks for form 1.
    if (members.contains("switchMainWindowUI"))
        QCOMPARE(journal("switchMainWindowUI").first().value("form").toInt(), 1);
    // A balloon follows the call that brings it.
    const auto texts = [&] {
        QStringList shown;
        for (const auto& balloon : m_balloons)
            shown << balloon.second;
        return shown;
    };
    // Only the texts are compared, in order, and polled, because a balloon can follow its call
    // later.
    QTRY_COMPARE_WITH_TIMEOUT(texts(), balloons, testwaits::kHangCapMs);
}

void TestCorvaneSystemTrayIcon::menuExitEndsUpdater()
{
    // Started from the program folder, where the tray looks for it by name.
    QProcess* updater = startPeer(QStringLiteral("CorvaneClient.exe"));
    QVERIFY(updater);
    QTRY_COMPARE_WITH_TIMEOUT(peerEvents("started").size(), 1, testwaits::kHangCapMs);
    CorvaneSystemTrayIcon* tray = makeTray();
    CorvaneSystemTrayIconContextMenu* menu = tray->contextMenu();
    menu->show();
    QVERIFY(QTest::qWaitForWindowExposed(menu, testwaits::kHangCapMs));

    // The menu outlives the tray: the timers end with the tray instead.
    QTimer::singleShot(0, tray, [menu] { QTest::mouseClick(menu->quickWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(130, 422)); });
    QTimer::singleShot(testwaits::kHangCapMs, tray, [] { QApplication::exit(7); });
    // 0, not 7: the exit entry ended the loop itself.
    QCOMPARE(QApplication::exec(), 0);
    // The updater is ended by the tray, though the test ended the loop without waiting for it.
    QTRY_COMPARE_WITH_TIMEOUT(updater->state(), QProcess::NotRunning, testwaits::kHangCapMs);
}

void TestCorvaneSystemTrayIcon::menuScreenshot()
{
    CorvaneSystemTrayIcon* tray = makeTray();
    CorvaneSystemTrayIconContextMenu* menu = tray->contextMenu();
    // Fixed size and a frameless popup before it is ever shown.
    QCOMPARE(menu->size(), QSize(261, 447));
    QCOMPARE(menu->windowFlags() & (Qt::Popup | Qt::FramelessWindowHint), Qt::Popup | Qt::FramelessWindowHint);
    menu->show();
    QVERIFY(QTest::qWaitForWindowExposed(menu, testwaits::kHangCapMs));
    // The pointer rests on the row that the "check for updates" row clicks, so the shot shows that
    // row under the pointer.
    QTest::mouseMove(menu->quickWidget(), QPoint(130, 342));
    const QImage image = menu->quickWidget()->grabFramebuffer();
    // The framebuffer has the widget's own size.
    QCOMPARE(image.size(), QSize(261, 447));
    // The icon buttons and the rows are drawn where their clicks land.
    QVERIFY(image.pixelColor(65, 134) != image.pixelColor(130, 60));
    // Written under the build folder; mkpath's result is not checked, but save fails if the folder
    // is missing.
    const QString shots = QString::fromUtf8(CORVANE_BINARY_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(shots);
    QVERIFY(image.save(shots + QStringLiteral("/tray-menu.png")));

    // Logged in, so the conversion request opens the dialog; logged out it only raises a balloon,
    // as conversionRefused shows.
    setSession(true);
    // The dialog is grabbed and rejected from inside its own event loop, so the emit below returns
    // once it has closed.
    whenShown<MXZHOFD>(tray, [tray] { return tray->mxzhDialog(); }, [shots](MXZHOFD* dialog) {
        dialog->grab().save(shots + QStringLiteral("/tray-conversion-dialog.png"));
        dialog->reject();
    });
    emit menu->mxzh();
}

void TestCorvaneSystemTrayIcon::trayRightClickPlacesMenu()
{
    // The cursor is placed first, because the menu is placed from the cursor's position.
    CorvaneSystemTrayIcon* tray = makeTray();
    QCursor::setPos(800, 600);
    // The slot connected to activated is invoked directly, as a right click on the icon would.
    QMetaObject::invokeMethod(tray->trayIcon(), "activated", Q_ARG(QSystemTrayIcon::ActivationReason, QSystemTrayIcon::Context));
    CorvaneSystemTrayIconContextMenu* menu = tray->contextMenu();
    QVERIFY(menu->isVisible());
    // Read back, because the platform may not put the cursor exactly where it was asked.
    const QPoint cursor = QCursor::pos();
    // The menu ends 5 px above and left of the cursor. QRect::bottomRight is one pixel inside the
    // edge: with the cursor at (800, 600), bottomRight must be (794, 594).
    QCOMPARE(menu->frameGeometry().bottomRight() + QPoint(1, 1), cursor - QPoint(5, 5));
    menu->hide();

    QMetaObject::invokeMethod(tray->trayIcon(), "activated", Q_ARG(QSystemTrayIcon::ActivationReason, QSystemTrayIcon::Trigger));
    // A single click shows the main page once.
    QCOMPARE(journal("showMainPage").size(), 1);
    QMetaObject::invokeMethod(tray->trayIcon(), "activated", Q_ARG(QSystemTrayIcon::ActivationReason, QSystemTrayIcon::DoubleClick));
    // A double click adds no second call.
    QCOMPARE(journal("showMainPage").size(), 1);
    QVERIFY(!menu->isVisible());
}

// ---- model conversion ----

void TestCorvaneSystemTrayIcon::conversionRefused_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<float>("balance");
    // The balloon text expected in each row; the title is checked in the test itself.
    QTest::addColumn<QString>("balloon");

    QTest::newRow("logged out") << false << 100.0f << QStringLiteral("请登录柯梵后继续使用模型转换功能");
    // A balance of exactly 1.0 is refused like 0.5, so conversion needs more than 1.0;
    // conversionSubmitsYear passes with 1.5.
    QTest::newRow("balance exactly 1.0") << true << 1.0f << QStringLiteral("账户余额不足，请充值后继续使用柯梵模型转换功能");
    QTest::newRow("balance below") << true << 0.5f << QStringLiteral("账户余额不足，请充值后继续使用柯梵模型转换功能");
}

void TestCorvaneSystemTrayIcon::conversionRefused()
{
    QFETCH(bool, loggedIn);
    QFETCH(float, balance);
    QFETCH(QString, balloon);

    setSession(loggedIn, balance);
    CorvaneSystemTrayIcon* tray = makeTray();
    bool dialogShown = false;
    // Records whether the dialog ever shows; if it does, it is rejected so the case cannot hang.
    whenShown<MXZHOFD>(tray, [tray] { return tray->mxzhDialog(); }, [&dialogShown](MXZHOFD* dialog) {
        dialogShown = true;
        dialog->reject();
    });
    // A web page asks for it the same way the menu does.
    emit CorvaneWebSocketRPC::instance()->mxzh();
    QTRY_COMPARE_WITH_TIMEOUT(m_balloons.size(), 1, testwaits::kHangCapMs);
    // Conversion refusals use this title with the row's text.
    QCOMPARE(m_balloons.first(), qMakePair(QStringLiteral("模型转换提示"), balloon));
    // Gives a late dialog time to show and be caught by the 20 ms poll.
    QTest::qWait(100);
    QVERIFY(!dialogShown);
    // The session was never asked to convert.
    QCOMPARE(journal("mxzh").size(), 0);
}

void TestCorvaneSystemTrayIcon::conversionSubmitsYear_data()
{
    QTest::addColumn<bool>("chooseFile");
    // entry is the combo text chosen; version is the year the session must receive, or empty when
    // no call is expected.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("version");

    QTest::newRow("Max 2014") << true << QStringLiteral("Max 2014") << QStringLiteral("2014");
    QTest::newRow("last entry") << true << QStringLiteral("Max 2018") << QStringLiteral("2018");
    QTest::newRow("no file chosen") << false << QStringLiteral("Max 2014") << QString();
}

void TestCorvaneSystemTrayIcon::conversionSubmitsYear()
{
    QFETCH(bool, chooseFile);
    QFETCH(QString, entry);
    QFETCH(QString, version);

    // 1.5 is above the threshold that conversionRefused shows.
    setSession(true, 1.5f);
    CorvaneSystemTrayIcon* tray = makeTray();
    // The name has non-ASCII letters and a space, so the path must reach the session unchanged.
    const QString scene = path("场景 one.max");
    QVERIFY(write(scene, "max"));
    MXZHOFD* dialog = tray->mxzhDialog();
    // The dialog exists before any request, and its version list has 9 entries.
    QCOMPARE(dialog->findChild<QComboBox*>("cbMaxVersion")->count(), 9);

    whenShown<MXZHOFD>(dialog, [dialog] { return dialog; }, [&](MXZHOFD*) {
        if (chooseFile) {
            // Polled from inside the file chooser's own loop, which pbSelect opens while the outer
            // poll's act is still running.
            whenShown<QFileDialog>(dialog, [dialog] { return dialog->findChild<QFileDialog*>(); },
                                   [&](QFileDialog* chooser) {
                                       // Typed, as a user may: the listing of the folder need not have loaded.
                                       chooser->findChild<QLineEdit*>("fileNameEdit")->setText(scene);
                                       static_cast<QDialog*>(chooser)->accept();
                                   });
            dialog->findChild<QPushButton*>("pbSelect")->click();
        }
        // Chosen after the file, then submitted.
        dialog->findChild<QComboBox*>("cbMaxVersion")->setCurrentText(entry);
        dialog->findChild<QPushButton*>("pbOK")->click();
    });
    emit tray->contextMenu()->mxzh();

    // The chosen entry is kept even when no file was chosen and nothing was sent.
    QCOMPARE(dialog->maxVersion(), entry.toStdString());
    const QList<QJsonObject> calls = journal("mxzh");
    if (version.isEmpty()) {
        QCOMPARE(calls.size(), 0);
    } else {
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().value("maxFile").toString(), scene);
        // The year part of the entry is sent, e.g. "Max 2018" gives "2018".
        QCOMPARE(calls.first().value("maxVersion").toString(), version);

        // Opened again and submitted at once: the same file goes again.
        whenShown<MXZHOFD>(dialog, [dialog] { return dialog; }, [dialog](MXZHOFD*) {
            dialog->findChild<QPushButton*>("pbOK")->click();
        });
        // No file is chosen this time; the one chosen before is sent again.
        emit tray->contextMenu()->mxzh();
        QCOMPARE(journal("mxzh").size(), 2);
        QCOMPARE(journal("mxzh").last().value("maxFile").toString(), scene);
    }
    // An accepted or empty submission raises no balloon.
    QCOMPARE(m_balloons.size(), 0);
}

void TestCorvaneSystemTrayIcon::secondConversionRequestOnlyHidesMenu()
{
    setSession(true);
    CorvaneSystemTrayIcon* tray = makeTray();
    MXZHOFD* dialog = tray->mxzhDialog();
    CorvaneSystemTrayIconContextMenu* menu = tray->contextMenu();
    bool stillOpen = false;
    // While the dialog is open, the menu is shown and a second conversion request arrives.
    whenShown<MXZHOFD>(dialog, [dialog] { return dialog; }, [&](MXZHOFD*) {
        menu->show();
        emit CorvaneWebSocketRPC::instance()->mxzh();
        // After 50 ms the dialog must still be open and the menu hidden; then OK with no file
        // closes the dialog.
        QTimer::singleShot(50, dialog, [&] {
            stillOpen = dialog->isVisible() && !menu->isVisible();
            dialog->findChild<QPushButton*>("pbOK")->click();
        });
    });
    emit menu->mxzh();
    // Checked after emit returns, which happens only once the dialog has closed.
    QVERIFY(stillOpen);
    // No file was chosen: nothing is asked of the session, and no message shown.
    QCOMPARE(journal("mxzh").size(), 0);
    QCOMPARE(m_balloons.size(), 0);
}

void TestCorvaneSystemTrayIcon::otherLoginClosesDialog()
{
    setSession(true);
    CorvaneSystemTrayIcon* tray = makeTray();
    // Logging in elsewhere while the dialog is open must close it.
    whenShown<MXZHOFD>(tray, [tray] { return tray->mxzhDialog(); }, [](MXZHOFD*) { emit Session::instance()->otherLogin(); });
    // Only keeps a failing test from hanging in the dialog.
    bool fallback = false;
    QTimer::singleShot(testwaits::kHangCapMs, tray, [tray, &fallback] {
        fallback = true;
        tray->mxzhDialog()->reject();
    });
    emit tray->contextMenu()->mxzh();
    // The dialog closed without the fallback, and nothing was sent.
    QVERIFY(!fallback);
    QCOMPARE(journal("mxzh").size(), 0);
}

// ---- updates ----

void TestCorvaneSystemTrayIcon::skinUpdate_data()
{
    QTest::addColumn<bool>("loggedIn");
    // unsafe adds an entry that climbs two folders up from the skin folder.
    QTest::addColumn<bool>("unsafe");

    QTest::newRow("logged in") << true << false;
    QTest::newRow("logged out") << false << false;
    QTest::newRow("entry outside the folder") << true << true;
}

void TestCorvaneSystemTrayIcon::skinUpdate()
{
    QFETCH(bool, loggedIn);
    QFETCH(bool, unsafe);

    setSession(loggedIn);
    makeTray();
    const QString skin = path("app/Skin");
    // js/rpcConfig.js is not in the archive, so it shows whether files outside the archive
    // survive.
    const Files installed{{"index.html", "installed"}, {"js/rpcConfig.js", "port"}};
    for (auto it = installed.cbegin(); it != installed.cend(); ++it)
        QVERIFY(write(skin + QLatin1Char('/') + it.key(), it.value()));
    const QString archive = path("skin.tar");
    TestTar tar;
    tar.add("index.html", "new");
    if (unsafe)
        tar.add("../../escaped.txt", "x");
    QVERIFY(tar.save(archive));

    emit Session::instance()->updateSkin(archive, skin);
    // The archive goes either way.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(archive), testwaits::kHangCapMs);
    if (unsafe) {
        QTest::qWait(100);
        QCOMPARE(journal("switchMainWindowUI").size(), 0);
        QCOMPARE(contents(skin), installed);
        // The entry "../../escaped.txt" from app/Skin would resolve to the case folder itself,
        // path("escaped.txt"); it must not exist, and the skin is unchanged.
        QVERIFY(!QFile::exists(path("escaped.txt")));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(journal("switchMainWindowUI").size(), 1, testwaits::kHangCapMs);
        // The switch asks for form 2 when logged in and form 1 when logged out.
        QCOMPARE(journal("switchMainWindowUI").first().value("form").toInt(), loggedIn ? 2 : 1);
        // Files from the archive replace their namesakes, and files the archive lacks stay.
        QCOMPARE(contents(skin), (Files{{"index.html", "new"}, {"js/rpcConfig.js", "port"}}));
    }
}

void TestCorvaneSystemTrayIcon::skinUpdateRequestWhileJoinableIsDropped()
{
    makeTray();
    const QString skin = path("Skin");
    QStringList archives;
    // Three archives, each with version.txt holding its own number, so the applied one can be told
    // apart.
    for (int i = 1; i <= 3; ++i) {
        archives << path(QStringLiteral("skin%1.tar").arg(i));
        QVERIFY(TestTar().add("version.txt", QByteArray::number(i)).save(archives.last()));
    }
    emit Session::instance()->updateSkin(archives[0], skin);
    QTRY_COMPARE_WITH_TIMEOUT(journal("switchMainWindowUI").size(), 1, testwaits::kHangCapMs);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(archives[0]), testwaits::kHangCapMs);
    // The first thread has ended but was not joined: the second request joins it and is dropped.
    emit Session::instance()->updateSkin(archives[1], skin);
    // The dropped request leaves its archive in place and version.txt at 1.
    QTest::qWait(200);
    QVERIFY(QFile::exists(archives[1]));
    QCOMPARE(read(skin + "/version.txt"), QByteArray("1"));
    emit Session::instance()->updateSkin(archives[2], skin);
    QTRY_COMPARE_WITH_TIMEOUT(journal("switchMainWindowUI").size(), 2, testwaits::kHangCapMs);
    // The third request is applied again: second switch, version 3.
    QCOMPARE(read(skin + "/version.txt"), QByteArray("3"));
}

void TestCorvaneSystemTrayIcon::pluginUpdate_data()
{
    QTest::addColumn<bool>("unsafe");

    QTest::newRow("applied") << false;
    QTest::newRow("link in the archive") << true;
}

void TestCorvaneSystemTrayIcon::pluginUpdate()
{
    QFETCH(bool, unsafe);

    makeTray();
    const QString plugin = path("app/plugin");
    QVERIFY(write(plugin + "/cvn.ms", "installed"));
    const QString archive = path("plugin.tar");
    TestTar tar;
    tar.add("cvn.ms", "new");
    if (unsafe)
        tar.add("etc", "", TestTar::SymLink, "/etc");
    QVERIFY(tar.save(archive));

    emit Session::instance()->updatePlugin(archive, plugin);
    if (unsafe) {
        // Unlike the refused skin archive, a refused plugin archive is kept, and the old file and
        // the absence of any call show nothing was applied.
        QTest::qWait(300);
        QVERIFY(QFile::exists(archive));
        QCOMPARE(contents(plugin), (Files{{"cvn.ms", "installed"}}));
        QCOMPARE(journal("cjxf").size(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(journal("cjxf").size(), 1, testwaits::kHangCapMs);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(archive), testwaits::kHangCapMs);
        // Applied: cvn.ms replaced, one cjxf call, archive removed.
        QCOMPARE(contents(plugin), (Files{{"cvn.ms", "new"}}));
    }
}

void TestCorvaneSystemTrayIcon::scriptUpdate_data()
{
    // archiveKind: zip, corrupt, or folder (a directory at the archive path). digestKind: exact,
    // newline, other, empty or missing. installed seeds the script folder; applied is the expected
    // outcome.
    QTest::addColumn<QString>("archiveKind");
    QTest::addColumn<QString>("digestKind");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("applied");

    QTest::newRow("checksum matches") << "zip" << "exact" << true << true;
    QTest::newRow("no Maxscript yet") << "zip" << "exact" << false << true;
    // The checksum must match exactly; a trailing line break is refused.
    QTest::newRow("checksum with line break") << "zip" << "newline" << true << false;
    QTest::newRow("checksum mismatch") << "zip" << "other" << true << false;
    QTest::newRow("empty checksum, unreadable archive") << "folder" << "empty" << true << false;
    QTest::newRow("7-Zip fails") << "corrupt" << "exact" << true << false;
    QTest::newRow("no checksum file") << "zip" << "missing" << true << false;
}

void TestCorvaneSystemTrayIcon::scriptUpdate()
{
    QFETCH(QString, archiveKind);
    QFETCH(QString, digestKind);
    QFETCH(bool, installed);
    QFETCH(bool, applied);

    // The case's app folder is passed to makeTray as the program folder, so the update is looked
    // for under app/appUpdate.
    const QString app = path("app");
    const QString scripts = app + "/Maxscript";
    // extra.ms is not in the archive, so it shows whether the folder is replaced or only
    // overwritten.
    const Files before{{"cvn_startup.ms", "installed"}, {"extra.ms", "not in the archive"}};
    if (installed)
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY(write(scripts + QLatin1Char('/') + it.key(), it.value()));
    const QString archive = app + "/appUpdate/MaxScript.zip";
    const QString digestFile = app + "/appUpdate/MaxScript.dat";
    QDir().mkpath(app + "/appUpdate");
    if (archiveKind == QLatin1String("zip"))
        QVERIFY(makeZip(archive, {{"cvn_startup.ms", "new"}}));
    else if (archiveKind == QLatin1String("corrupt"))
        QVERIFY(makeCorruptZip(archive));
    else
        QVERIFY(QDir().mkpath(archive));
    if (digestKind == QLatin1String("exact"))
        QVERIFY(write(digestFile, md5Hex(archive)));
    else if (digestKind == QLatin1String("newline"))
        QVERIFY(write(digestFile, md5Hex(archive) + '\n'));
    else if (digestKind == QLatin1String("other"))
        QVERIFY(write(digestFile, QByteArray(32, 'a')));
    else if (digestKind == QLatin1String("empty"))
        QVERIFY(write(digestFile, QByteArray()));

    CorvaneSystemTrayIcon* tray = makeTray(app);
    // True in every row, failures included; the checks below tell whether the update was applied.
    QVERIFY(tray->applyMaxScriptUpdate());
    if (applied) {
        // Only the archive's file remains: extra.ms is gone, so the whole folder was replaced.
        QCOMPARE(contents(scripts), (Files{{"cvn_startup.ms", "new"}}));
        QVERIFY(!QFile::exists(archive));
        QVERIFY(!QFile::exists(digestFile));
        // Exactly one balloon, with this title and text, only when applied.
        QCOMPARE(m_balloons, (QList<QPair<QString, QString>>{{"柯梵", "插件热更新完成，重启客户端及3dsmax生效"}}));
    } else {
        // Not applied: the folder is untouched, or still absent, and the archive stays; the
        // checksum file stays unless it never existed.
        QCOMPARE(contents(scripts), installed ? before : Files());
        QVERIFY(QFile::exists(archive));
        QCOMPARE(QFile::exists(digestFile), digestKind != QLatin1String("missing"));
        QCOMPARE(m_balloons.size(), 0);
    }
    // leftovers must report nothing for the script folder in every row.
    QCOMPARE(leftovers(scripts), QStringList());
}

// Generates main with an application object; the cases call QApplication::exec on it for their own
// event loops.
QTEST_MAIN(TestCorvaneSystemTrayIcon)
#include "tst_CorvaneSystemTrayIcon.moc"
