// The stand-in updater and main client in the program folder: each records its start with its
// arguments, stays up, and records its end when asked to stop.

#include "TestWaits.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class tst_StandInPrograms final : public QObject
{
    Q_OBJECT

private slots:
    void recordsStartAndEnd_data();
    void recordsStartAndEnd();
};

namespace {

using testwaits::kHangCapMs;

// Returns one object per non-empty line of the record file. A missing or unreadable file gives an
// empty list, so polling can begin before the program has written anything. A line that is not
// valid JSON gives an empty object.
QVector<QJsonObject> records(const QString& path)
{
    QVector<QJsonObject> lines;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty())
                lines << QJsonDocument::fromJson(line).object();
    return lines;
}

} // namespace

void tst_StandInPrograms::recordsStartAndEnd_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");

    QTest::newRow("updater") << "CorvaneClient.exe" << QStringList{};
    // The main client row checks that its arguments come back unchanged in "args". The updater row
    // checks that "args" is an empty array.
    QTest::newRow("main client") << "Corvane.exe" << QStringList{"--child", "--show_type=2"};
}

void tst_StandInPrograms::recordsStartAndEnd()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);

    QTemporaryDir dir;
    const QString record = dir.filePath("peers.jsonl");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CORVANE_PEER_RECORD", record);
    process.setProcessEnvironment(env);
    process.start(QDir(CORVANE_PROGRAM_DIR).filePath(program), args);
    QVERIFY2(process.waitForStarted(kHangCapMs), qPrintable(process.errorString()));

    // The start line is written only after the process is up, so the count is polled up to
    // kHangCapMs rather than read once.
    QTRY_COMPARE_WITH_TIMEOUT(records(record).size(), 1, kHangCapMs);
    const QJsonObject started = records(record).first();
    QCOMPARE(started.value("event").toString(), QStringLiteral("started"));
    QCOMPARE(started.value("program").toString(), program);
    // JSON numbers come back as doubles, so the pid is turned into qint64 before it is compared
    // with processId().
    QCOMPARE(qint64(started.value("pid").toDouble()), process.processId());
    QCOMPARE(started.value("args").toArray(), QJsonArray::fromStringList(args));

    // This wait must time out; a program that ended by itself would fail here.
    QVERIFY(!process.waitForFinished(100)); // stays up until ended
    process.terminate();
    QVERIFY(process.waitForFinished(kHangCapMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(records(record).size(), 2);
    QCOMPARE(records(record).last().value("event").toString(), QStringLiteral("ended"));
}

QTEST_GUILESS_MAIN(tst_StandInPrograms)
#include "tst_StandInPrograms.moc"
