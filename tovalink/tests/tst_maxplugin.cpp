/*
 * Runs the MAXPLUGIN client as a separate process against the in-process Tovalink server and
 * checks what each side sees. initTestCase installs the login and user-level callbacks and records
 * every postMaxTask and sglRestoreWindow in m_tasks and m_restores, which each case resets before
 * calling run. run starts the client, keeps the event loop turning until it exits so this thread's
 * server can answer, then gathers its exit code, output lines and error text. sendsEveryCommand
 * checks a full exchange; failures checks the client's exit code and error message for bad
 * arguments or an unreachable server.
 */
#include "rpcparam.h"
#include "tovalink.h"
#include "TestWaits.h"

#include <QProcess>
#include <QTcpServer>
#include <QtTest>

// The plug-in stand-in against a real server; the server shares this thread, so the
// client runs as its own process while the test keeps the event loop turning.
using testwaits::kHangCapMs;

class TestMaxPlugin final : public QObject
{
    Q_OBJECT

    struct Run
    {
        // Stays -1 when the client never starts, crashes, or is killed for running past
        // kHangCapMs.
        int exitCode = -1;
        QStringList out;
        QString err;
    };

    Run run(const QStringList &args, const QString &workingDirectory = QString())
    {
        QProcess client;
        client.setWorkingDirectory(workingDirectory);
        client.start(MAXPLUGIN, args);
        Run result;
        if (!client.waitForStarted(kHangCapMs))
            return result;
        // waitForFinished would block this thread, and with it the server the client is talking
        // to; qWaitFor processes events while it polls.
        if (!QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, kHangCapMs))
            client.kill();
        result.exitCode = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
        // SkipEmptyParts drops the empty piece after the final newline, so out holds one entry per
        // printed reply.
        result.out = QString::fromUtf8(client.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        result.err = QString::fromUtf8(client.readAllStandardError());
        return result;
    }

    QList<QStringList> m_tasks;
    int m_restores = 0;

private slots:
    void initTestCase()
    {
        Tovalink *server = Tovalink::instance();
        server->setQueryLoggedInCallback([](int &userId) {
            userId = 1001;
            return true;
        });
        server->setQueryUserLevelCallback([](QString &reason) {
            reason = QStringLiteral("手动在客户端关闭");
            return false;
        });
        connect(server, &Tovalink::postMaxTask, this,
                [this](const std::string &name, const std::string &dir, const std::string &json, const std::string &) {
                    m_tasks.append({QString::fromStdString(name), QString::fromStdString(dir), QString::fromStdString(json)});
                });
        connect(server, &Tovalink::sglRestoreWindow, this, [this] { ++m_restores; });
        server->start();
        QVERIFY(server->serverPort() != 0);
    }

    // The scene's folder reaches the client in full, as the plug-in names it, whatever folder
    // each of them runs in.
    void sendsEveryCommand_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("sent"); // below the folder maxplugin runs in, when relative
        QTest::newRow("full path") << "/tmp/场景" << "/tmp/场景";
        QTest::newRow("relative") << "build/run/场景" << "build/run/场景";
        QTest::newRow("relative, upwards") << "../场景" << "../场景";
        QTest::newRow("none") << "" << "";
    }

    void sendsEveryCommand()
    {
        QFETCH(QString, folder);
        QFETCH(QString, sent);
        QTemporaryDir here;
        QVERIFY(here.isValid());
        QVERIFY(QDir(here.path()).mkdir(QStringLiteral("inner")));
        const QString from = here.filePath(QStringLiteral("inner"));
        // A relative folder is expected to arrive resolved against the client's working directory:
        // "../场景" run from "<tmp>/inner" becomes "<tmp>/场景" once cleanPath folds the "..". An
        // empty folder stays empty.
        if (!sent.isEmpty() && QDir::isRelativePath(sent))
            sent = QDir::cleanPath(from + QLatin1Char('/') + sent);
        m_tasks.clear();
        m_restores = 0;

        const QString json = QStringLiteral("{\"renderer\":\"Corona\"}");
        // Command 2 takes the scene name, folder and settings; commands 1, 3 and 100 follow it.
        // Only 1, 2 and 3 print a reply, so three lines are expected, and 100 shows up as a
        // restore instead.
        const Run r = run({"1", "2", "客厅.max", folder, json, "3", "100"}, from);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, (QStringList{"{\"is_login\":true,\"ok\":true,\"user_id\":1001}", "{\"ok\":true}",
                                     "{\"ok\":true,\"reason\":\"手动在客户端关闭\",\"show\":false}"}));
        QCOMPARE(m_tasks, (QList<QStringList>{{"客厅.max", sent, json}}));
        // The restore signal can still be pending when the client has exited, so this waits for it
        // rather than comparing at once.
        QVERIFY(QTest::qWaitFor([this] { return m_restores == 1; }, kHangCapMs));
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("published");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");

        QTest::newRow("no command") << QStringList{} << true << 2 << "no command given";
        QTest::newRow("unknown command") << QStringList{"7"} << true << 2 << "unknown command";
        QTest::newRow("short command 2") << QStringList{"2", "a.max"} << true << 2 << "command 2 takes";
        QTest::newRow("no client running") << QStringList{"1"} << false << 3 << "no client is running";
        QTest::newRow("nobody listening") << QStringList{"--port", "closed", "1"} << true << 4 << "cannot connect";
    }

    void failures()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, published);
        QFETCH(int, exitCode);
        QFETCH(QString, message);

        // Listening on port 0 and closing at once leaves a port number nothing listens on, so the
        // client's connect is refused and it exits with 4.
        QTcpServer closed;
        if (args.contains("closed")) {
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            args.replace(args.indexOf("closed"), QString::number(closed.serverPort()));
            closed.close();
        }
        // The published value is saved and republished before any check, since a failing QCOMPARE
        // returns early and would otherwise leave the settings cleared for later cases.
        const QByteArray saved = RpcParam::read();
        if (!published)
            RpcParam::clear();
        const Run r = run(args);
        RpcParam::publish(RpcParam::decodePort(saved));
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // On any failure the client prints no reply.
        QVERIFY(r.out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMaxPlugin)
#include "tst_maxplugin.moc"
