/*
 * Tests how ConnectionTable picks which open connection closes to make room for a newcomer, or
 * refuses the newcomer instead, what it logs each time, how it holds back a crowd of log lines,
 * and how nothingUnread sees bytes still in the kernel. The Table helper owns the table, gives it
 * a clock the test sets by hand, collects each log line and keeps one ConnectionPlace per lettered
 * connection. add replays a script so each join, byte and naming happens at its scripted time. A
 * test then sets the newcomer's time and calls makeRoom.
 */
#include "ConnectionTable.h"
#include "TestWaits.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <map>
#include <memory>

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace {

using testwaits::kHangCapMs;

// A table on a clock the test turns by hand, with connections named by letters.
class Table
{
public:
    explicit Table(int places)
    {
        // The table reads m_now through the clock lambda on every call, so setNow and the steps in
        // add move time without real waiting; both lambdas capture this, so the Table must outlive
        // calls into its table.
        m_table = ConnectionTable::create(QStringLiteral("Test"), [this](const QString &line) { lines << line; },
                                          [this] { return m_now; });
        ConnectionTableLimits limits;
        limits.places = places;
        m_table->setLimits(limits);
    }

    // "a@1000": a is accepted at 1000 ms; "a@0~1500": it sends a byte at 1500; "a@0?": its owner
    // is not named; "a@0?=700": it is named at 700; "a@0!": something is in flight on it. Steps
    // run in the order of their times.
    void add(const QString &script)
    {
        // Groups: 1 the letter, 2 the accept time, 3 the time of a byte, 4 the "?" mark with 5 its
        // optional naming time, 6 the in-flight "!"; e.g. "b@0~900?!" joins b unnamed and in
        // flight at 0 and hears from it at 900.
        static const QRegularExpression pattern(QStringLiteral("^(\\w)@(\\d+)(?:~(\\d+))?(\\?(?:=(\\d+))?)?(!)?$"));
        // A multimap keyed by time keeps equal times in written order, so in "a@0 b@0 c@0" a joins
        // first, which decides ties between equally idle connections.
        std::multimap<qint64, std::function<void()>> steps;
        for (const QString &one : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch m = pattern.match(one);
            QVERIFY2(m.hasMatch(), qPrintable(one));
            const QString name = m.captured(1);
            const bool inFlight = m.capturedLength(6) > 0;
            const auto owner = m.capturedLength(4) > 0 ? ConnectionPlace::Owner::NotNamed : ConnectionPlace::Owner::Named;
            steps.emplace(m.captured(2).toLongLong(), [this, name, inFlight, owner] { join(name, inFlight, owner); });
            if (m.capturedLength(3) > 0)
                steps.emplace(m.captured(3).toLongLong(), [this, name] { m_places.at(name)->heard(); });
            if (m.capturedLength(5) > 0)
                steps.emplace(m.captured(5).toLongLong(), [this, name] { m_places.at(name)->ownerNamed(); });
        }
        for (const auto &step : steps) {
            // The clock is set before each step so the table stamps the join, byte or naming with
            // the scripted time.
            m_now = step.first;
            step.second();
        }
    }

    void join(const QString &name, bool inFlight = false,
              ConnectionPlace::Owner owner = ConnectionPlace::Owner::Named)
    {
        auto place = std::make_unique<ConnectionPlace>();
        // The unread check reports nothing unread unless the connection was scripted in flight,
        // and closing goes back through close so tests see which connection the table chose.
        place->take(m_table, name, [inFlight] { return !inFlight; }, [this, name] { close(name); }, owner);
        // Assigning to an existing name replaces, and so destroys, the earlier place.
        m_places[name] = std::move(place);
    }

    // What closing a connection does by default: its owner lets the place go.
    void close(const QString &name)
    {
        closed << name;
        // Without onClose the place is erased, so it is destroyed while the table's close call is
        // still running.
        if (onClose)
            onClose(name);
        else
            m_places.erase(name);
    }

    ConnectionTable &table() { return *m_table; }
    std::shared_ptr<ConnectionTable> &shared() { return m_table; }
    void setNow(qint64 now) { m_now = now; }

    // Each line the table logged, in order.
    QStringList lines;
    // Names passed to close, in the order the table closed them.
    QStringList closed;
    std::function<void(const QString &)> onClose;

private:
    qint64 m_now = 0;
    std::shared_ptr<ConnectionTable> m_table;
    // Each place is owned here, keyed by its letter.
    std::map<QString, std::unique_ptr<ConnectionPlace>> m_places;
};

} // namespace

// Each slot builds its own table, so no state passes between tests.
class TestConnectionTable final : public QObject
{
    Q_OBJECT

private slots:
    void newcomer_data()
    {
        QTest::addColumn<int>("places");
        QTest::addColumn<QString>("connections");
        QTest::addColumn<qint64>("at");       // when the newcomer comes
        QTest::addColumn<QString>("closed");  // the connection that makes way; "-" the newcomer is refused
        QTest::addColumn<int>("idle");        // connections idle just before

        // Two of three places are used, so nothing closes and nothing is logged; both count as
        // idle at 60000 ms.
        QTest::newRow("a place is free") << 3 << "a@0 b@0" << qint64(60000) << "" << 2;
        // At 5000 a was last heard at 300, b at 0 and c at 100, so b has been idle longest.
        QTest::newRow("the idle longest makes way") << 3 << "a@0~300 b@0 c@0~100" << qint64(5000) << "b" << 3;
        // b is in flight and not idle; of a (4700 ms) and c (4900 ms), c is idle longer.
        QTest::newRow("in flight keeps its place") << 3 << "a@0~300 b@0! c@0~100" << qint64(5000) << "c" << 2;
        QTest::newRow("all in flight") << 2 << "a@0! b@0!" << qint64(600000) << "-" << 0;
        // At 2999 a, accepted at 1000, is idle 1999 ms and b 1799, both short of 2000.
        QTest::newRow("a silent newcomer has 2000 ms to send") << 2 << "a@1000 b@1200" << qint64(2999) << "-" << 0;
        // At 3000 a has been silent exactly 2000 ms, which is enough.
        QTest::newRow("then it is idle") << 2 << "a@1000 b@1200" << qint64(3000) << "a" << 1;
        QTest::newRow("heard from within 2000 ms") << 2 << "a@0~1001 b@0~2500" << qint64(3000) << "-" << 0;
        // All three were last active at 0, so the tie goes to the one that joined first.
        QTest::newRow("of equals, the first to come") << 3 << "a@0 b@0 c@0" << qint64(2000) << "a" << 3;
        // The newcomer is the owner's: a connection whose owner is not named makes way first.
        QTest::newRow("not named makes way, whatever is in flight") << 2 << "a@0 b@0?!" << qint64(5000) << "b" << 1;
        // a is in flight and b came 1 ms ago, so none is idle, yet unnamed b still makes way.
        QTest::newRow("not named, even just come") << 2 << "a@0! b@4999?" << qint64(5000) << "b" << 0;
        // b (heard at 900) and c (heard at 400) are unnamed; c was heard from earlier, so it goes
        // even though b is in flight.
        QTest::newRow("of those not named, the one heard from least lately")
            << 3 << "a@0! b@0~900?! c@0~400?" << qint64(1000) << "c" << 0;
        // b was named at 700, so both are named and in flight and the newcomer is refused.
        QTest::newRow("named since") << 2 << "a@0! b@0?=700!" << qint64(5000) << "-" << 0;
    }

    void newcomer()
    {
        QFETCH(int, places);
        QFETCH(QString, connections);
        QFETCH(qint64, at);
        QFETCH(QString, closed);
        QFETCH(int, idle);

        Table t(places);
        t.add(connections);
        t.setNow(at);
        const int before = t.table().size();
        QCOMPARE(t.table().idle(), idle);
        // Full whenever a connection must go or the newcomer is refused; only the free-place row
        // is not full.
        QCOMPARE(t.table().full(), closed != QLatin1String(""));
        // makeRoom only clears a place and does not add n, which is why a closing leaves places -
        // 1.
        const bool admitted = t.table().makeRoom(QStringLiteral("n"));
        QCOMPARE(admitted, closed != QLatin1String("-"));
        if (!admitted) {
            QVERIFY(t.closed.isEmpty());
            QCOMPARE(t.table().size(), before);
            QCOMPARE(t.lines, QStringList{QStringLiteral("Test refused a connection from n: %1 connections are open "
                                                         "and none has been idle for 2000 ms").arg(places)});
        } else if (closed.isEmpty()) {
            QVERIFY(t.closed.isEmpty());
            QVERIFY(t.lines.isEmpty());
        } else {
            QCOMPARE(t.closed, QStringList{closed});
            QCOMPARE(t.table().size(), places - 1);
            QCOMPARE(t.lines.size(), 1);
            // The "named since" row also contains "?", but it is refused and never reaches this
            // branch.
            if (connections.contains(QLatin1Char('?'))) {
                QCOMPARE(t.lines.first(), QStringLiteral("Test closed the connection from %1, whose owner is not known, "
                                                         "to make way for one of the owner's: %2 connections are open")
                                              .arg(closed)
                                              .arg(places));
            } else {
                // The idle time in the line differs per row, so only its two ends are checked.
                QVERIFY2(t.lines.first().startsWith(QStringLiteral("Test closed the connection from %1, idle for ")
                                                        .arg(closed)),
                         qPrintable(t.lines.first()));
                QVERIFY2(t.lines.first().endsWith(QStringLiteral(" ms, to make way for a new one: %1 connections are "
                                                                 "open")
                                                      .arg(places)),
                         qPrintable(t.lines.first()));
            }
        }
    }

    // Whatever closing does to the connection, the newcomer gets its place, once.
    void closingThatLeavesNoTrace_data()
    {
        QTest::addColumn<QString>("onClose");
        QTest::newRow("the connection stays open") << "nothing";
        QTest::newRow("its owner goes, and every other owner of the table") << "table";
    }

    void closingThatLeavesNoTrace()
    {
        QFETCH(QString, onClose);

        Table t(1);
        std::weak_ptr<ConnectionTable> weak = t.shared();
        auto lone = std::make_unique<ConnectionPlace>();
        // In the "table" row the callback destroys the place being closed and drops the test's
        // last strong reference to the table, both from inside makeRoom.
        lone->take(t.shared(), QStringLiteral("a"), [] { return true; }, [&] {
            if (onClose == QLatin1String("table")) {
                lone.reset();
                t.shared().reset();
            }
        });
        t.setNow(2000);
        // The temporary from lock keeps the table alive until makeRoom returns.
        QVERIFY(weak.lock()->makeRoom(QStringLiteral("n")));
        // Once that temporary is gone, only the "table" row leaves the table expired.
        QVERIFY(weak.expired() == (onClose == QLatin1String("table")));
        if (const std::shared_ptr<ConnectionTable> table = weak.lock()) {
            // lone still owns the place here, yet the table no longer counts it.
            QCOMPARE(table->size(), 0);
            // The place left out stays out when its owner lets it go.
            lone.reset();
            QCOMPARE(table->size(), 0);
        }
    }

    // A crowd of newcomers leaves two lines, then one that says how many more there were, once a
    // line may pass again.
    void crowdLeavesAFewLines_data()
    {
        QTest::addColumn<bool>("inFlight"); // the one connection: newcomers are refused, or take its place
        QTest::addColumn<QString>("held");
        QTest::newRow("refused") << true << "498 more refused connections";
        QTest::newRow("made way") << false << "498 more connections closed to make way";
    }

    void crowdLeavesAFewLines()
    {
        QFETCH(bool, inFlight);
        QFETCH(QString, held);

        QStringList lines;
        ConnectionLogRule rule;
        rule.intervalMs = 300;
        const std::shared_ptr<ConnectionTable> table =
            ConnectionTable::create(QStringLiteral("Test"), [&lines](const QString &line) { lines << line; }, {}, rule);
        ConnectionTableLimits limits;
        limits.places = 1;
        // With an idle limit of 0, the lone connection can always make way unless it is in flight.
        limits.idleMs = 0;
        table->setLimits(limits);
        ConnectionPlace place;
        place.take(table, QStringLiteral("a"), [inFlight] { return !inFlight; }, [&] { place.leave(); });
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 500; ++i) {
            if (table->makeRoom(QStringLiteral("n")))
                place.take(table, QStringLiteral("a"), [inFlight] { return !inFlight; }, [&] { place.leave(); });
        }
        // Of 500 events the first two are logged at once; the other 498 are counted.
        QCOMPARE(lines.size(), 2);
        // The summary comes through the event loop that qWaitFor runs, no sooner than the 300 ms
        // interval.
        QVERIFY(QTest::qWaitFor([&] { return lines.size() == 3; }, kHangCapMs));
        QVERIFY2(clock.elapsed() >= testwaits::earliest(300), qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(lines.last(), QStringLiteral("Test did not log ") + held);
    }

    // New rules start the log anew: what was held back is said at once, and the next line passes.
    void newLimitsStartTheLogAnew()
    {
        Table t(1);
        t.join(QStringLiteral("a"), true);
        for (int i = 0; i < 5; ++i)
            t.table().makeRoom(QStringLiteral("n"));
        QCOMPARE(t.lines.size(), 2);
        // Setting the same limits again flushes the held count at once and clears the throttle.
        t.table().setLimits(t.table().limits());
        QCOMPARE(t.lines.size(), 3);
        QCOMPARE(t.lines.last(), QStringLiteral("Test did not log 3 more refused connections"));
        // Passes at once even though a line was just logged, because the log was started anew.
        t.table().refuse(QStringLiteral("m"), QStringLiteral("it belongs to another user"));
        QCOMPARE(t.lines.last(), QStringLiteral("Test refused a connection from m: it belongs to another user"));
    }

    // Bytes the peer sent count as unread while they wait in the kernel or in the socket's buffer.
    void socketWithNothingUnread()
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        QVERIFY(listener.waitForNewConnection(kHangCapMs));
        QTcpSocket *accepted = listener.nextPendingConnection();
        QVERIFY(peer.waitForConnected(kHangCapMs));
        QVERIFY(ConnectionTable::nothingUnread(*accepted));

        // 19 bytes: a ten-character prefix and a nine-character body.
        peer.write("0000000009{\"cmd\":1}");
        QVERIFY(peer.waitForBytesWritten(kHangCapMs));
        // Once the kernel has them on the accepted end, and before its socket has read them.
        QDeadlineTimer cap(kHangCapMs);
        // Starts at 1 so a failing ioctl leaves a non-zero count and the compare below fails.
        int unacknowledged = 1;
        // SIOCOUTQ on the peer reports bytes its kernel still holds unacknowledged; zero means the
        // accepted end's kernel has them all. The deadline keeps a stuck count from hanging the
        // test.
        while (::ioctl(int(peer.socketDescriptor()), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0 &&
               !cap.hasExpired())
            QThread::yieldCurrentThread();
        QCOMPARE(unacknowledged, 0);
        // No event loop has run, so the accepted socket's own buffer is still empty.
        QCOMPARE(accepted->bytesAvailable(), qint64(0));
        // The bytes are only in the kernel, and nothingUnread already counts them.
        QVERIFY(!ConnectionTable::nothingUnread(*accepted));
        QVERIFY(QTest::qWaitFor([&] { return accepted->bytesAvailable() == 19; }, kHangCapMs));
        // Bytes in the socket's buffer count as unread just as kernel bytes did.
        QVERIFY(!ConnectionTable::nothingUnread(*accepted));
        accepted->readAll();
        QVERIFY(ConnectionTable::nothingUnread(*accepted));
    }
};

// Builds main around a QCoreApplication, whose event loop the qWaitFor calls run.
QTEST_GUILESS_MAIN(TestConnectionTable)
#include "tst_connectiontable.moc"
