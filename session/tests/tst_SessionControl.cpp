// The control channel: JSON lines on a local socket that set the stand-in's state and emit its
// signals, from a socket in this process and from another process.

#include "Session.h"
#include "SessionControl.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "JsonText.h"
#include "TestWaits.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using testwaits::kHangCapMs;

// Test class for the local control socket. One connection, m_socket, is opened once and shared by
// every test function. Each request reads exactly one reply line, so a test must read every reply
// it causes, or the next test gets an old line. Some tests also run other processes against the
// same socket while this process keeps handling events.
class tst_SessionControl final : public QObject
{
    Q_OBJECT

private slots:
    // Both environment variables are set before the first Session::instance() call. The connection
    // made right after relies on the instance listening at m_path once it exists. A failed QVERIFY
    // here stops the whole run, because every later test needs this connection.
    void initTestCase();
    // Each test starts from a default SessionState, so the logins, accounts and tasks set by an
    // earlier test do not carry over.
    void init();

    void socketIsForItsOwnerOnly();
    void setStateThenReadItBack();
    void emitTaskListGivenOrOwn();
    void emitSignalsWithArguments_data();
    void emitSignalsWithArguments();
    void referenceArgumentsComeBack();
    void badRequestsAreAnswered_data();
    void badRequestsAreAnswered();
    void severalRequestsInOneWrite();
    void driveFromAnotherProcess();
    void staleSocketIsTakenOverLiveOneIsNot();
    void loginElsewhereShowsTheScreen();
    void replyGoesBeforeABoxThatWaits();
    void script_data();
    void script();

private:
    // Sends one newline-terminated request and returns the first reply line as an object. If no
    // line arrives within kHangCapMs, it returns an error object, so comparisons fail instead of
    // hanging. A reply that does not parse as an object becomes an empty object, whose "ok" reads
    // as false.
    QJsonObject request(const QByteArray& line);
    // Runs scripts/session-control with one request; stdout and stderr, the exit code.
    struct ScriptRun
    {
        // Stays -1 when the process does not finish within the cap or does not exit normally.
        int exitCode = -1;
        QString out;
        QString err;
    };
    // An empty timeout leaves CORVANE_SESSION_CONTROL_TIMEOUT unset, so the script's own default
    // applies.
    static void runScript(QProcess& process, const QString& socket, const QByteArray& line, const QString& timeout = {});
    // Waits for the process while events keep running, then collects its exit code and trimmed
    // output.
    static ScriptRun finished(QProcess& process);

    // Holds the control socket, the journal, and the extra sockets the tests create. It is removed
    // with the test object.
    QTemporaryDir m_dir;
    QString m_path;
    // The one client connection shared by every test function in this process.
    QLocalSocket m_socket;
};

void tst_SessionControl::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_path = m_dir.filePath("session.sock");
    // encodeName gives the path in the local file-name encoding that the socket API expects.
    qputenv("CORVANE_SESSION_CONTROL", QFile::encodeName(m_path));
    // emitSignalsWithArguments reads this file back to check what was recorded.
    qputenv("CORVANE_SESSION_JOURNAL", QFile::encodeName(m_dir.filePath("journal.jsonl")));
    Session::instance();
    m_socket.connectToServer(m_path);
    QVERIFY(m_socket.waitForConnected(testwaits::kHangCapMs));
}

void tst_SessionControl::init()
{
    Session::instance()->reset(SessionState());
}

QJsonObject tst_SessionControl::request(const QByteArray& line)
{
    m_socket.write(line + '\n');
    m_socket.flush();
    // qWaitFor keeps processing events while it waits. That lets the server, which runs in this
    // same process, read the request and write its reply.
    if (!QTest::qWaitFor([&] { return m_socket.canReadLine(); }, kHangCapMs))
        return {{"ok", false}, {"error", "no reply"}};
    return QJsonDocument::fromJson(m_socket.readLine()).object();
}

void tst_SessionControl::socketIsForItsOwnerOnly()
{
    struct stat st {};
    // stat returns 0 only if the path exists.
    QCOMPARE(::stat(QFile::encodeName(m_path).constData(), &st), 0);
    // The path must be a socket node, not a regular file.
    QVERIFY(S_ISSOCK(st.st_mode));
    // Only the permission bits are kept. 0600 allows read and write for the owner and nothing for
    // group or others.
    QCOMPARE(int(st.st_mode & 0777), 0600);
}

void tst_SessionControl::setStateThenReadItBack()
{
    // Replacing the accounts and naming one as loggedInAccount logs that account in. The reply is
    // exactly {"ok":true}, with no other keys.
    QCOMPARE(request(j("{'op':'set','state':{'accounts':[{'account':'li','password':'pw','userId':9,"
                       "'balance':60.5,'vipLevel':1}],'loggedInAccount':'li'}}")),
             (QJsonObject{{"ok", true}}));
    Session* s = Session::instance();
    QVERIFY(s->isLoggedIn());
    QCOMPARE(s->getUserId(), 9);

    // The "user" key changes only the logged-in account's fields. Keys it does not name, such as
    // the account's userId, stay as they were.
    QCOMPARE(request(j("{'op':'set','state':{'user':{'balance':12,'vipLevel':3}}}")).value("ok").toBool(), true);
    // The balance is a float: 12 in JSON reads back as 12.0f.
    QCOMPARE(s->getBalance(), 12.0f);
    QCOMPARE(s->getVipLevel(), 3);

    const QJsonObject state = request(j("{'op':'state'}")).value("state").toObject();
    QCOMPARE(state.value("loggedIn").toBool(), true);
    QCOMPARE(state.value("vipLevel").toInt(), 3);
    QVERIFY(!QJsonDocument(state).toJson().contains("\"pw\""));

    // A null loggedInAccount logs out.
    QCOMPARE(request(j("{'op':'set','state':{'loggedInAccount':null}}")).value("ok").toBool(), true);
    QVERIFY(!s->isLoggedIn());
}

void tst_SessionControl::emitTaskListGivenOrOwn()
{
    Session* s = Session::instance();
    QObject ctx;
    QVector<QVector<taskMessage>> pushed;
    // The parameter is a non-const reference, so a direct connection is used, and the lambda
    // copies the list. Destroying ctx at the end of the test removes the lambda, which captures
    // locals by reference.
    connect(s, &Session::sglTaskAsset, &ctx, [&](QVector<taskMessage>& l) { pushed << l; }, Qt::DirectConnection);

    // args holds one element, the task list itself. Tasks are given as JSON objects, with results
    // keyed by name.
    const QJsonObject reply = request(j("{'op':'emit','signal':'sglTaskAsset','args':[["
        "{'taskId':'A','state':25,'taskName':'全景.max','results':{'k':{'orderNo':'A-1','renderer':1}}},"
        "{'taskId':'B','state':26}]]}"));
    QCOMPARE(reply.value("ok").toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(pushed.size(), 1, testwaits::kHangCapMs);
    QCOMPARE(pushed[0].size(), 2);
    QCOMPARE(pushed[0][0].taskName, std::string("全景.max"));
    // The results key "k" from the JSON becomes the map key.
    QCOMPARE(pushed[0][0].results.at("k").orderNo, std::string("A-1"));
    QCOMPARE(pushed[0][1].state, 26);

    // Without a list the stand-in's own goes, here the one just set.
    QCOMPARE(request(j("{'op':'set','state':{'tasks':[{'taskId':'C'}]}}")).value("ok").toBool(), true);
    // An emit with no args sends the session's current task list, here the single task C set just
    // before.
    QCOMPARE(request(j("{'op':'emit','signal':'sglTaskAsset'}")).value("ok").toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(pushed.size(), 2, testwaits::kHangCapMs);
    QCOMPARE(pushed[1].size(), 1);
    QCOMPARE(pushed[1][0].taskId, std::string("C"));
}

void tst_SessionControl::emitSignalsWithArguments_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("signal"); // normalised signature
    QTest::addColumn<QVariantList>("expected");

    // JSON strings become QByteArray values where the signature asks for QByteArray.
    QTest::newRow("repair result") << j("{'op':'emit','signal':'pluginFixFinished','args':[0,'[]','warn']}")
                                   << QByteArray("pluginFixFinished(int,QByteArray,QByteArray)")
                                   << QVariantList{0, QByteArray("[]"), QByteArray("warn")};
    // 1765700000123 is beyond the 32-bit int range, so it only fits because the parameter is
    // qlonglong.
    QTest::newRow("zip phase") << j("{'op':'emit','signal':'sglZipTask','args':['T1','a.max',1765700000123,1,40]}")
                               << QByteArray("sglZipTask(QString,QString,qlonglong,int,int)")
                               << QVariantList{"T1", "a.max", qlonglong(1765700000123), 1, 40};
    QTest::newRow("exit request") << j("{'op':'emit','signal':'requireExit','args':[false]}")
                                  << QByteArray("requireExit(bool)") << QVariantList{false};
    QTest::newRow("no arguments") << j("{'op':'emit','signal':'sglNeedRelogin','args':[]}")
                                  << QByteArray("sglNeedRelogin()") << QVariantList{};
    QTest::newRow("balloon") << j("{'op':'emit','signal':'notify','args':['提示','余额不足']}")
                             << QByteArray("notify(QString,QString)") << QVariantList{"提示", "余额不足"};
    // The text '-3.50' and the empty string both pass through unchanged as QString values.
    QTest::newRow("assets") << j("{'op':'emit','signal':'sglFlushBasicAssets','args':['李','','-3.50',2,1,0]}")
                            << QByteArray("sglFlushBasicAssets(QString,QString,QString,int,int,int)")
                            << QVariantList{"李", "", "-3.50", 2, 1, 0};
}

void tst_SessionControl::emitSignalsWithArguments()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, signal);
    QFETCH(QVariantList, expected);
    Session* s = Session::instance();
    // indexOfSignal needs the normalised signature from the data row and returns -1 when there is
    // no such signal.
    const int index = s->metaObject()->indexOfSignal(signal.constData());
    QVERIFY(index >= 0);
    // The spy is built from the meta method, so one test body covers signals of any signature.
    QSignalSpy spy(s, s->metaObject()->method(index));
    // "args" returns the values of reference parameters after the receivers have run (see
    // referenceArgumentsComeBack). None of these signals has such a parameter, so the array is
    // empty.
    QCOMPARE(request(line), (QJsonObject{{"ok", true}, {"args", QJsonArray()}}));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, testwaits::kHangCapMs);
    // Comparing QVariant values also checks their types, so a QString where QByteArray was
    // expected fails.
    QCOMPARE(QVariantList(spy.at(0)), expected);
    // What the control channel emits is not a call of the client's.
    QFile journal(m_dir.filePath("journal.jsonl"));
    QVERIFY(journal.open(QIODevice::ReadOnly));
    const QByteArray lines = journal.readAll();
    // The journal collects entries across all rows. A signal emitted through the control channel
    // must not appear in it as a member call.
    QVERIFY(!lines.contains("\"member\":\"requireExit\""));
    QVERIFY(!lines.contains("\"member\":\"notify\""));
}

void tst_SessionControl::referenceArgumentsComeBack()
{
    Session* s = Session::instance();
    QObject ctx;
    // The receiver writes into the QRect reference. The direct connection makes the write finish
    // before the emit returns, so the server can read it back.
    connect(s, &Session::sglGetMainPageGeometry, &ctx, [](QRect& r) { r = QRect(5, 6, 1112, 692); },
            Qt::DirectConnection);
    // The rectangle is passed as [x, y, width, height]. The reply carries the value the receiver
    // wrote, not the zeros that were sent.
    const QJsonObject reply = request(j("{'op':'emit','signal':'sglGetMainPageGeometry','args':[[0,0,0,0]]}"));
    QCOMPARE(reply.value("args").toArray(), (QJsonArray{QJsonArray{5, 6, 1112, 692}}));
}

void tst_SessionControl::badRequestsAreAnswered_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("error");

    // Unquoted keys are not valid JSON.
    QTest::newRow("not JSON") << QByteArray("{op: set}") << "one JSON object";
    QTest::newRow("not an object") << QByteArray("[1]") << "one JSON object";
    QTest::newRow("unknown op") << j("{'op':'reboot'}") << "unknown op";
    QTest::newRow("unknown signal") << j("{'op':'emit','signal':'sglNothing','args':[]}") << "no signal sglNothing";
    // sglUnZipTask takes three arguments, and the error states both counts.
    QTest::newRow("too few arguments") << j("{'op':'emit','signal':'sglUnZipTask','args':['F1',100]}")
                                       << "takes 3 arguments, 2 given";
    // Argument numbers in errors start at 1: the string '100' is the second argument.
    QTest::newRow("wrong argument type") << j("{'op':'emit','signal':'sglUnZipTask','args':['F1','100',1]}")
                                         << "argument 2: expected a whole number";
    // 4294967296 is 2^32, which does not fit the int parameter, so the request is refused rather
    // than truncated.
    QTest::newRow("int out of range") << j("{'op':'emit','signal':'sglDownloadProVal','args':['F1',4294967296]}")
                                      << "argument 2";
    // Task numbers in errors start at 0.
    QTest::newRow("bad task in list") << j("{'op':'emit','signal':'sglTaskAsset','args':[[{'state':'x'}]]}")
                                      << "task 0: field state";
    QTest::newRow("set without state") << j("{'op':'set'}") << "state object";
    // balance is only valid inside an account or the "user" patch, not as a top-level key.
    QTest::newRow("set with a bad key") << j("{'op':'set','state':{'balance':3}}") << "balance: unknown key";
    QTest::newRow("args not an array") << j("{'op':'emit','signal':'sglNeedRelogin','args':3}") << "args";
}

void tst_SessionControl::badRequestsAreAnswered()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, error);
    const QJsonObject reply = request(line);
    QCOMPARE(reply.value("ok").toBool(), false);
    // A substring match is used, and the full error is printed on failure.
    QVERIFY2(reply.value("error").toString().contains(error), qPrintable(reply.value("error").toString()));
    // The channel stays usable.
    QCOMPARE(request(j("{'op':'ping'}")), (QJsonObject{{"ok", true}}));
}

void tst_SessionControl::severalRequestsInOneWrite()
{
    QSignalSpy spy(Session::instance(), &Session::sglBalanceNotify);
    // One write carries a ping, an empty line, a complete emit and the first half of another emit.
    // The empty line gets no reply. The half request waits in the buffer until the rest arrives.
    m_socket.write(j("{'op':'ping'}\n\n{'op':'emit','signal':'sglBalanceNotify'}\n{'op':'emit','sig"));
    m_socket.flush();
    // Only the complete emit can have fired at this point.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kHangCapMs);
    m_socket.write(j("nal':'sglBalanceNotify'}\n"));
    m_socket.flush();
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, kHangCapMs);
    QStringList replies;
    QTRY_VERIFY_WITH_TIMEOUT(m_socket.canReadLine(), kHangCapMs);
    // Reads at most three lines and stops early on a timeout, so a missing reply shows up in the
    // comparison below.
    while (replies.size() < 3 && QTest::qWaitFor([&] { return m_socket.canReadLine(); }, kHangCapMs))
        replies << QString::fromUtf8(m_socket.readLine().trimmed());
    // Replies come in request order. Keys appear in sorted order in the compact JSON, so "args"
    // comes before "ok".
    QCOMPARE(replies, (QStringList{"{\"ok\":true}", "{\"args\":[],\"ok\":true}", "{\"args\":[],\"ok\":true}"}));
}

void tst_SessionControl::driveFromAnotherProcess()
{
    // The test needs node to act as a client in another process. Without it, the test is skipped,
    // not failed.
    const QString node = QStandardPaths::findExecutable("node");
    if (node.isEmpty())
        QSKIP("node is not on PATH");
    Session* s = Session::instance();
    QSignalSpy pushed(s, &Session::sglShowUpdateWindow);
    // Sends a set and an emit, then prints what it received and closes once two full lines have
    // arrived. More than two pieces from the split means two newlines have been seen.
    const QString script = QStringLiteral(
        "const c = require('net').createConnection(process.argv[1]);"
        "let got = '';"
        "c.on('data', d => { got += d; if (got.split('\\n').length > 2) { process.stdout.write(got); c.end(); } });"
        "c.write(JSON.stringify({op: 'set', state: {updateMessage: '新版本 2.1.0 已发布'}}) + '\\n');"
        "c.write(JSON.stringify({op: 'emit', signal: 'sglShowUpdateWindow', args: ['立即更新']}) + '\\n');");
    QProcess client;
    // With -e, the first argument after the script is process.argv[1], here the socket path.
    client.start(node, {"-e", script, m_path});
    // The wait keeps events running, so the server in this process can answer the node client.
    QVERIFY(QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, kHangCapMs));
    QCOMPARE(client.exitCode(), 0);
    const QList<QByteArray> lines = client.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(QJsonDocument::fromJson(lines[0]).object().value("ok").toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(pushed.count(), 1, testwaits::kHangCapMs);
    QCOMPARE(pushed.at(0).at(0).toString(), QStringLiteral("立即更新"));
    QCOMPARE(s->state().updateMessage, QStringLiteral("新版本 2.1.0 已发布"));
}

void tst_SessionControl::staleSocketIsTakenOverLiveOneIsNot()
{
    // A socket file nobody listens on any more, as a run that crashed leaves it.
    const QString stale = m_dir.filePath("stale.sock");
    {
        // Binding creates the socket file. Closing the descriptor without unlinking leaves the
        // file with nothing listening on it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        // qstrncpy truncates to the size of sun_path and always terminates the string.
        qstrncpy(addr.sun_path, QFile::encodeName(stale).constData(), sizeof(addr.sun_path));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);
    }
    QVERIFY(QFileInfo::exists(stale));
    // A second control server on the same Session must take over the stale file and listen there.
    SessionControl second(Session::instance(), nullptr);
    QString error;
    QVERIFY2(second.listen(stale, error), qPrintable(error));
    QLocalSocket probe;
    probe.connectToServer(stale);
    // A successful connect shows that the takeover really listens.
    QVERIFY(probe.waitForConnected(testwaits::kHangCapMs));

    SessionControl third(Session::instance(), nullptr);
    // m_path still has a live listener, so listen must fail with an "in use" error.
    QVERIFY(!third.listen(m_path, error));
    QVERIFY2(error.contains("in use"), qPrintable(error));
    // The refused attempt leaves the original server working.
    QCOMPARE(request(j("{'op':'ping'}")), (QJsonObject{{"ok", true}}));
}

void tst_SessionControl::loginElsewhereShowsTheScreen()
{
    Session* s = Session::instance();
    // Accounts and tasks are set without logging in, so the login below is the only change.
    QCOMPARE(request(j("{'op':'set','state':{'accounts':[{'account':'li','password':'pw','nickName':'小李'}],"
                       "'tasks':[{'taskId':'A','state':17}]}}")).value("ok").toBool(), true);
    QObject ctx;
    QStringList heard; // what the client hears, and whether the user is logged in by then
    // The text records whether the user is already logged in when the main page signal fires.
    connect(s, &Session::sglShowMainPage, &ctx, [&] { heard << QStringLiteral("show %1").arg(s->isLoggedIn()); });
    connect(s, &Session::sglFlushBasicAssets, &ctx, [&](const QString& nick) { heard << "assets " + nick; });
    // The task signal takes a non-const reference, so it is connected directly.
    connect(s, &Session::sglTaskAsset, &ctx, [&](QVector<taskMessage>& tasks) { heard << QStringLiteral("tasks %1").arg(tasks.size()); },
            Qt::DirectConnection);

    // A new login emits, in this order, the nick's assets, the task list, and the main page with
    // the user already logged in.
    QCOMPARE(request(j("{'op':'set','state':{'loggedInAccount':'li'}}")), (QJsonObject{{"ok", true}}));
    QTRY_COMPARE_WITH_TIMEOUT(heard, (QStringList{"assets 小李", "tasks 1", "show 1"}), testwaits::kHangCapMs);
    // The same user again, or a change of the account's values, is no new login.
    QCOMPARE(request(j("{'op':'set','state':{'loggedInAccount':'li','user':{'balance':3}}}")).value("ok").toBool(), true);
    // The ping round trip gives any emission caused by the request before it time to arrive before
    // the count is checked.
    QCOMPARE(request(j("{'op':'ping'}")), (QJsonObject{{"ok", true}}));
    QCOMPARE(heard.size(), 3);

    // Logging out emits only the main page signal, this time with nobody logged in.
    QCOMPARE(request(j("{'op':'set','state':{'loggedInAccount':null}}")), (QJsonObject{{"ok", true}}));
    QTRY_COMPARE_WITH_TIMEOUT(heard.size(), 4, testwaits::kHangCapMs);
    QCOMPARE(heard.last(), QStringLiteral("show 0"));
}

void tst_SessionControl::runScript(QProcess& process, const QString& socket, const QByteArray& line, const QString& timeout)
{
    // Starts from this process's environment so the script keeps PATH and the rest, and only adds
    // the control variables.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CORVANE_SESSION_CONTROL", socket);
    if (!timeout.isEmpty())
        env.insert("CORVANE_SESSION_CONTROL_TIMEOUT", timeout);
    process.setProcessEnvironment(env);
    // The request line is passed as a single argument.
    process.start(CORVANE_SOURCE_DIR "/scripts/session-control", {QString::fromUtf8(line)});
}

tst_SessionControl::ScriptRun tst_SessionControl::finished(QProcess& process)
{
    ScriptRun run;
    // Events go on meanwhile: the stand-in in this process answers the script.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, testwaits::kHangCapMs))
        return run;
    // A crashed script counts as -1, not its leftover exit code.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    run.err = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return run;
}

// A receiver that opens a box waiting for the user (the balance warning) does not hold the reply.
void tst_SessionControl::replyGoesBeforeABoxThatWaits()
{
    // script is declared before ctx, so ctx is destroyed first. That removes the lambda before the
    // QProcess it refers to goes away.
    QProcess script;
    QObject ctx;
    int boxes = 0;
    // The receiver opens a nested event loop and stays in it until the script exits, or until
    // kHangCapMs passes.
    connect(Session::instance(), &Session::sglBalanceNotify, &ctx, [&] {
        ++boxes;
        // The box's own event loop, open until the script has its answer.
        QEventLoop box;
        connect(&script, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &box, &QEventLoop::quit);
        QTimer::singleShot(testwaits::kHangCapMs, &box, &QEventLoop::quit);
        // If the script has already finished, it has its reply, and there is nothing to wait for.
        if (script.state() != QProcess::NotRunning)
            box.exec();
    });
    // The script can only exit with the reply while the receiver's loop is open. Otherwise the run
    // ends on the timer with the wrong output.
    runScript(script, m_path, j("{'op':'emit','signal':'sglBalanceNotify'}"));
    const ScriptRun run = finished(script);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("{\"args\":[],\"ok\":true}"));
    QCOMPARE(boxes, 1);
}

void tst_SessionControl::script_data()
{
    QTest::addColumn<QString>("socket"); // "" the stand-in's, "silent" one that never answers
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("timeout"); // seconds; "" the script's own

    QTest::newRow("answered") << "" << j("{'op':'ping'}") << 0 << "{\"ok\":true}" << "" << "";
    // A refused request exits with 1, prints the reply on stdout and a message on stderr.
    QTest::newRow("refused") << "" << j("{'op':'reboot'}") << 1 << "{\"error\":\"unknown op \\\"reboot\\\"\",\"ok\":false}"
                             << "session-control: the stand-in refused the request" << "";
    // A socket path with no file behind it exits with 3.
    QTest::newRow("nobody there") << "missing.sock" << j("{'op':'ping'}") << 3 << "" << "session-control: cannot reach" << "";
    // The timeout is 1 second, so the silent server fails the run quickly instead of after the
    // script's default wait.
    QTest::newRow("no answer") << "silent" << j("{'op':'ping'}") << 3 << ""
                               << "session-control: no answer from" << "1";
}

void tst_SessionControl::script()
{
    QFETCH(QString, socket);
    QFETCH(QByteArray, line);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QString, timeout);

    // A server that takes the connection and never says a word.
    QLocalServer silent;
    if (socket == QLatin1String("silent")) {
        QVERIFY(silent.listen(m_dir.filePath("silent.sock")));
        // fullServerName gives the path of the file the server listens on.
        socket = silent.fullServerName();
    } else {
        // An empty name means the session's own socket. Any other name is a file in the temporary
        // directory.
        socket = socket.isEmpty() ? m_path : m_dir.filePath(socket);
    }
    QProcess script;
    runScript(script, socket, line, timeout);
    const ScriptRun run = finished(script);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.out, out);
    // stderr only has to begin with the expected text. An empty expectation requires stderr to be
    // empty.
    QVERIFY2(err.isEmpty() ? run.err.isEmpty() : run.err.startsWith(err), qPrintable(run.err));
}

QTEST_GUILESS_MAIN(tst_SessionControl)
#include "tst_SessionControl.moc"
