// The network reset's Linux side: the command of the user's settings, run with an argument list,
// and each way a run can end.
#include "NetworkReset.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QtTest>

using Status = NetworkReset::Result::Status;
// Registers the status enum with Qt's metatype system so it can be a column type in the
// data-driven tests below.
Q_DECLARE_METATYPE(Status)

class tst_NetworkReset final : public QObject
{
    Q_OBJECT

private slots:
    // Removes the command key after every test function and row, so a value stored by one row of
    // commandFromSettings cannot change what the next row or test reads.
    void cleanup()
    {
        QSettings(QSettings::NativeFormat, QSettings::UserScope, "Brisol", "Corvane").remove(LinuxNetworkReset::kCommandKey);
    }

    void commandFromSettings_data()
    {
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("available");

        // Both an absent key and an empty text give no command, and the reset counts as
        // unavailable.
        QTest::newRow("not set") << QVariant() << QStringList() << false;
        QTest::newRow("empty") << QVariant(QString()) << QStringList() << false;
        QTest::newRow("program and arguments") << QVariant(QStringList{"nmcli", "networking", "off"})
                                               << QStringList{"nmcli", "networking", "off"} << true;
        // One text is one program: its spaces are not a shell's.
        QTest::newRow("one text") << QVariant(QString("reset network; rm x")) << QStringList{"reset network; rm x"} << true;
    }

    void commandFromSettings()
    {
        QFETCH(QVariant, setting);
        QFETCH(QStringList, command);
        QFETCH(bool, available);
        {
            // The inner block destroys `store` before the reset reads the settings, so the value
            // written here is flushed first.
            QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Brisol", "Corvane");
            if (setting.isValid())
                store.setValue(LinuxNetworkReset::kCommandKey, setting);
        }
        const LinuxNetworkReset reset;
        QCOMPARE(reset.command(), command);
        QCOMPARE(reset.available(), available);
        // A reset without a command must report Unavailable when run, not try to start a program.
        if (!available)
            QCOMPARE(LinuxNetworkReset(reset.command()).run(1000).status, Status::Unavailable);
    }

    void runs_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<Status>("status");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("output");

        // Arguments reach the program as they are, quotes and semicolons included.
        QTest::newRow("output") << QStringList{"printf", "%s|", "a b", "c;d", "$HOME"} << Status::Exited << 0
                                << QByteArray("a b|c;d|$HOME|");
        // A nonzero exit still counts as Exited: the exit code and the program's output are
        // reported as they are.
        QTest::newRow("failing exit") << QStringList{"sh", "-c", "echo denied; exit 3"} << Status::Exited << 3
                                      << QByteArray("denied\n");
        QTest::newRow("no output") << QStringList{"true"} << Status::Exited << 0 << QByteArray();
        // The exit code of -1 here is never compared, because exitCode is checked only for Exited.
        QTest::newRow("missing program") << QStringList{"/nonexistent/reset-network"} << Status::FailedToStart << -1
                                         << QByteArray();
        // The shell sends SIGSEGV to itself, so the run ends by signal and is reported as Crashed.
        QTest::newRow("crash") << QStringList{"sh", "-c", "kill -SEGV $$"} << Status::Crashed << -1 << QByteArray();
    }

    void runs()
    {
        QFETCH(QStringList, command);
        QFETCH(Status, status);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, output);

        LinuxNetworkReset reset(command);
        QVERIFY(reset.available());
        // The ten-second time-out leaves even a slow machine time to start and finish these short
        // programs.
        const NetworkReset::Result result = reset.run(10000);
        QCOMPARE(result.status, status);
        if (status == Status::Exited)
            QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.output, output);
        // Every status other than Exited must carry an error text, and Exited must carry none.
        QCOMPARE(result.error.isEmpty(), status == Status::Exited);
    }

    void waitIsBounded()
    {
        // The time-out leaves a loaded machine time to start the program and print; the bound
        // tells it from the program's own end a minute later.
        LinuxNetworkReset reset({"sh", "-c", "echo started; exec sleep 60"});
        QElapsedTimer clock;
        clock.start();
        // A two-second time-out against a program that sleeps for a minute: the run has to stop
        // waiting on its own.
        const NetworkReset::Result result = reset.run(2000);
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(result.status, Status::TimedOut);
        // Output printed before the time-out is kept in the result.
        QCOMPARE(result.output, QByteArray("started\n"));
    }

    void currentIsReplaceable()
    {
        FakeNetworkReset fake;
        fake.failing = true;
        // While the fake is current, NetworkReset::current() hands it the call, including the
        // time-out of 42 ms.
        NetworkReset::setCurrent(&fake);
        QCOMPARE(NetworkReset::current().run(42).status, Status::FailedToStart);
        QCOMPARE(fake.runs, 1);
        QCOMPARE(fake.lastTimeoutMs, 42);
        // Passing nullptr brings back the Linux reset as current, before `fake` goes out of scope.
        NetworkReset::setCurrent(nullptr);
        QVERIFY(dynamic_cast<LinuxNetworkReset*>(&NetworkReset::current()));
    }
};

QTEST_GUILESS_MAIN(tst_NetworkReset)
#include "tst_NetworkReset.moc"
