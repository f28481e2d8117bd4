// The end of the user's session reaches the program as a call on its event loop.

#include "SessionEnd.h"
#include "TestWaits.h"

#include <QtTest>

#include <csignal>

using testwaits::kHangCapMs;

class tst_SessionEnd final : public QObject
{
    Q_OBJECT

private slots:
    void signalsReachTheEventLoop_data();
    void signalsReachTheEventLoop();
    void oneWatcherPerProcess();
    void previousHandlersReturn();
    void doubleFailsOnDemand();
};

void tst_SessionEnd::signalsReachTheEventLoop_data()
{
    QTest::addColumn<int>("signalNumber");
    // Each of the three signals that end a session is raised in turn.
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void tst_SessionEnd::signalsReachTheEventLoop()
{
    QFETCH(int, signalNumber);

    SignalSessionEnd end;
    int calls = 0;
    QVERIFY(end.watch([&calls] { ++calls; }));
    QVERIFY(::raise(signalNumber) == 0);
    QCOMPARE(calls, 0); // never from inside the handler
    // QTRY_COMPARE runs the event loop while it waits, which is where the callback is delivered.
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kHangCapMs);
    // A second signal must arrive as well: the handler stays in place after its first delivery.
    QVERIFY(::raise(signalNumber) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(calls, 2, kHangCapMs);
}

void tst_SessionEnd::oneWatcherPerProcess()
{
    SignalSessionEnd first;
    QVERIFY(first.watch([] {}));
    SignalSessionEnd second;
    // While `first` is watching, the process's one slot is taken, so a second watcher is refused.
    QVERIFY(!second.watch([] {}));
}

void tst_SessionEnd::previousHandlersReturn()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved {};
    // SIGHUP is set to be ignored first, and its earlier disposition is kept in `saved` so it can
    // be put back at the end.
    QCOMPARE(sigaction(SIGHUP, &ignore, &saved), 0);
    {
        SignalSessionEnd end;
        QVERIFY(end.watch([] {}));
        struct sigaction now {};
        sigaction(SIGHUP, nullptr, &now);
        // While the watcher lives, its own handler replaces SIG_IGN.
        QVERIFY(now.sa_handler != SIG_IGN);
    }
    struct sigaction after {};
    sigaction(SIGHUP, nullptr, &after);
    // Destroying the watcher puts back the disposition it found.
    QVERIFY(after.sa_handler == SIG_IGN);
    // The slot is free again for the next watcher.
    SignalSessionEnd next;
    QVERIFY(next.watch([] {}));
    sigaction(SIGHUP, &saved, nullptr);
}

void tst_SessionEnd::doubleFailsOnDemand()
{
    SessionEndDouble end;
    int calls = 0;
    end.setFailing(true);
    // A failing double refuses to watch, and a later end() then calls nothing.
    QVERIFY(!end.watch([&calls] { ++calls; }));
    end.end();
    QCOMPARE(calls, 0);
    end.setFailing(false);
    // Once the double stops failing, watch succeeds and each end() calls the callback once.
    QVERIFY(end.watch([&calls] { ++calls; }));
    end.end();
    QCOMPARE(calls, 1);
}

QTEST_GUILESS_MAIN(tst_SessionEnd)
#include "tst_SessionEnd.moc"
