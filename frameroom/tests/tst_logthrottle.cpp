#include "LogThrottle.h"
#include "TestWaits.h"
#include "ThrottledLog.h"

#include <QtTest>

// The throttle on a clock the test turns by hand.
class TestLogThrottle final : public QObject
{
    Q_OBJECT

private slots:
    void lines_data()
    {
        QTest::addColumn<QList<qint64>>("times");   // when each line comes, in ms
        QTest::addColumn<QString>("passed");        // 'y' written, '.' held back
        QTest::addColumn<qint64>("heldBack");

        // Burst 3, one line per 100 ms after it.
        QTest::newRow("burst passes") << QList<qint64>{0, 0, 0} << "yyy" << qint64(0);
        QTest::newRow("beyond the burst") << QList<qint64>{0, 0, 0, 0, 0} << "yyy.." << qint64(2);
        QTest::newRow("one per interval") << QList<qint64>{0, 0, 0, 50, 100, 150, 199, 200} << "yyy.y..y"
                                          << qint64(3);
        QTest::newRow("quiet spell refills the burst, no more")
            << QList<qint64>{0, 0, 0, 10000, 10000, 10000, 10000} << "yyyyyy." << qint64(1);
        QTest::newRow("spread out, all pass") << QList<qint64>{0, 100, 200, 300, 400, 500} << "yyyyyy" << qint64(0);
    }

    void lines()
    {
        QFETCH(QList<qint64>, times);
        QFETCH(QString, passed);
        QFETCH(qint64, heldBack);

        qint64 now = 0;
        LogThrottle throttle(3, 100, [&now] { return now; });
        QString got;
        for (qint64 t : times) {
            now = t;
            got += throttle.allow() ? QLatin1Char('y') : QLatin1Char('.');
        }
        QCOMPARE(got, passed);
        QCOMPARE(throttle.takeHeldBack(), heldBack);
        QCOMPARE(throttle.takeHeldBack(), qint64(0));
    }

    // How long until the next line may pass, for a caller that says later what was held back.
    void untilNext()
    {
        qint64 now = 0;
        LogThrottle throttle(2, 100, [&now] { return now; });
        QCOMPARE(throttle.msUntilNext(), qint64(0));
        QVERIFY(throttle.allow() && throttle.allow());
        QCOMPARE(throttle.msUntilNext(), qint64(100));
        now = 30;
        QCOMPARE(throttle.msUntilNext(), qint64(70));
        now = 100;
        QCOMPARE(throttle.msUntilNext(), qint64(0));
        QVERIFY(throttle.allow());
        QCOMPARE(throttle.msUntilNext(), qint64(100));
        QCOMPARE(throttle.takeHeldBack(), qint64(0));
    }

    // What the log writes, burst 2 and one line per 100 ms after it: the lines that pass, named by
    // their number, and what was held back, once a second at most: before the next line that
    // passes or, with none to come, once one may pass.
    void heldBackIsSaid_data()
    {
        QTest::addColumn<QStringList>("steps"); // "T line", "T quiet" (wait at T), "restart"
        QTest::addColumn<QStringList>("written");
        QTest::newRow("said before the next line")
            << QStringList{"0 line", "0 line", "0 line", "0 line", "100 line"}
            << QStringList{"1", "2", "held back 2", "5"};
        QTest::newRow("said once a line may pass, with none to come")
            << QStringList{"0 line", "0 line", "0 line", "0 line", "100 quiet"} << QStringList{"1", "2", "held back 2"};
        QTest::newRow("saying it takes a line's turn")
            << QStringList{"0 line", "0 line", "0 line", "100 quiet", "100 line", "150 line", "1100 quiet"}
            << QStringList{"1", "2", "held back 1", "held back 2"};
        QTest::newRow("said once a second at most")
            << QStringList{"0 line", "0 line", "0 line", "100 line", "100 line", "200 line", "200 line", "1099 line",
                           "1100 quiet"}
            << QStringList{"1", "2", "held back 1", "4", "6", "8", "held back 2"};
        QTest::newRow("a restart says it at once and brings the whole burst")
            << QStringList{"0 line", "0 line", "0 line", "restart", "0 line", "0 line", "0 line", "100 quiet"}
            << QStringList{"1", "2", "held back 1", "4", "5", "held back 1"};
    }

    void heldBackIsSaid()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, written);

        qint64 now = 0;
        QStringList lines;
        ThrottledLog log(
            2, 100, [&lines](const QString &line) { lines << line; },
            [](qint64 heldBack) { return QStringLiteral("held back %1").arg(heldBack); }, [&now] { return now; });
        int number = 0;
        for (const QString &step : qAsConst(steps)) {
            const QStringList parts = step.split(QLatin1Char(' '));
            if (parts.first() == QLatin1String("restart")) {
                log.restart(2, 100);
                continue;
            }
            now = parts.first().toLongLong();
            if (parts.last() == QLatin1String("line")) {
                ++number;
                if (log.allow())
                    lines << QString::number(number);
            } else {
                const int before = lines.size();
                QVERIFY2(QTest::qWaitFor([&] { return lines.size() > before; }, testwaits::kHangCapMs), qPrintable(step));
            }
        }
        QCOMPARE(lines, written);
    }
};

QTEST_GUILESS_MAIN(TestLogThrottle)
#include "tst_logthrottle.moc"
