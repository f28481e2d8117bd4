// Fixture files and task records as JSON: what loads, what is refused and why.

#include "SessionFixture.h"
#include "TaskJson.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include "JsonText.h"

// Test class for fixture loading, patching and task JSON. Fixture text is written to numbered
// files in m_dir through write(). Both load and apply report failures through the error string.
class tst_SessionFixture final : public QObject
{
    Q_OBJECT

private slots:
    void demoFixtureLoads();
    void taskRoundTrip();
    void badFixtureIsRefused_data();
    void badFixtureIsRefused();
    void patchSetsOnlyItsKeys();
    void userPatchNeedsALogin();
    void foldersUnderHome_data();
    void foldersUnderHome();
    void addressesOnTheSite_data();
    void addressesOnTheSite();
    void demoStaysOnTheSite();

private:
    QString write(const QByteArray& bytes);
    QTemporaryDir m_dir;
    int m_files = 0;
};

// Each call uses a new numbered file name, so data rows never overwrite each other. A failed or
// short write ends the run through qFatal.
QString tst_SessionFixture::write(const QByteArray& bytes)
{
    const QString path = m_dir.filePath(QStringLiteral("fixture%1.json").arg(++m_files));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void tst_SessionFixture::demoFixtureLoads()
{
    SessionState state;
    QString error;
    QVERIFY2(SessionFixture::load(QStringLiteral(CORVANE_SOURCE_DIR "/session/fixtures/demo.json"), state, error),
             qPrintable(error));
    // The demo fixture starts with nobody logged in.
    QVERIFY(state.loggedInAccount.isEmpty());
    QVERIFY(state.accounts.size() >= 3);
    QCOMPARE(state.accounts.first().nickName, QStringLiteral("设计师小李"));
    QVERIFY(!state.notices.isEmpty());
    QVERIFY(!state.adverts.isEmpty());

    // Running and finished tasks of every type, so every list of the client has rows.
    QSet<int> running;
    QSet<int> finished;
    for (const taskMessage& t : state.tasks) {
        // Here, a task with state 25, or any state up to 21, counts as running. Every other state
        // counts as finished.
        const bool isRunning = t.state <= 21 || t.state == 25;
        (isRunning ? running : finished).insert(t.taskType);
        QVERIFY(!t.results.empty());
    }
    // Each task type 1, 2 and 3 must appear both as running and as finished.
    QCOMPARE(running, (QSet<int>{1, 2, 3}));
    QCOMPARE(finished, (QSet<int>{1, 2, 3}));
    // Results land in the user's home, never in the program folder an update clears.
    QCOMPARE(state.settings.downloadDir, QDir::homePath() + "/Corvane/results");
    for (const taskMessage& t : state.tasks)
        for (const auto& [key, entry] : t.results)
            QVERIFY2(entry.savePath.empty() || QString::fromStdString(entry.savePath).startsWith(state.settings.downloadDir + "/"),
                     entry.savePath.c_str());
}

void tst_SessionFixture::taskRoundTrip()
{
    const QByteArray json = j("{"
"        'taskId': 'T1', 'state': 17, 'taskName': '客厅.max', 'renderSeconds': 61, 'costBalance': 2.5,"
"        'threadCount': 16, 'createTime': 1765700000123, 'taskType': 2, 'threadScale': 1.5,"
"        'timeoutStopped': true, 'arrearsStopped': false, 'rescheduled': true, 'currentCharge': 0.75,"
"        'realCost': 2.25, 'extraText2': 'x',"
"        'results': {"
"            'b': {'cameraName': 'Cam B', 'orderNo': 'T1-2', 'fileSize': 5000000000, 'renderer': 2,"
"                  'coronaPasses': 9, 'savePath': '/tmp/r', 'hasWalkthrough': true, 'paidPrice': 1.5},"
"            'a': {'cameraName': 'Cam A', 'orderNo': 'T1-1', 'width': 1920, 'height': 1080}"
"        }"
"    }");
    taskMessage task;
    QString error;
    QVERIFY2(TaskJson::taskFromJson(QJsonDocument::fromJson(json).object(), task, error), qPrintable(error));
    QCOMPARE(task.taskName, std::string("客厅.max"));
    QCOMPARE(task.createTime, Q_INT64_C(1765700000123));
    QCOMPARE(task.results.size(), size_t(2));
    // results is a std::map, so iteration follows the sorted keys.
    QCOMPARE(task.results.begin()->first, std::string("a")); // ascending keys
    // 5000000000 needs a 64-bit field.
    QCOMPARE(task.results.at("b").fileSize, Q_INT64_C(5000000000));
    QCOMPARE(task.results.at("b").hasWalkthrough, true);
    QCOMPARE(task.results.at("a").renderer, 0); // absent keys keep the defaults

    taskMessage again;
    // The round trip compares the JSON of both tasks, so it covers every field that taskToJson
    // writes.
    QVERIFY(TaskJson::taskFromJson(TaskJson::taskToJson(task), again, error));
    QCOMPARE(TaskJson::taskToJson(again), TaskJson::taskToJson(task));
}

void tst_SessionFixture::badFixtureIsRefused_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("named"); // what the error must point at

    // Truncated JSON: the error names the parse offset.
    QTest::newRow("not JSON") << QByteArray("{\"accounts\": [") << QString("offset");
    QTest::newRow("an array") << QByteArray("[]") << QString("JSON object");
    // A misspelled top-level key is refused, not ignored.
    QTest::newRow("unknown key") << QByteArray(j("{'acounts': []}")) << QString("acounts");
    // The second task has the wrong type, so the error names task 1.
    QTest::newRow("task field of the wrong type")
        << QByteArray(j("{'tasks': [{'taskId': '1'}, {'state': '17'}]}")) << QString("task 1: field state");
    // Whole-number fields refuse fractions instead of rounding them.
    QTest::newRow("fraction for a whole number")
        << QByteArray(j("{'tasks': [{'threadCount': 1.5}]}")) << QString("threadCount");
    QTest::newRow("result that is not an object")
        << QByteArray(j("{'tasks': [{'results': {'a': 3}}]}")) << QString("result a");
    QTest::newRow("account field of the wrong type")
        << QByteArray(j("{'accounts': [{'account': 'a', 'balance': '12'}]}")) << QString("accounts[0].balance");
    QTest::newRow("login held for ever")
        << QByteArray(j("{'accounts': [{'account': 'a', 'loginDelayMs': -1}]}")) << QString("accounts[0].loginDelayMs");
    // loggedInAccount must name one of the listed accounts.
    QTest::newRow("logged in as nobody known")
        << QByteArray(j("{'accounts': [{'account': 'a'}], 'loggedInAccount': 'b'}")) << QString("no account b");
    QTest::newRow("progress step of 0")
        << QByteArray(j("{'timing': {'progressStep': 0}}")) << QString("progress step");
    QTest::newRow("notice of the wrong type")
        << QByteArray(j("{'notices': [{'title': 1}]}")) << QString("notices[0].title");
}

void tst_SessionFixture::badFixtureIsRefused()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, named);
    SessionState state;
    // A sentinel value that a failed load must leave unchanged.
    state.yydhUrl = QStringLiteral("kept");
    QString error;
    QVERIFY(!SessionFixture::load(write(json), state, error));
    QVERIFY2(error.contains(named), qPrintable(error));
    QCOMPARE(state.yydhUrl, QStringLiteral("kept"));
}

void tst_SessionFixture::patchSetsOnlyItsKeys()
{
    SessionState state;
    QString error;
    // The first patch sets the accounts, the URL and the login. Later patches must leave the keys
    // they do not name as they are.
    QVERIFY(SessionFixture::apply(QJsonDocument::fromJson(j("{"
"        'accounts': [{'account': 'a', 'password': 'p', 'userId': 7, 'balance': 60}],"
"        'yydhUrl': 'http://y', 'loggedInAccount': 'a'}")).object(), state, error));
    QVERIFY(SessionFixture::apply(QJsonDocument::fromJson(j("{'user': {'balance': 49.5, 'vipLevel': 3}}")).object(),
                                  state, error));
    QCOMPARE(state.currentAccount()->balance, 49.5f);
    QCOMPARE(state.currentAccount()->vipLevel, 3);
    // userId was not in the user patch, so it keeps 7.
    QCOMPARE(state.currentAccount()->userId, 7);
    QCOMPARE(state.yydhUrl, QStringLiteral("http://y"));

    // All or nothing: a bad key later in the patch leaves the good ones unapplied.
    QVERIFY(!SessionFixture::apply(QJsonDocument::fromJson(j("{'yydhUrl': 'http://z', 'timing': 3}")).object(),
                                   state, error));
    QCOMPARE(state.yydhUrl, QStringLiteral("http://y"));

    QVERIFY(SessionFixture::apply(QJsonDocument::fromJson(j("{'loggedInAccount': null}")).object(), state, error));
    QVERIFY(!state.currentAccount());
    const QJsonObject summary = SessionFixture::summary(state);
    // With nobody logged in, the summary reports userId -1.
    QCOMPARE(summary.value("userId").toInt(), -1);
    // The summary never contains the password "p".
    QVERIFY(!QJsonDocument(summary).toJson().contains("\"p\""));
}

void tst_SessionFixture::userPatchNeedsALogin()
{
    SessionState state;
    QString error;
    // A "user" patch needs a logged-in account to change.
    QVERIFY(!SessionFixture::apply(QJsonDocument::fromJson(j("{'user': {'balance': 1}}")).object(), state, error));
    QVERIFY2(error.contains("nobody is logged in"), qPrintable(error));
}

void tst_SessionFixture::foldersUnderHome_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("meant");

    // A leading "~/" becomes the home path.
    QTest::newRow("under home") << "~/Corvane/results" << QDir::homePath() + "/Corvane/results";
    QTest::newRow("home itself") << "~" << QDir::homePath();
    QTest::newRow("absolute") << "/srv/results" << "/srv/results";
    // A relative path stays relative and is not made absolute.
    QTest::newRow("relative, under the program folder") << "results" << "results";
    // Only a bare "~" or "~/" is expanded. A user name after the tilde is left as written.
    QTest::newRow("another user's home is not looked up") << "~li/results" << "~li/results";
}

void tst_SessionFixture::foldersUnderHome()
{
    QFETCH(QString, written);
    QFETCH(QString, meant);
    SessionState state;
    QString error;
    // The same string goes into the download folder and into a result's savePath, and both must
    // come out the same.
    const QJsonObject fixture{
        {"settings", QJsonObject{{"downloadDir", written}}},
        {"tasks", QJsonArray{QJsonObject{{"taskId", "T"}, {"results", QJsonObject{{"c", QJsonObject{{"savePath", written}}}}}}}}};
    QVERIFY2(SessionFixture::apply(fixture, state, error), qPrintable(error));
    QCOMPARE(state.settings.downloadDir, meant);
    QCOMPARE(QString::fromStdString(state.tasks.first().results.at("c").savePath), meant);
}

void tst_SessionFixture::addressesOnTheSite_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("meant");

    const QString site = QStringLiteral("http://127.0.0.1:4321");
    QTest::newRow("path on the site") << site << "/static/adv/a.png" << site + "/static/adv/a.png";
    QTest::newRow("query kept") << site << "/yydh/make?from=client" << site + "/yydh/make?from=client";
    // A full address with a scheme stays as written.
    QTest::newRow("whole address stays") << site << "https://cdn.example/a.png" << "https://cdn.example/a.png";
    // A protocol-relative address names its own host, so it is not put on the site.
    QTest::newRow("another host without scheme stays") << site << "//cdn.example/a.png" << "//cdn.example/a.png";
    QTest::newRow("empty stays empty") << site << "" << "";
    // With no site set, paths stay exactly as written.
    QTest::newRow("no site: as written") << QString() << "/static/adv/a.png" << "/static/adv/a.png";
}

void tst_SessionFixture::addressesOnTheSite()
{
    QFETCH(QString, site);
    QFETCH(QString, written);
    QFETCH(QString, meant);
    qputenv("CORVANE_SESSION_SITE", site.toUtf8());
    // The guard unsets the variable even when a QCOMPARE below returns early, so later rows and
    // tests do not see it.
    const auto unset = qScopeGuard([] { qunsetenv("CORVANE_SESSION_SITE"); });
    const QJsonObject link{{"linkUrl", written}, {"imageUrl", written}};
    // Every field that holds an address gets the same string, so one check covers them all.
    const QJsonObject fixture{
        {"accounts", QJsonArray{QJsonObject{{"account", "a"}, {"imageUrl", written}}}},
        {"notices", QJsonArray{link}},
        {"adverts", QJsonArray{link}},
        {"yydhUrl", written},
        {"previews", QJsonObject{{"T-1", QJsonObject{{"previewUrl", written}, {"progressUrl", written}}}}},
        {"tasks", QJsonArray{QJsonObject{{"taskId", "T"}, {"results", QJsonObject{{"c", QJsonObject{{"downloadUrl", written}}}}}}}}};
    SessionState state;
    QString error;
    QVERIFY2(SessionFixture::apply(fixture, state, error), qPrintable(error));
    const QStringList seen{state.accounts.first().imageUrl,  state.notices.first().linkUrl,
                           state.notices.first().imageUrl,   state.adverts.first().linkUrl,
                           state.adverts.first().imageUrl,   state.yydhUrl,
                           state.previews.value("T-1").previewUrl, state.previews.value("T-1").progressUrl,
                           QString::fromStdString(state.tasks.first().results.at("c").downloadUrl)};
    // QCOMPARE returns on the first field that differs, and the failure shows the value seen.
    for (const QString& address : seen)
        QCOMPARE(address, meant);
}

// The demo reaches no host but the site it is given: every address of its fixture is on it.
void tst_SessionFixture::demoStaysOnTheSite()
{
    qputenv("CORVANE_SESSION_SITE", "http://127.0.0.1:4321");
    const auto unset = qScopeGuard([] { qunsetenv("CORVANE_SESSION_SITE"); });
    SessionState state;
    QString error;
    QVERIFY2(SessionFixture::load(QStringLiteral(CORVANE_SOURCE_DIR "/session/fixtures/demo.json"), state, error),
             qPrintable(error));
    QStringList addresses{state.yydhUrl};
    for (const SessionAccount& a : state.accounts)
        addresses << a.imageUrl;
    // Notices and adverts are joined into one list, since both are checked the same way.
    for (const LoginSynSet& s : state.notices + state.adverts)
        addresses << s.linkUrl << s.imageUrl;
    for (const taskMessage& t : state.tasks)
        for (const auto& [key, entry] : t.results)
            addresses << QString::fromStdString(entry.downloadUrl);
    // Empty addresses are removed first, because an empty address stays empty and has no host.
    addresses.removeAll(QString());
    // Ensures the check below actually looked at a fair number of addresses.
    QVERIFY(addresses.size() > 10);
    for (const QString& address : addresses)
        QVERIFY2(QUrl(address).authority() == QStringLiteral("127.0.0.1:4321"), qPrintable(address));
}

QTEST_GUILESS_MAIN(tst_SessionFixture)
#include "tst_SessionFixture.moc"
