// The answers to the plug-in's questions come from the live session and toolbox.ini on every
// call; the port file holds exactly the script the web pages load.

#include "PluginAnswers.h"
#include "Session.h"
#include "ToolBoxSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class tst_PluginAnswers final : public QObject
{
    Q_OBJECT

private slots:
    void queryUserLevel_data();
    void queryUserLevel();
    void queryLoggedIn_data();
    void queryLoggedIn();
    void answersFollowChanges();
    void rpcConfigJs_data();
    void rpcConfigJs();
    void rpcConfigJsWithoutFolder();
};

namespace {

// Whether toolbox.ini is missing, or present with the switch written on or off.
enum class Switch { Absent, On, Off };

// A session with one account, logged in or not.
void setSession(bool loggedIn, float balance, int vipLevel, int userId = 4711)
{
    // reset() replaces the Session singleton's whole state, so no account or login from an earlier
    // test remains; the account counts as logged in only when its name is set as loggedInAccount.
    SessionState state;
    SessionAccount account;
    account.account = QStringLiteral("tester");
    account.userId = userId;
    account.balance = balance;
    account.vipLevel = vipLevel;
    state.accounts << account;
    if (loggedIn)
        state.loggedInAccount = account.account;
    Session::instance()->reset(state);
}

void setSwitch(const QString& programDir, Switch s)
{
    // The ini file is removed first, so Absent really leaves no file and On or Off is written into
    // a fresh one.
    QFile::remove(ToolBoxSettings(programDir).path());
    if (s != Switch::Absent)
        QVERIFY(ToolBoxSettings(programDir).setAlreadyOpen(s == Switch::On));
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A missing file reads as "<missing>", which differs from every expected content, the empty
    // one included.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

Q_DECLARE_METATYPE(Switch)

void tst_PluginAnswers::queryUserLevel_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<float>("balance");
    QTest::addColumn<int>("vipLevel");
    QTest::addColumn<Switch>("toolBox");
    QTest::addColumn<bool>("show");
    QTest::addColumn<QString>("reason");

    // "given" stands for the reason the server passed in; some answers leave it alone.
    QTest::newRow("nobody logged in") << false << 500.0f << 5 << Switch::On << false << "柯梵客户端未登录";
    QTest::newRow("balance above 50, switch on") << true << 120.0f << 0 << Switch::On << true << "余额大于50";
    QTest::newRow("balance above 50, switch off") << true << 120.0f << 0 << Switch::Off << false << "手动在客户端关闭";
    QTest::newRow("balance above 50, no toolbox.ini") << true << 120.0f << 0 << Switch::Absent << false << "手动在客户端关闭";
    // 50 exactly is not above 50, so this row falls to the level rule.
    QTest::newRow("balance 50 exactly, level 1") << true << 50.0f << 1 << Switch::On << false << "given";
    QTest::newRow("balance 50 exactly, level 5, on") << true << 50.0f << 5 << Switch::On << true << "会员等级: 5";
    QTest::newRow("balance 10, level 3, on") << true << 10.0f << 3 << Switch::On << true << "会员等级: 3";
    QTest::newRow("balance 10, level 2, off") << true << 10.0f << 2 << Switch::Off << false << "手动在客户端关闭";
    QTest::newRow("balance 10, level 2, no toolbox.ini") << true << 10.0f << 2 << Switch::Absent << false << "手动在客户端关闭";
    QTest::newRow("balance 0, level 0, on") << true << 0.0f << 0 << Switch::On << false << "given";
}

void tst_PluginAnswers::queryUserLevel()
{
    QFETCH(bool, loggedIn);
    QFETCH(float, balance);
    QFETCH(int, vipLevel);
    QFETCH(Switch, toolBox);
    QFETCH(bool, show);
    QFETCH(QString, reason);

    // A fresh temporary folder per row keeps each row's toolbox.ini apart.
    QTemporaryDir programDir;
    setSession(loggedIn, balance, vipLevel);
    setSwitch(programDir.path(), toolBox);

    const PluginAnswers answers(*Session::instance(), programDir.path());
    // Preset to "given" so a row can tell whether the answer wrote a reason or left it alone.
    QString given = QStringLiteral("given");
    QCOMPARE(answers.queryUserLevel(given), show);
    QCOMPARE(given, reason);
}

void tst_PluginAnswers::queryLoggedIn_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("userId");

    QTest::newRow("logged in") << true << true << 4711;
    QTest::newRow("nobody logged in") << false << false << -1;
}

void tst_PluginAnswers::queryLoggedIn()
{
    QFETCH(bool, loggedIn);
    QFETCH(bool, answer);
    QFETCH(int, userId);

    setSession(loggedIn, 10.0f, 1);
    const PluginAnswers answers(*Session::instance(), QDir::tempPath());
    // Preset to a value no row expects, so each row proves queryLoggedIn writes the id: the
    // account's 4711, or -1 with nobody logged in.
    int id = 12345;
    QCOMPARE(answers.queryLoggedIn(id), answer);
    QCOMPARE(id, userId);
}

// Nothing is cached between questions: a switch flipped on the tool-box page and a top-up
// change the very next answer.
void tst_PluginAnswers::answersFollowChanges()
{
    QTemporaryDir programDir;
    // Built before the session and switch are set, so its answers can only come from reading them
    // at call time.
    const PluginAnswers answers(*Session::instance(), programDir.path());
    setSession(true, 120.0f, 0);
    setSwitch(programDir.path(), Switch::Off);
    QString reason;
    QVERIFY(!answers.queryUserLevel(reason));

    setSwitch(programDir.path(), Switch::On);
    QVERIFY(answers.queryUserLevel(reason));
    QCOMPARE(reason, QStringLiteral("余额大于50"));

    // Balance 20 is not above 50, so the level reason with 4 replaces the balance one.
    setSession(true, 20.0f, 4);
    QVERIFY(answers.queryUserLevel(reason));
    QCOMPARE(reason, QStringLiteral("会员等级: 4"));
}

void tst_PluginAnswers::rpcConfigJs_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("after");

    // A null before means no old file is written first.
    QTest::newRow("new file") << QByteArray() << 1 << QByteArray("function getRPCPort() {return 1;};");
    QTest::newRow("highest port") << QByteArray() << 65535 << QByteArray("function getRPCPort() {return 65535;};");
    // The old file is longer than the new script, so the exact match shows it is replaced whole
    // rather than overwritten in part.
    QTest::newRow("longer old file replaced whole")
        << QByteArray("function getRPCPort() {return 40000;};\n// left from an older skin\n") << 8080
        << QByteArray("function getRPCPort() {return 8080;};");
}

void tst_PluginAnswers::rpcConfigJs()
{
    QFETCH(QByteArray, before);
    QFETCH(int, port);
    QFETCH(QByteArray, after);

    QTemporaryDir programDir;
    // Creates Skin/js, the folder the script file goes into.
    QVERIFY(QDir(programDir.path()).mkpath(QStringLiteral("Skin/js")));
    const QString path = programDir.filePath(QStringLiteral("Skin/js/rpcConfig.js"));
    QCOMPARE(PluginAnswers::rpcConfigPath(programDir.path()), path);
    if (!before.isNull()) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(before);
    }
    QVERIFY(PluginAnswers::writeRpcConfigJs(programDir.path(), quint16(port)));
    QCOMPARE(readAll(path), after);
}

void tst_PluginAnswers::rpcConfigJsWithoutFolder()
{
    QTemporaryDir programDir;
    // Without Skin/js the write fails, and it creates no folder either.
    QVERIFY(!PluginAnswers::writeRpcConfigJs(programDir.path(), 4000));
    QVERIFY(!QDir(programDir.filePath(QStringLiteral("Skin"))).exists());
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, as no widget is used.
QTEST_GUILESS_MAIN(tst_PluginAnswers)
#include "tst_PluginAnswers.moc"
