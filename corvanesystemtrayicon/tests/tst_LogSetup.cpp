// The log folder keeps exactly one previous run beside the current one, and Qt's messages reach
// the log files at their own levels, the debug ones without reaching the terminal.

#include "LogSetup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <unistd.h>

class tst_LogSetup final : public QObject
{
    Q_OBJECT

private slots:
    void rotateFolder_data();
    void rotateFolder();
    void qtMessagesAtTheirLevels_data();
    void qtMessagesAtTheirLevels();
};

namespace {

// Creates parent folders first, so entries such as "log/run2.INFO" can be written into folders
// that do not exist yet.
void writeFile(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("line\n");
}

// Returns a marker for a missing folder so it differs from an empty one; names come sorted and
// include hidden entries.
QStringList contents(const QString& dir)
{
    if (!QDir(dir).exists())
        return {QStringLiteral("<no folder>")};
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace

void tst_LogSetup::rotateFolder_data()
{
    // An entry ending in "/" is made as an empty folder instead of a file.
    QTest::addColumn<QStringList>("before"); // files under the program folder
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("logBak");

    const QStringList none{QStringLiteral("<no folder>")};
    // After rotation the log folder exists and is empty, and no backup folder is made when there
    // was no log folder to move.
    QTest::newRow("first start") << QStringList{} << QStringList{} << none;
    QTest::newRow("second start") << QStringList{"log/run2.INFO", "log/run2.ERROR"} << QStringList{}
                                  << QStringList{"run2.ERROR", "run2.INFO"};
    // The old backup goes whole, its subfolder included, before the current log folder takes its
    // place.
    QTest::newRow("older run dropped") << QStringList{"logBak/run1.INFO", "logBak/deep/run1.old", "log/run2.INFO"}
                                       << QStringList{} << QStringList{"run2.INFO"};
    // An empty log folder still replaces the backup, which ends up empty.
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
    // The backup folder is the log folder's path with "Bak" appended.
    const QString logDir = programDir.filePath(QStringLiteral("log"));
    LogSetup::rotateFolder(logDir);
    QCOMPARE(contents(logDir), log);
    QCOMPARE(contents(logDir + QStringLiteral("Bak")), logBak);
}

void tst_LogSetup::qtMessagesAtTheirLevels_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("mark");     // the first letter of its line in the files
    QTest::addColumn<QStringList>("files"); // the severities whose files hold it
    QTest::addColumn<bool>("terminal");

    // Each message goes to its own severity's file and to every lower one's; debug lines go to the
    // INFO file but never to the terminal.
    QTest::newRow("debug") << int(QtDebugMsg) << "D" << QStringList{"INFO"} << false;
    QTest::newRow("info") << int(QtInfoMsg) << "I" << QStringList{"INFO"} << true;
    QTest::newRow("warning") << int(QtWarningMsg) << "W" << QStringList{"INFO", "WARNING"} << true;
    QTest::newRow("critical") << int(QtCriticalMsg) << "E" << QStringList{"INFO", "WARNING", "ERROR"} << true;
}

void tst_LogSetup::qtMessagesAtTheirLevels()
{
    QFETCH(int, type);
    QFETCH(QString, mark);
    QFETCH(QStringList, files);
    QFETCH(bool, terminal);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Non-ASCII characters check that lines reach the files as UTF-8; the data tag keeps each
    // row's line distinct.
    const QString text = QStringLiteral("getPreviewInfo 预览 ") + QLatin1String(QTest::currentDataTag());
    QTemporaryFile terminalCopy;
    QVERIFY(terminalCopy.open());
    {
        char name[] = "tst_LogSetup";
        char* argv[] = {name, nullptr};
        // Scoped to this block so the set-up is destroyed before the message after it.
        const LogSetup setup(1, argv, folder.path().toStdString(), LogSetup::kPrefix);
        // Standard error goes to the file while the message is written.
        const int saved = ::dup(STDERR_FILENO);
        QVERIFY(::dup2(terminalCopy.handle(), STDERR_FILENO) >= 0);
        switch (QtMsgType(type)) {
        case QtDebugMsg: qDebug().noquote() << text; break;
        case QtInfoMsg: qInfo().noquote() << text; break;
        case QtWarningMsg: qWarning().noquote() << text; break;
        default: qCritical().noquote() << text; break;
        }
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    }
    // Once the set-up is gone, Qt's messages go where they went before.
    qDebug("after the log set-up");

    for (const char* severity : {"INFO", "WARNING", "ERROR"}) {
        QByteArray all;
        // Gathers every file of this severity by the "_SEVERITY_" part of its name.
        for (const QString& f : QDir(folder.path()).entryList({QStringLiteral("*_%1_*").arg(QLatin1String(severity))}, QDir::Files)) {
            QFile file(folder.filePath(f));
            QVERIFY(file.open(QIODevice::ReadOnly));
            all += file.readAll();
        }
        QStringList lines;
        for (const QByteArray& line : all.split('\n'))
            if (line.contains(text.toUtf8()))
                lines << QString::fromUtf8(line);
        // Exactly one line for each severity expected to hold the message, none for the others.
        QCOMPARE(lines.size(), files.contains(QLatin1String(severity)) ? 1 : 0);
        if (!lines.isEmpty())
            QVERIFY2(lines.first().startsWith(mark) && lines.first().contains(QLatin1String("] ") + text), qPrintable(lines.first()));
        QVERIFY(!all.contains("after the log set-up"));
    }
    // Standard error wrote through a duplicate descriptor, so the file is rewound and read from
    // the start.
    terminalCopy.seek(0);
    QCOMPARE(terminalCopy.readAll().contains(text.toUtf8()), terminal);
}

QTEST_GUILESS_MAIN(tst_LogSetup)
#include "tst_LogSetup.moc"
