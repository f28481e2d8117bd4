// The finished list's search windows and matches, and the texts a row derives from a record.
#include "FinishedTaskFilter.h"
#include "FinishedTaskFormat.h"

#include <QTest>

#include <ctime>

namespace {

// Only name, creation time in milliseconds and type are set; every other field keeps taskMessage's
// defaults.
taskMessage named(const std::string& name, qint64 createTime, int type = VRayRender)
{
    taskMessage t;
    t.taskName = name;
    t.createTime = createTime;
    t.taskType = type;
    return t;
}

// Converts local wall-clock time, so it follows the zone set in initTestCase: 2026-03-05 00:00
// there is 2026-03-04 16:00 UTC.
qint64 at(const QDate& day, const QTime& time)
{
    return QDateTime(day, time, Qt::LocalTime).toMSecsSinceEpoch();
}

// Keeps list order, so comparing against these names checks order as well as membership.
QStringList names(const QVector<taskMessage>& tasks)
{
    QStringList out;
    for (const taskMessage& t : tasks)
        out << QString::fromStdString(t.taskName);
    return out;
}

} // namespace

class tst_FinishedTaskFilter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A zone eight hours ahead of UTC, where a day's first hours lie on the previous UTC date.
        qputenv("TZ", "Asia/Shanghai");
        // tzset makes the C runtime reread TZ; it has to run before any test builds a local time.
        tzset();
    }

    void dateEntries()
    {
        // A fixed "now" keeps the entries independent of the real date.
        const FinishedTaskFilter filter(QDateTime(QDate(2026, 3, 5), QTime(10, 0), Qt::LocalTime));
        // Eight entries: index 0 for all dates, then 1 to 7 for six days ago through today, each
        // indented four spaces. From 03-05 index 1 is 02-27, since February 2026 has 28 days.
        QCOMPARE(filter.dateEntries(),
                 QStringList({"    所有日期", "    02月27日", "    02月28日", "    03月01日", "    03月02日",
                              "    03月03日", "    03月04日", "    03月05日"}));
    }

    void dayWindows_data()
    {
        QTest::addColumn<QTime>("now");
        QTest::addColumn<int>("dateIndex");
        QTest::addColumn<int>("dayOffset"); // of the task, from today
        QTest::addColumn<QTime>("time");
        QTest::addColumn<bool>("inside");

        // A day window includes its own midnight and ends before the next: today's 00:00:00.000
        // and 23:59:59.999 fall in index 7, tomorrow's 00:00 does not.
        QTest::newRow("today's midnight opens today") << QTime(12, 0) << 7 << 0 << QTime(0, 0) << true;
        QTest::newRow("last millisecond of today") << QTime(12, 0) << 7 << 0 << QTime(23, 59, 59, 999) << true;
        QTest::newRow("tomorrow's midnight is not today") << QTime(12, 0) << 7 << 1 << QTime(0, 0) << false;
        QTest::newRow("yesterday evening is not today") << QTime(12, 0) << 7 << -1 << QTime(23, 0) << false;
        // At 03:00 in UTC+8 the local day began at 16:00 UTC the day before, so these rows fail if
        // a window is built from the UTC date.
        QTest::newRow("early hours: today lists today") << QTime(3, 0) << 7 << 0 << QTime(2, 0) << true;
        QTest::newRow("early hours: today leaves yesterday out") << QTime(3, 0) << 7 << -1 << QTime(12, 0) << false;
        QTest::newRow("first entry is six days ago") << QTime(12, 0) << 1 << -6 << QTime(0, 0) << true;
        // All dates reaches one day further back than the listed entries: midnight seven days ago
        // is in, eight days ago at 23:59 is out, and tomorrow's midnight is out too.
        QTest::newRow("all dates starts a week ago") << QTime(12, 0) << 0 << -7 << QTime(0, 0) << true;
        QTest::newRow("all dates leaves eight days ago out") << QTime(12, 0) << 0 << -8 << QTime(23, 59) << false;
        QTest::newRow("all dates ends with today") << QTime(12, 0) << 0 << 1 << QTime(0, 0) << false;
    }

    void dayWindows()
    {
        QFETCH(QTime, now);
        QFETCH(int, dateIndex);
        QFETCH(int, dayOffset);
        QFETCH(QTime, time);
        QFETCH(bool, inside);
        const QDate today(2026, 3, 5);
        const FinishedTaskFilter filter(QDateTime(today, now, Qt::LocalTime));
        const qint64 created = at(today.addDays(dayOffset), time);
        // window and apply must agree, so a task is kept by apply exactly when its time lies in
        // the window.
        QCOMPARE(filter.window(dateIndex).contains(created), inside);
        QCOMPARE(filter.apply({named("s.max", created)}, dateIndex, QString(), 0).size(), inside ? 1 : 0);
    }

    void matches_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("expected");

        // Type 0 means any type. Ancient.max, thirty days old, lies outside the all-dates window
        // and never appears. Results keep the input order.
        QTest::newRow("everything") << QString() << 0 << QStringList({"Hall.max", "hall2.max", "客厅.max", "Old.max"});
        // The keyword is a case-sensitive substring: "hall" matches hall2.max but not Hall.max.
        QTest::newRow("keyword is case-sensitive") << "hall" << 0 << QStringList({"hall2.max"});
        QTest::newRow("keyword in Chinese") << "客厅" << 0 << QStringList({"客厅.max"});
        // Keyword and type must both match: ".max" is in every name, but only hall2.max is
        // CoronaRender.
        QTest::newRow("type with keyword") << ".max" << int(CoronaRender) << QStringList({"hall2.max"});
        QTest::newRow("type without keyword") << QString() << int(ModelConversion) << QStringList({"客厅.max"});
        QTest::newRow("no match") << "garage" << 0 << QStringList();
    }

    void matches()
    {
        QFETCH(QString, keyword);
        QFETCH(int, type);
        QFETCH(QStringList, expected);
        const QDate today(2026, 3, 5);
        const FinishedTaskFilter filter(QDateTime(today, QTime(9, 0), Qt::LocalTime));
        const QVector<taskMessage> tasks{named("Hall.max", at(today, QTime(8, 0)), VRayRender),
                                         named("hall2.max", at(today.addDays(-1), QTime(8, 0)), CoronaRender),
                                         named("客厅.max", at(today.addDays(-3), QTime(8, 0)), ModelConversion),
                                         named("Old.max", at(today.addDays(-7), QTime(8, 0)), VRayRender),
                                         named("Ancient.max", at(today.addDays(-30), QTime(8, 0)), VRayRender)};
        QCOMPARE(names(filter.apply(tasks, 0, keyword, type)), expected);
    }

    void pageCount_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("pages");
        // Ten tasks a page, rounded up: 11 gives 2 and 25 gives 3. No tasks give zero pages, not
        // one.
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("ten") << 10 << 1;
        QTest::newRow("eleven") << 11 << 2;
        QTest::newRow("twenty-five") << 25 << 3;
        QTest::newRow("a hundred and fifty") << 150 << 15;
    }

    void pageCount()
    {
        QFETCH(int, count);
        QFETCH(int, pages);
        QCOMPARE(FinishedTaskFilter::pageCount(count), pages);
    }

    void duration_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        // Zero or negative gives empty text. Otherwise hours, minutes and seconds each appear only
        // when non-zero, and hours never fold into days: 7260 is 2h 1m 0s and drops the seconds;
        // 90061 is 25h 1m 1s.
        QTest::newRow("zero") << 0 << QString();
        QTest::newRow("negative") << -5 << QString();
        QTest::newRow("59") << 59 << "59秒";
        QTest::newRow("60") << 60 << "1分";
        QTest::newRow("3600") << 3600 << "1小时";
        QTest::newRow("3661") << 3661 << "1小时1分1秒";
        QTest::newRow("7260") << 7260 << "2小时1分";
        QTest::newRow("over a day") << 90061 << "25小时1分1秒";
    }

    void duration()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(FinishedTaskFormat::duration(seconds), text);
    }

    void numbers()
    {
        // fileSize divides by 1024 × 1024 and keeps two decimals: 1572864 / 1048576 = 1.50.
        // sixDigits keeps six significant digits and switches to exponent form for 1234567.
        // threads multiplies count by factor, 8 × 1.5 = 12 and 3 × 0.5 = 1.5, with no trailing
        // zeros.
        QCOMPARE(FinishedTaskFormat::fileSize(1572864), QString("1.50 MB"));
        QCOMPARE(FinishedTaskFormat::fileSize(0), QString("0.00 MB"));
        QCOMPARE(FinishedTaskFormat::sixDigits(0.5), QString("0.5"));
        QCOMPARE(FinishedTaskFormat::sixDigits(1234567.0), QString("1.23457e+06"));
        QCOMPARE(FinishedTaskFormat::threads(12, 1.0f), QString("12线程"));
        QCOMPARE(FinishedTaskFormat::threads(8, 1.5f), QString("12线程"));
        QCOMPARE(FinishedTaskFormat::threads(3, 0.5f), QString("1.5线程"));
        QCOMPARE(FinishedTaskFormat::money(8.5f), QString("8.50"));
        // The extra 999 ms must be dropped rather than rounded up, since the text still reads
        // 07:08:09.
        const qint64 created = at(QDate(2026, 3, 5), QTime(7, 8, 9)) + 999;
        QCOMPARE(FinishedTaskFormat::date(created), QString("2026-03-05 07:08:09"));
    }

    void states_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint>("color");
        // 22, 23 and 24 each have their own text and colour; the higher states in these rows give
        // 未知 and colour 0.
        QTest::newRow("done") << 22 << "完成" << 0x3E8EF7u;
        QTest::newRow("failed") << 23 << "失败" << 0xFF4C52u;
        QTest::newRow("cancelled") << 24 << "取消" << 0x0BB2D4u;
        QTest::newRow("above 25") << 26 << "未知" << 0u;
        QTest::newRow("far above") << 1000 << "未知" << 0u;
    }

    void states()
    {
        QFETCH(int, state);
        QFETCH(QString, text);
        QFETCH(uint, color);
        QCOMPARE(FinishedTaskFormat::stateText(state), text);
        QCOMPARE(uint(FinishedTaskFormat::stateColor(state)), color);
    }
};

QTEST_GUILESS_MAIN(tst_FinishedTaskFilter)
#include "tst_finishedtaskfilter.moc"
