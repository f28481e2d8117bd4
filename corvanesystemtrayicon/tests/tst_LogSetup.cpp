// The log folder keeps exactly one previous run beside the current one.

#include "LogSetup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class tst_LogSetup final : public QObject
{
    Q_OBJECT

private slots:
    void rotateFolder_data();
    void rotateFolder();
};

namespace {

void writeFile(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("line\n");
}

QStringList contents(const QString& dir)
{
    if (!QDir(dir).exists())
        return {QStringLiteral("<no folder>")};
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace

void tst_LogSetup::rotateFolder_data()
{
    QTest::addColumn<QStringList>("before"); // files under the program folder
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("logBak");

    const QStringList none{QStringLiteral("<no folder>")};
    QTest::newRow("first start") << QStringList{} << QStringList{} << none;
    QTest::newRow("second start") << QStringList{"log/run2.INFO", "log/run2.ERROR"} << QStringList{}
                                  << QStringList{"run2.ERROR", "run2.INFO"};
    QTest::newRow("older run dropped") << QStringList{"logBak/run1.INFO", "logBak/deep/run1.old", "log/run2.INFO"}
                                       << QStringList{} << QStringList{"run2.INFO"};
    QTest::newRow("empty log folder") << QStringList{"log/", "logBak/run1.INFO"} << QStringList{} << QStringList{};
}

void tst_LogSetup::rotateFolder()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, log);
    QFETCH(QStringList, logBak);

    QTemporaryDir programDir;
    for (const QString& f : before) {
        if (f.endsWith(QLatin1Char('/')))
            QVERIFY(QDir(programDir.path()).mkpath(f));
        else
            writeFile(programDir.filePath(f));
    }
    const QString logDir = programDir.filePath(QStringLiteral("log"));
    LogSetup::rotateFolder(logDir);
    QCOMPARE(contents(logDir), log);
    QCOMPARE(contents(logDir + QStringLiteral("Bak")), logBak);
}

QTEST_GUILESS_MAIN(tst_LogSetup)
#include "tst_LogSetup.moc"
