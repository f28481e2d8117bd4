#include "LogThrottle.h"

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
};

QTEST_GUILESS_MAIN(TestLogThrottle)
#include "tst_logthrottle.moc"
