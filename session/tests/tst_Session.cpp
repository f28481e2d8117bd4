// The account session stand-in in the process: login, journal, task pushes, the play of a
// submitted scene, downloads, task changes and the plug-in repair front.

#include "DesktopShell.h"
#include "Session.h"
#include "SessionFixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "JsonText.h"
#include "TestWaits.h"

#include <memory>

// Registers protocol::ErrorCode with QMetaType so values of that type can be held in a QVariant,
// as QSignalSpy arguments and test data require.
Q_DECLARE_METATYPE(protocol::ErrorCode)

namespace {

using testwaits::kHangCapMs;

// Two accounts, one running and two finished tasks, fast timers.
const char* const baseFixture = "{"
    "'accounts': ["
    "  {'account': 'li', 'password': 'secret-pw-1', 'userId': 42, 'balance': 88.5, 'vipLevel': 2,"
    "   'nickName': '小李', 'jumpToken': 'jt', 'token': 'tk', 'sessionKey': 'sk', 'renderTicket': 2},"
    "  {'account': 'frozen', 'password': 'pw', 'result': 28, 'message': '账号已冻结'},"
    "  {'account': 'offline', 'password': 'pw', 'result': 5}],"
    "'tasks': ["
    "  {'taskId': 'R1', 'state': 17, 'taskName': 'a.max', 'taskType': 1, 'createTime': 3000,"
    "   'results': {'c1': {'orderNo': 'R1-1'}}},"
    "  {'taskId': 'F1', 'state': 22, 'taskName': 'b.max', 'taskType': 2, 'createTime': 2000,"
    "   'results': {'c1': {'orderNo': 'F1-1', 'savePath': 'out/b'}, 'c2': {'orderNo': 'F1-2'}}},"
    "  {'taskId': 'F2', 'state': 23, 'taskName': 'c.max', 'taskType': 3, 'createTime': 1000,"
    "   'results': {'2018': {'orderNo': 'F2-1'}}}],"
    "'settings': {'downloadDir': 'dl'},"
    "'recoveryTasks': [{'taskName': 'd.max', 'taskId': 'U1', 'timeStamp': 500},"
    "                  {'taskName': 'e.max', 'taskId': 'U2', 'timeStamp': 600, 'resumable': false}],"
    "'timing': {'packingStepMs': 1, 'uploadStepMs': 1, 'renderStepMs': 1, 'downloadStepMs': 1, 'progressStep': 50}"
    "}";

// Reads the session journal as one JSON object per line. A journal that cannot be opened yields an
// empty vector. Blank lines, including the one after the final newline, are skipped. A line that
// is not valid JSON becomes an empty object, so indices still match the file's lines.
QVector<QJsonObject> journalLines(const QString& path)
{
    QFile f(path);
    QVector<QJsonObject> lines;
    if (!f.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    return lines;
}

// Projects each journal line onto its "member" field, in file order. Lines without the field give
// an empty string, so positions stay aligned with the lines passed in.
QStringList members(const QVector<QJsonObject>& lines)
{
    QStringList names;
    for (const QJsonObject& l : lines)
        names << l.value("member").toString();
    return names;
}

} // namespace

// Each private slot is one Qt Test case. init() runs before every case and restores the singleton
// session to m_base, so no case depends on what an earlier one logged in, submitted or cleared.
// The journal file is the exception: it keeps growing across cases.
class tst_Session final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase() { DesktopShell::setCurrent(nullptr); }

    void login_data();
    void login();
    void loginOnItsOwnThread();
    void journalHidesPasswords();
    void loginConfigAndLogout();
    void taskListIsPushedOnlyToALoggedInUser();
    void submittedScenePlaysThroughItsPhases();
    void submissionWhileLoggedOutIsRefused();
    void cancelledPackingStops();
    void modelConversionBecomesATask();
    void downloadReportsThenRemembers();
    void clearingFinishedTasks_data();
    void clearingFinishedTasks();
    void cancellingATaskIsPushedLater();
    void recovery_data();
    void recovery();
    void mainPageGeometryComesFromTheReceiver();
    void fileDownload_data();
    void fileDownload();
    void previewPicturesOfARenderingResult();
    void previewAddressesOfTheFixtureWin();
    void repairFront_data();
    void repairFront();

private:
    // Logs in as the fixture's first account with remember set and auto-login cleared; several
    // cases call this before acting as a logged-in user.
    void logIn();

    // Temporary folder that lives for the whole run; it holds the journal and serves as the
    // program folder that relative save paths resolve against.
    QTemporaryDir m_dir;
    // Replaced in every init(), so the requests it records only ever come from the current case.
    FakeDesktopShell m_shell;
    QString m_journal;
    // Parsed once from baseFixture in initTestCase() and handed to reset() before every case.
    SessionState m_base;
};

// The environment variables must be set before the first Session::instance() call, because that
// first use reads the journal and fixture paths from them; calling instance() earlier would load
// without them.
void tst_Session::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The journal lives in the temporary folder, so it disappears with the run and never mixes
    // with an earlier run's lines.
    m_journal = m_dir.filePath("journal.jsonl");
    qputenv("CORVANE_SESSION_JOURNAL", QFile::encodeName(m_journal));
    qputenv("CORVANE_SESSION_FIXTURE", CORVANE_SOURCE_DIR "/session/fixtures/demo.json");
    // The first use reads the fixture the environment names.
    const SessionState demo = Session::instance()->state();
    QVERIFY(!demo.tasks.isEmpty());
    QCOMPARE(demo.accounts.first().account, QStringLiteral("13800138000"));
    QVERIFY(!Session::instance()->isLoggedIn());
    QString error;
    // The base fixture is parsed here but only takes effect through reset() in init(); the demo
    // fixture stays loaded until then.
    QVERIFY2(SessionFixture::apply(QJsonDocument::fromJson(j(baseFixture)).object(), m_base, error), qPrintable(error));
    // Until init() runs, relative paths resolve against the temporary folder as well.
    Session::instance()->setAppPath(m_dir.path());
}

void tst_Session::init()
{
    // A fresh shell per case, installed as the current one, so openResultDir's request list starts
    // empty.
    m_shell = FakeDesktopShell();
    DesktopShell::setCurrent(&m_shell);
    // reset() also drops the login, so every case begins logged out.
    Session::instance()->reset(m_base);
    // repairFront points the app path elsewhere; this puts it back to the shared temporary folder.
    Session::instance()->setAppPath(m_dir.path());
}

void tst_Session::logIn()
{
    // QVERIFY inside a helper only returns from the helper; the calling case is already marked
    // failed but keeps running.
    protocol::ErrorCode code = protocol::Success;
    QString message;
    QVERIFY(Session::instance()->onRelogin("li", "secret-pw-1", true, false, code, message));
    // Delivers whatever the login posted to the event loop, so spies a case connects afterwards
    // see only that case's own signals.
    QCoreApplication::processEvents();
}

void tst_Session::login_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    // A successful login reports code 0 and an empty message, as the login() case checks.
    QTest::newRow("right password") << "li" << "secret-pw-1" << true << 0 << "";
    // Not one of the codes the login window tells apart: its generic texts show.
    QTest::newRow("wrong password") << "li" << "nope" << false << 3 << "账号或密码错误";
    QTest::newRow("unknown account") << "zhang" << "secret-pw-1" << false << 3 << "账号或密码错误";
    QTest::newRow("refused with the service's message") << "frozen" << "pw" << false << 28 << "账号已冻结";
    // A network failure carries its code but no message text.
    QTest::newRow("network failure") << "offline" << "pw" << false << 5 << "";
}

void tst_Session::login()
{
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(bool, ok);
    QFETCH(int, code);
    QFETCH(QString, message);

    Session* s = Session::instance();
    protocol::ErrorCode got = protocol::Success;
    QString text;
    // Login here neither remembers nor auto-logs-in; the return value must match the row's "ok"
    // column.
    QCOMPARE(s->onRelogin(account.toStdString(), password.toStdString(), false, false, got, text), ok);
    QCOMPARE(int(got), code);
    QCOMPARE(text, message);
    QCOMPARE(s->isLoggedIn(), ok);
    // A failed login leaves the user id at -1 and the balance at zero, so no state from the
    // account that was tried leaks through.
    QCOMPARE(s->getUserId(), ok ? 42 : -1);
    QCOMPARE(s->getBalance(), ok ? 88.5f : 0.0f);
    QCOMPARE(s->getJumpToken(), std::string(ok ? "jt" : ""));
}

void tst_Session::loginOnItsOwnThread()
{
    // The lambda below captures locals by reference; tying the connection to ctx removes it when
    // the case returns, before those locals die.
    QObject ctx; // its connections end with the test
    Session* s = Session::instance();
    QSignalSpy assets(s, &Session::sglFlushBasicAssets);
    QSignalSpy settings(s, &Session::sglSettingConfig);
    QThread* emittedOn = nullptr;
    // A direct connection runs the lambda on whichever thread emits, so emittedOn records the
    // emitting thread itself.
    connect(s, &Session::sglFlushBasicAssets, &ctx, [&] { emittedOn = QThread::currentThread(); }, Qt::DirectConnection);

    bool result = false;
    // onRelogin runs on a worker thread; the case then checks that the resulting signals still
    // come out on the main thread.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        protocol::ErrorCode code = protocol::Success;
        QString message;
        result = s->onRelogin("li", "secret-pw-1", false, false, code, message);
    }));
    thread->start();
    // The capped wait turns a hang into a failure instead of a blocked test run.
    QVERIFY(thread->wait(kHangCapMs));
    QVERIFY(result);
    // The asset signal arrives through the main thread's event loop after the worker has finished,
    // so the count has to be polled.
    QTRY_COMPARE_WITH_TIMEOUT(assets.count(), 1, kHangCapMs);
    QCOMPARE(emittedOn, QThread::currentThread()); // the client's widgets hear it on the main thread
    QCOMPARE(assets.at(0).at(0).toString(), QStringLiteral("小李"));
    // The third argument is the balance as text with two decimals: the fixture's 88.5 becomes
    // "88.50".
    QCOMPARE(assets.at(0).at(2).toString(), QStringLiteral("88.50"));
    QCOMPARE(assets.at(0).at(3).toInt(), 2);
    QCOMPARE(settings.count(), 1);
    // The settings signal carries the fixture's downloadDir "dl" as its first argument.
    QCOMPARE(settings.at(0).at(0).toString(), QStringLiteral("dl"));
}

void tst_Session::journalHidesPasswords()
{
    Session* s = Session::instance();
    // The journal is never truncated between cases, so only lines written after this count are
    // examined.
    const int before = journalLines(m_journal).size();
    protocol::ErrorCode code = protocol::Success;
    QString message;
    s->onRelogin("li", "secret-pw-1", true, true, code, message);
    s->updateSettingConfig("/d", false, true, 2, 1);
    s->onRestoreWindow();
    s->mxzh("/scenes/a.max", "2018");
    // Signals the client emits itself are journalled; those of the session's own making are not.
    emit s->requireExit(true);
    emit s->notify("提示", "余额不足");
    // The spy is attached after the two emits above, so it counts only the notice that
    // funcCheckUpdate produces.
    QSignalSpy notices(s, &Session::notify);
    s->funcCheckUpdate(true);
    // funcCheckUpdate answers through notify later rather than inside the call. That notice is of
    // the session's own making, so the journal's list of members ends at funcCheckUpdate.
    QTRY_COMPARE_WITH_TIMEOUT(notices.count(), 1, kHangCapMs);
    const QVector<QJsonObject> lines = journalLines(m_journal).mid(before);
    QCOMPARE(members(lines), (QStringList{"onRelogin", "updateSettingConfig", "onRestoreWindow", "mxzh",
                                          "requireExit", "notify", "funcCheckUpdate"}));
    QCOMPARE(lines[4].value("args").toObject(), (QJsonObject{{"loggedIn", true}}));
    QCOMPARE(lines[5].value("args").toObject(), (QJsonObject{{"title", "提示"}, {"text", "余额不足"}}));
    // The password is masked in the journal while the other login arguments are kept as given.
    QCOMPARE(lines[0].value("args").toObject(),
             (QJsonObject{{"account", "li"}, {"password", "***"}, {"remember", true}, {"autoLogin", true}}));
    QCOMPARE(lines[1].value("args").toObject().value("downloadWay").toInt(), 2);
    QCOMPARE(lines[3].value("args").toObject().value("maxVersion").toString(), QStringLiteral("2018"));

    QFile f(m_journal);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Scanning the raw file catches the password anywhere in the journal, not only under the
    // "password" key.
    QVERIFY(!f.readAll().contains("secret-pw-1"));
}

void tst_Session::loginConfigAndLogout()
{
    Session* s = Session::instance();
    protocol::ErrorCode code = protocol::Success;
    QString message;
    QVERIFY(s->onRelogin("li", "secret-pw-1", false, false, code, message));
    QString account, password;
    bool remember = true, autoLogin = true;
    s->getLoginConfig(account, password, remember, autoLogin);
    QCOMPARE(account, QStringLiteral("li"));
    // When remember is false, the account is kept but the password is not.
    QVERIFY(password.isEmpty()); // not remembered
    QVERIFY(!remember);

    QVERIFY(s->onRelogin("li", "secret-pw-1", true, true, code, message));
    s->getLoginConfig(account, password, remember, autoLogin);
    QCOMPARE(password, QStringLiteral("secret-pw-1"));
    QVERIFY(autoLogin);

    QSignalSpy out(s, &Session::sglLoginOut);
    // The first logout emits sglLoginOut once and clears the logged-in flag.
    s->SessionLogout();
    QCOMPARE(out.count(), 1);
    QVERIFY(!s->isLoggedIn());
    s->getLoginConfig(account, password, remember, autoLogin);
    QVERIFY(!autoLogin); // a deliberate logout does not log straight back in
    // Logging out clears auto-login but keeps the remembered password.
    QCOMPARE(password, QStringLiteral("secret-pw-1"));
    // A second logout while already logged out emits nothing more.
    s->SessionLogout();
    QCOMPARE(out.count(), 1);
}

void tst_Session::taskListIsPushedOnlyToALoggedInUser()
{
    QObject ctx; // its connections end with the test
    Session* s = Session::instance();
    QVector<QVector<taskMessage>> pushed;
    // A direct connection records each push inside the call that makes it; the pushed list is
    // taken by copy.
    connect(s, &Session::sglTaskAsset, &ctx, [&](QVector<taskMessage>& l) { pushed << l; }, Qt::DirectConnection);
    // While logged out, neither the merge nor the sync pushes anything, though the sync still
    // returns Success.
    s->taskMergeFrom();
    QCOMPARE(s->SessionsyncAsset(), protocol::Success);
    QVERIFY(pushed.isEmpty());
    logIn();
    s->taskMergeFrom();
    QCOMPARE(pushed.size(), 1);
    // All three fixture tasks are pushed; the second entry is F1, whose results include the order
    // number F1-2.
    QCOMPARE(pushed[0].size(), 3);
    QCOMPARE(pushed[0][1].results.at("c2").orderNo, std::string("F1-2"));
}

void tst_Session::submittedScenePlaysThroughItsPhases()
{
    QObject ctx; // its connections end with the test
    Session* s = Session::instance();
    logIn();
    // A single 1234-byte file makes the scene folder's size known; upload's second argument is
    // checked against it below.
    QDir scene(m_dir.filePath("scene1"));
    QVERIFY(scene.mkpath("maps"));
    QFile f(scene.filePath("maps/wood.jpg"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1234, 'x'));
    f.close();

    QSignalSpy zip(s, &Session::sglZipTask);
    QSignalSpy upload(s, &Session::sglUploadTask);
    QVector<QVector<taskMessage>> pushed;
    QVector<std::string> uploadIdsSeen;
    connect(s, &Session::sglTaskAsset, &ctx, [&](QVector<taskMessage>& l) { pushed << l; }, Qt::DirectConnection);
    // Records which task the session reports as uploading each time a packing report arrives.
    connect(s, &Session::sglZipTask, &ctx, [&] { uploadIdsSeen << s->getUploadTask().taskId; });

    // The scene options JSON names the renderer, two cameras and the frame size. Each camera
    // becomes one result of the new task.
    s->onMaxPluginPostTask("客厅.max", scene.path().toStdString(),
                           j("{'renderer': 'Corona', 'cameras': ['CamA', 'CamB'], 'width': 800, 'height': 600}").toStdString(),
                           "");
    // Waits until a push shows the new task, first in the list, as Finished.
    QTRY_VERIFY_WITH_TIMEOUT(!pushed.isEmpty() && pushed.last().first().state == TaskState::Finished, kHangCapMs);
    // Packing: 0, 50, 100 then packed; upload: 0, 50, 100 then uploaded; all under one id.
    // Packing waits for the real 7-Zip: a slow machine may show a step where the archive really
    // was, so each report rises by at most the pace's step and never passes 100.
    QStringList zipSteps;
    for (const auto& a : zip)
        zipSteps << QStringLiteral("%1:%2").arg(a.at(3).toInt()).arg(a.at(4).toInt());
    QVERIFY2(zipSteps.size() >= 4, qPrintable(zipSteps.join(' ')));
    QCOMPARE(zipSteps.first(), QStringLiteral("1:0"));
    // Packing ends with state 1 at 100, followed by state 3 at 100.
    QCOMPARE(zipSteps.mid(zipSteps.size() - 2), (QStringList{"1:100", "3:100"}));
    // Every report between the first and the last stays in state 1 and rises by more than 0 but at
    // most the fixture's progressStep of 50.
    for (int i = 1; i < zip.size() - 1; ++i) {
        QCOMPARE(zip.at(i).at(3).toInt(), 1);
        const int rise = zip.at(i).at(4).toInt() - zip.at(i - 1).at(4).toInt();
        QVERIFY2(rise > 0 && rise <= 50, qPrintable(zipSteps.join(' ')));
    }
    QStringList uploadSteps;
    for (const auto& a : upload)
        uploadSteps << QStringLiteral("%1:%2").arg(a.at(3).toInt()).arg(a.at(4).toInt());
    // Upload takes exactly the fixture's pace: state 4 at 0, 50 and 100, then state 6 at 100.
    QCOMPARE(uploadSteps, (QStringList{"4:0", "4:50", "4:100", "6:100"}));
    const QString id = zip.first().at(0).toString();
    QCOMPARE(zip.first().at(1).toString(), QStringLiteral("客厅.max"));
    QCOMPARE(upload.first().at(0).toString(), id);
    QCOMPARE(upload.first().at(1).toLongLong(), 1234); // the scene folder's size
    // Packing and upload report the same third argument for the task.
    QCOMPARE(upload.first().at(2).toLongLong(), zip.first().at(2).toLongLong());
    QVERIFY(uploadIdsSeen.contains(id.toStdString()));
    // Once the upload is done, the session reports no current upload, shown by the id "-1".
    QCOMPARE(s->getUploadTask().taskId, std::string("-1"));

    // The service's phases arrive in the pushed list, the new task first, in order.
    QVector<int> states;
    // Consecutive pushes in the same state are collapsed, leaving one entry per phase the new task
    // passed through.
    for (const auto& list : pushed)
        if (states.isEmpty() || states.last() != list.first().state)
            states << list.first().state;
    QCOMPARE(states, (QVector<int>{7, 8, 11, 14, 17, 18, 20, 22}));
    const taskMessage done = pushed.last().first();
    QCOMPARE(QString::fromStdString(done.taskId), id);
    QCOMPARE(done.taskType, int(TaskType::CoronaRender));
    // One result per camera. Each result's order number is the task id plus a suffix, here "-1"
    // for CamA.
    QCOMPARE(done.results.size(), size_t(2));
    QCOMPARE(done.results.at("CamB").width, 800);
    QCOMPARE(done.results.at("CamB").renderer, int(TaskType::CoronaRender));
    QCOMPARE(QString::fromStdString(done.results.at("CamA").orderNo), id + "-1");
    QVERIFY(done.costBalance > 0);
    // The fixture's three tasks plus the new one.
    QCOMPARE(pushed.last().size(), 4);
}

void tst_Session::submissionWhileLoggedOutIsRefused()
{
    Session* s = Session::instance();
    QSignalSpy zip(s, &Session::sglZipTask);
    QSignalSpy notice(s, &Session::notify);
    // While logged out, the refusal is a single notice sent inside the call.
    s->onMaxPluginPostTask("a.max", "/nonexistent", "{}", "");
    QCOMPARE(notice.count(), 1);
    // Short grace period in which packing would have had to start if the refusal had failed.
    QTest::qWait(20);
    QCOMPARE(zip.count(), 0);
}

void tst_Session::cancelledPackingStops()
{
    Session* s = Session::instance();
    logIn();
    SessionState slow = s->state();
    // 20 ms packing steps leave time to cancel between reports.
    slow.timing.packingStepMs = 20;
    s->setState(slow);
    QSignalSpy zip(s, &Session::sglZipTask);
    QSignalSpy upload(s, &Session::sglUploadTask);
    s->onMaxPluginPostTask("a.max", "", "", "");
    QTRY_VERIFY_WITH_TIMEOUT(zip.count() >= 1, kHangCapMs);
    const std::string id = zip.first().at(0).toString().toStdString();
    // During packing, getUploadTask reports the packing task's id.
    QCOMPARE(s->getUploadTask().taskId, id);
    s->cancelZipOrUploadTask(id);
    QCOMPARE(s->getUploadTask().taskId, std::string("-1"));
    const int seen = zip.count();
    // 100 ms spans several 20 ms packing steps; no further packing report may arrive, and upload
    // never starts.
    QTest::qWait(100);
    QCOMPARE(zip.count(), seen);
    QCOMPARE(upload.count(), 0);
}

void tst_Session::modelConversionBecomesATask()
{
    QObject ctx; // its connections end with the test
    Session* s = Session::instance();
    logIn();
    QVector<taskMessage> last;
    // Keeps only the most recent push; the case waits until its first task is Finished.
    connect(s, &Session::sglTaskAsset, &ctx, [&](QVector<taskMessage>& l) { last = l; }, Qt::DirectConnection);
    s->mxzh("/scenes/别墅.max", "2016");
    QTRY_VERIFY_WITH_TIMEOUT(!last.isEmpty() && last.first().state == TaskState::Finished, kHangCapMs);
    QCOMPARE(last.first().taskType, int(TaskType::ModelConversion));
    QCOMPARE(last.first().taskName, std::string("别墅.max"));
    // A conversion task has a result whose cameraName holds the requested version and whose
    // renderer is the conversion task type.
    QCOMPARE(last.first().results.begin()->second.cameraName, std::string("2016"));
    QCOMPARE(last.first().results.begin()->second.renderer, int(TaskType::ModelConversion));
}

void tst_Session::downloadReportsThenRemembers()
{
    Session* s = Session::instance();
    logIn();
    QSignalSpy progress(s, &Session::sglDownloadProVal);
    QSignalSpy unzip(s, &Session::sglUnZipTask);
    // Before any download there is no history for F1-1 and no folder to open.
    QVERIFY(!s->getDownloadHistory("F1-1", QString(), QString()));
    QVERIFY(!s->openResultDir("F1-1"));
    QVERIFY(s->downloadResult("F1-1", false));
    // A second request for the same order number is refused while the first is still running.
    QVERIFY(!s->downloadResult("F1-1", false)); // already under way
    // Waits for the unzip report whose second argument reaches 100; its third argument stays 1
    // throughout.
    QTRY_VERIFY_WITH_TIMEOUT(!unzip.isEmpty() && unzip.last().at(1).toInt() == 100, kHangCapMs);
    QVector<int> percents;
    for (const auto& a : progress) {
        QCOMPARE(a.at(0).toString(), QStringLiteral("F1-1"));
        percents << a.at(1).toInt();
    }
    // With the fixture's progressStep of 50, the download reports 0, 50 and 100.
    QCOMPARE(percents, (QVector<int>{0, 50, 100}));
    for (const auto& a : unzip)
        QCOMPARE(a.at(2).toInt(), 1);
    QVERIFY(s->getDownloadHistory("F1-1", QString(), QString()));
    // F1-1's relative savePath "out/b" is created under the program folder set by setAppPath.
    QVERIFY(QFileInfo(m_dir.filePath("out/b")).isDir()); // relative to the program folder
    QVERIFY(s->openResultDir("F1-1"));
    // Opening the result folder goes through the current desktop shell as one "open" request.
    QCOMPARE(m_shell.requests, QStringList{"open " + m_dir.filePath("out/b")});

    QVERIFY(!s->downloadResult("nope", false));
    // Orders that are unknown or still rendering cannot be downloaded; R1-1's task is in state 17.
    QVERIFY(!s->downloadResult("R1-1", false)); // still rendering
    // getTaskStataus takes an order number and returns its task's state, or -1 when no task has
    // that order.
    QCOMPARE(s->getTaskStataus("R1-1"), 17);
    QCOMPARE(s->getTaskStataus("F1-2"), 22);
    QCOMPARE(s->getTaskStataus("nope"), -1);
}

void tst_Session::clearingFinishedTasks_data()
{
    QTest::addColumn<QString>("orderNo");
    QTest::addColumn<QStringList>("left"); // order numbers left, in list order

    // An empty order number clears every finished task: F1 in state 22 and F2 in state 23 both go,
    // and only the running R1 remains.
    QTest::newRow("all finished") << "" << QStringList{"R1-1"};
    QTest::newRow("one result") << "F1-1" << QStringList{"R1-1", "F1-2", "F2-1"};
    QTest::newRow("last result of a task") << "F2-1" << QStringList{"R1-1", "F1-1", "F1-2"};
    // Naming a running order removes nothing.
    QTest::newRow("a running result is not finished") << "R1-1" << QStringList{"R1-1", "F1-1", "F1-2", "F2-1"};
}

void tst_Session::clearingFinishedTasks()
{
    QFETCH(QString, orderNo);
    QFETCH(QStringList, left);
    Session* s = Session::instance();
    s->clearFinishedTask(orderNo);
    QStringList orders;
    // Gathers every remaining order number, task by task in list order.
    for (const taskMessage& t : s->state().tasks)
        for (const auto& [key, entry] : t.results)
            orders << QString::fromStdString(entry.orderNo);
    QCOMPARE(orders, left);
}

void tst_Session::cancellingATaskIsPushedLater()
{
    QObject ctx; // its connections end with the test
    Session* s = Session::instance();
    logIn();
    QVector<taskMessage> last;
    connect(s, &Session::sglTaskAsset, &ctx, [&](QVector<taskMessage>& l) { last = l; }, Qt::DirectConnection);
    // One running and one finished order. The call returns Success, and its push comes afterwards.
    QCOMPARE(s->SessionCancelTask({"R1-1", "F1-1"}), protocol::Success);
    // The direct connection would catch a push made inside the call, so this proves none was made
    // there.
    QVERIFY(last.isEmpty()); // not inside the call
    QTRY_VERIFY_WITH_TIMEOUT(!last.isEmpty(), kHangCapMs);
    // Only the running R1 becomes Cancelled; the finished F1 keeps its state.
    QCOMPARE(last[0].state, int(TaskState::Cancelled));
    QCOMPARE(last[1].state, int(TaskState::Finished)); // finished tasks stay as they were
}

void tst_Session::recovery_data()
{
    QTest::addColumn<QString>("taskId");
    QTest::addColumn<int>("result");
    QTest::newRow("resumable") << "U1" << 1;
    QTest::newRow("not resumable") << "U2" << 0;
    QTest::newRow("unknown") << "U9" << 0;
}

void tst_Session::recovery()
{
    QFETCH(QString, taskId);
    QFETCH(int, result);
    Session* s = Session::instance();
    logIn();
    QSignalSpy rows(s, &Session::sglRecoverUpload);
    QSignalSpy cleared(s, &Session::sglRemoveAllRecWgt);
    // Clearing and then listing emits one sglRemoveAllRecWgt, followed by one sglRecoverUpload row
    // per fixture recovery task.
    s->clearRecoveryTask();
    s->getRecoveryTask();
    QCOMPARE(cleared.count(), 1);
    QCOMPARE(rows.count(), 2);
    // Each row carries the task name, the task id and the time stamp as a 64-bit integer.
    QCOMPARE(rows.at(0), (QList<QVariant>{"d.max", "U1", qlonglong(500)}));

    QSignalSpy answer(s, &Session::sglRecoveryTask);
    QSignalSpy upload(s, &Session::sglUploadTask);
    s->recoveryTask(taskId);
    // The answer is never emitted inside recoveryTask; it arrives later with the id and 1 for
    // resumed or 0 otherwise.
    QCOMPARE(answer.count(), 0); // answered later, not inside the call
    QTRY_COMPARE_WITH_TIMEOUT(answer.count(), 1, kHangCapMs);
    QCOMPARE(answer.at(0), (QList<QVariant>{taskId, result}));
    if (result == 1) {
        // A resumed task runs through upload until a report in the Uploaded state.
        QTRY_VERIFY_WITH_TIMEOUT(!upload.isEmpty() && upload.last().at(3).toInt() == TaskState::Uploaded, kHangCapMs);
        QCOMPARE(upload.first().at(0).toString(), taskId);
        // The upload report's third argument is the recovered task's time stamp, 500 for U1.
        QCOMPARE(upload.first().at(2).toLongLong(), 500); // the row finds itself by its time stamp
        rows.clear();
        s->getRecoveryTask();
        // The resumed task leaves the recovery list, so only U2 remains.
        QCOMPARE(rows.count(), 1);
    } else {
        // Grace period in which an upload would have had to begin for an unresumable or unknown
        // task.
        QTest::qWait(20);
        QCOMPARE(upload.count(), 0);
    }
}

void tst_Session::mainPageGeometryComesFromTheReceiver()
{
    Session* s = Session::instance();
    // With no receiver connected, the geometry is a null QRect.
    QCOMPARE(s->getMainPageGeometry(), QRect());
    // The receiver fills the rectangle through the reference argument, which only reaches the
    // caller because the connection is direct. Its context is the test object, so the connection
    // stays for the rest of the run.
    connect(s, &Session::sglGetMainPageGeometry, this,
                     [](QRect& r) { r = QRect(10, 20, 1112, 692); }, Qt::DirectConnection);
    QCOMPARE(s->getMainPageGeometry(), QRect(10, 20, 1112, 692));
}

void tst_Session::fileDownload_data()
{
    QTest::addColumn<QString>("source"); // %1: the local HTTP server's port, %2: the test folder
    QTest::addColumn<bool>("ok");

    QTest::newRow("http") << "http://127.0.0.1:%1/preview.jpg" << true;
    QTest::newRow("http error") << "http://127.0.0.1:%1/missing.jpg" << false;
    QTest::newRow("local file") << "file://%2/source.jpg" << true;
    QTest::newRow("missing local file") << "file://%2/none.jpg" << false;
    // A file URL naming any host other than the local one is refused.
    QTest::newRow("file on another host") << "file://fileserver%2/source.jpg" << false;
    QTest::newRow("other scheme") << "ftp://127.0.0.1:%1/preview.jpg" << false;
    QTest::newRow("empty address") << "" << false;
}

void tst_Session::fileDownload()
{
    QFETCH(QString, source);
    QFETCH(bool, ok);

    const QByteArray picture(5000, 'p');
    QTemporaryDir dir;
    QFile local(dir.filePath("source.jpg"));
    QVERIFY(local.open(QIODevice::WriteOnly));
    local.write(picture);
    local.close();

    // One request per connection; /preview.jpg exists, anything else is 404.
    QTcpServer http;
    // Port 0 lets the system pick a free port; the row's %1 is replaced with it.
    QVERIFY(http.listen(QHostAddress::LocalHost, 0));
    // The server runs on this thread's event loop.
    connect(&http, &QTcpServer::newConnection, &http, [&] {
        QTcpSocket* peer = http.nextPendingConnection();
        connect(peer, &QTcpSocket::readyRead, peer, [peer, picture] {
            // The first chunk read is taken as the request head; only a GET for /preview.jpg gets
            // a 200 with the picture, and anything else gets a 404.
            const QByteArray head = peer->readAll();
            if (head.startsWith("GET /preview.jpg "))
                peer->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(picture.size())
                            + "\r\nConnection: close\r\n\r\n" + picture);
            else
                peer->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            // Closing after each answer, matching the "Connection: close" header, gives one
            // request per connection.
            peer->disconnectFromHost();
        });
        connect(peer, &QTcpSocket::disconnected, peer, &QObject::deleteLater);
    });

    // Rows without a placeholder are left unchanged; the empty row stays empty.
    const QString url = QString(source).replace("%1", QString::number(http.serverPort())).replace("%2", dir.path());
    const QString target = dir.filePath("out.jpg");
    // qtDownloadFile blocks until it is done. The http row can only pass if this thread's event
    // loop keeps running while it waits, since that loop is what runs the server.
    QCOMPARE(Session::instance()->qtDownloadFile(url, target), ok);
    // A failed download leaves no file at the target.
    QCOMPARE(QFileInfo::exists(target), ok);
    if (ok) {
        QFile out(target);
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), picture);
    }
}

void tst_Session::previewPicturesOfARenderingResult()
{
    logIn();
    Session* s = Session::instance();
    QTemporaryDir dir;
    QStringList addresses;
    QVector<QImage> frames;
    // Two refreshes, each returning a preview address and a progress address, with each downloaded
    // to its own file as the preview window would.
    for (int refresh = 1; refresh <= 2; ++refresh) {
        QString preview;
        QString progress;
        s->previewOnTime("R1-1", preview, progress);
        addresses << preview << progress;
        // What the preview window does with them: a blocking download of each to its own file.
        const QString previewFile = dir.filePath(QStringLiteral("previewImage_%1.jpg").arg(refresh));
        const QString progressFile = dir.filePath(QStringLiteral("progressImage_%1.jpg").arg(refresh));
        QVERIFY(s->qtDownloadFile(preview, previewFile));
        QVERIFY(s->qtDownloadFile(progress, progressFile));
        const QImage frame(previewFile, "JPG");
        // The preview frame is 960×540 and the progress picture 372×540.
        QCOMPARE(frame.size(), QSize(960, 540));
        QCOMPARE(QImage(progressFile, "JPG").size(), QSize(372, 540));
        frames << frame;
    }
    for (const QString& address : addresses)
        QVERIFY2(address.startsWith("http://127.0.0.1:"), qPrintable(address));
    // The four addresses are all distinct, and all point at the local HTTP server.
    QCOMPARE(QSet<QString>(addresses.begin(), addresses.end()).size(), 4);
    // The render went on between the refreshes; the earlier refresh's pictures are gone.
    QVERIFY(frames[0] != frames[1]);
    // The first refresh's preview address no longer serves a picture once the second refresh has
    // been made.
    QVERIFY(!s->qtDownloadFile(addresses[0], dir.filePath("again.jpg")));

    // Results not being rendered have nothing to show.
    for (const char* order : {"F1-1", "nothing"}) {
        QString preview = "left over";
        QString progress = "left over";
        s->previewOnTime(order, preview, progress);
        QVERIFY(preview.isEmpty());
        QVERIFY(progress.isEmpty());
    }
}

void tst_Session::previewAddressesOfTheFixtureWin()
{
    SessionState state = m_base;
    // Preview addresses set in the state for an order are returned as given, in place of served
    // ones.
    state.previews.insert("R1-1", {"http://pictures.test/p.jpg", "http://pictures.test/q.jpg"});
    Session::instance()->reset(state);
    QString preview;
    QString progress;
    Session::instance()->previewOnTime("R1-1", preview, progress);
    QCOMPARE(preview, QString("http://pictures.test/p.jpg"));
    QCOMPARE(progress, QString("http://pictures.test/q.jpg"));
}

void tst_Session::repairFront_data()
{
    QTest::addColumn<QByteArray>("script"); // empty: no front in the program folder
    QTest::addColumn<bool>("executable");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    // The front's report, printed to stdout and expected back byte for byte.
    const QByteArray report = R"([{"install_dir":"/opt/max/2020","name":"3ds Max 2020","result":true,"version":"2020"}])";
    QTest::newRow("front reports")
        << QByteArray("#!/bin/sh\nprintf '%s' '" + report + "'\necho 'no 2018 found' >&2\nexit 0\n")
        << true << 0 << report << QByteArray("no 2018 found\n");
    QTest::newRow("front fails") << QByteArray("#!/bin/sh\necho broken >&2\nexit 3\n") << true << 3
                                 << QByteArray() << QByteArray("broken\n");
    // A front killed by a signal has no exit code and is reported as -1 with empty output.
    QTest::newRow("front dies") << QByteArray("#!/bin/sh\nkill -9 $$\n") << true << -1 << QByteArray() << QByteArray();
    // Having no front, or a front that is not executable, also gives -1 and empty output.
    QTest::newRow("no front") << QByteArray() << false << -1 << QByteArray() << QByteArray();
    QTest::newRow("front not executable") << QByteArray("#!/bin/sh\necho '[]'\n") << false << -1
                                          << QByteArray() << QByteArray();
}

void tst_Session::repairFront()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, executable);
    QFETCH(int, code);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    QTemporaryDir appDir;
    if (!script.isEmpty()) {
        // The front script is looked for in the program folder by this file name.
        QFile f(appDir.filePath("RemendoRepair"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(script);
        f.close();
        if (executable)
            QVERIFY(f.setPermissions(f.permissions() | QFile::ExeOwner));
    }
    Session* s = Session::instance();
    // Points the session at this case's folder; the next init() restores the shared one.
    s->setAppPath(appDir.path());
    QSignalSpy finished(s, &Session::pluginFixFinished);
    s->cjxf();
    // Even the cases with no front answer through the signal after the call returns, never inside
    // it.
    QCOMPARE(finished.count(), 0); // always answered later
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kHangCapMs);
    // The signal carries the exit code, then stdout and stderr as raw bytes.
    QCOMPARE(finished.at(0).at(0).toInt(), code);
    QCOMPARE(finished.at(0).at(1).toByteArray(), out);
    QCOMPARE(finished.at(0).at(2).toByteArray(), err);
}

// Provides main() with a non-GUI application object and runs every private slot of tst_Session.
QTEST_GUILESS_MAIN(tst_Session)
#include "tst_Session.moc"
