/*
 * Tests PluginRepair and Remendo end to end against temporary install folders: registry text is
 * written to a file or put into a RegistryDouble, the repair runs, and the JSON report and the
 * copied scripts are checked. init gives every test function and data row a fresh temporary root
 * and source script, so files left by one row cannot affect the next. One test starts the
 * RemendoRepair program as a separate process to check its standard output, standard error and
 * exit code.
 */
#include "PluginRepair.h"
#include "Registry.h"
#include "Remendo.h"
#include "TestWaits.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kMaxKey = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Autodesk\\3dsMax");

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // Missing parent folders are created first, so a nested target such as a file inside the
    // script's place can be written in one call.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A marker stands in for unreadable content, so a missing file never compares equal to empty
    // expected bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A folder that looks like an installed 3ds Max.
QString makeInstall(const QString& root, const QString& name)
{
    const QString dir = root + "/" + name;
    // The executable only has to exist as a regular file for discovery; its bytes are never read.
    writeFile(dir + "/3dsmax.exe", "MZ");
    return dir;
}

QString section(const QString& key, const QString& installDir, const QString& productName)
{
    // Each section ends with a blank line; an empty installDir gives an empty Installdir value,
    // which discovery skips.
    return QStringLiteral("[%1]\nInstalldir=%2\nProductName=%3\n\n").arg(key, installDir, productName);
}

} // namespace

class tst_Remendo final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void repairsEveryListedInstall();
    void oldScriptInTheWay_data();
    void oldScriptInTheWay();
    void productNameGivesNameAndVersion_data();
    void productNameGivesNameAndVersion();
    void noInstallsGivesEmptyArray_data();
    void noInstallsGivesEmptyArray();

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_source;
};

void tst_Remendo::init()
{
    // Replacing the pointer deletes the previous root and everything in it.
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_source = m_root->filePath("source/corvane_startup.mse");
    QVERIFY(writeFile(m_source, "-- new start-up script\n"));
}

void tst_Remendo::repairsEveryListedInstall()
{
    const QString root = m_root->path();
    // The trailing slash is part of the stored text. The folder is listed under two keys with that
    // same text, so the map keeps one entry: the main key's, whose product name ends in "64-bit".
    const QString both = makeInstall(root, "max2012") + "/";
    const QString bare = makeInstall(root, "max2020");
    // Listed only as 14.0\14.0, the child skipped while scanning the 14.0 key; the main scan's
    // 14.0 key has no Installdir, so this install is never reached.
    const QString onlyUnderSkipped = makeInstall(root, "max14");
    // A folder without the executable is skipped, as is the 2022.0 key for its empty Installdir.
    const QString noExecutable = root + "/max2021";
    QVERIFY(QDir().mkpath(noExecutable));

    const QString registryPath = root + "/registry.ini";
    QVERIFY(writeFile(registryPath, (
        section(kMaxKey + "\\14.0\\2012", both, "Autodesk 3ds Max 2012")
        + section(kMaxKey + "\\14.0\\14.0", onlyUnderSkipped, "Autodesk 3ds Max 14")
        + section(kMaxKey + "\\2012.0", both, "Autodesk 3ds Max 2012 64-bit")
        + section(kMaxKey + "\\2020.0", bare, "Autodesk 3ds Max 2020")
        + section(kMaxKey + "\\2021.0", noExecutable, "Autodesk 3ds Max 2021")
        + section(kMaxKey + "\\2022.0", QString(), "Autodesk 3ds Max 2022")).toUtf8()));

    // The command-line front, as the account session runs it, with the script of the program folder.
    QProcess repair;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The environment variable outranks any configured path, so the child process reads this file.
    environment.insert(RegistryFile::kEnvironmentVariable, registryPath);
    repair.setProcessEnvironment(environment);
    repair.start(QStringLiteral(CORVANE_PROGRAM_DIR "/RemendoRepair"), QStringList());
    // The shared hang cap bounds the wait, so a hanging program fails the test instead of blocking
    // it.
    QVERIFY(repair.waitForFinished(testwaits::kHangCapMs));
    QCOMPARE(repair.exitStatus(), QProcess::NormalExit);
    QCOMPARE(repair.exitCode(), 0);
    QCOMPARE(repair.readAllStandardError(), QByteArray());

    // Entries follow install folder order, and "max2012/" sorts before "max2020"; each version is
    // the first four-digit run of the product name that won, and the program adds the trailing
    // newline.
    const QString expected = QStringLiteral(
        "[{\"install_dir\":\"%1\",\"name\":\"3ds Max 2012 64-bit\",\"result\":true,\"version\":\"2012\"},"
        "{\"install_dir\":\"%2\",\"name\":\"3ds Max 2020\",\"result\":true,\"version\":\"2020\"}]\n")
        .arg(both, bare);
    QCOMPARE(QString::fromUtf8(repair.readAllStandardOutput()), expected);

    // The program copies the script shipped in its own folder, not m_source, so the installed
    // copies are compared with the source tree's file.
    const QByteArray shipped = readFile(QStringLiteral(CORVANE_SOURCE_DIR "/remendo/Maxscript/corvane_startup.mse"));
    QVERIFY(shipped.startsWith("--"));
    // both already ends in '/', so the relative path is appended directly.
    QCOMPARE(readFile(both + "stdplugs/cvn/corvane_startup.mse"), shipped);
    QCOMPARE(readFile(bare + "/stdplugs/cvn/corvane_startup.mse"), shipped);
    // Joined with one separator: nothing lands beside the folder.
    QVERIFY(!QFileInfo::exists(bare + "stdplugs"));
    QVERIFY(!QFileInfo::exists(onlyUnderSkipped + "/stdplugs"));
    QVERIFY(!QFileInfo::exists(noExecutable + "/stdplugs"));
}

void tst_Remendo::oldScriptInTheWay_data()
{
    // inTheWay chooses what sits at the target beforehand, oldTaken creates a target.old first,
    // sourceMissing deletes the source, and oldAfter says what target.old must hold afterwards.
    QTest::addColumn<QString>("inTheWay");
    QTest::addColumn<bool>("oldTaken");
    QTest::addColumn<bool>("sourceMissing");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("oldAfter");

    QTest::newRow("nothing there") << "none" << false << false << true << "none";
    QTest::newRow("old script is deleted") << "file" << false << false << true << "none";
    // A non-empty folder in the script's place cannot be deleted but can be moved aside,
    // as a script held open by a running 3ds Max.
    QTest::newRow("undeletable script moved to .old") << "folder" << false << false << true << "folder";
    // The rename fails because target.old exists, so the folder stays in place, the copy fails,
    // and the older script is left untouched.
    QTest::newRow("undeletable script and .old taken") << "folder" << true << false << false << "taken";
    // With no source, the copy fails even though nothing is in the way.
    QTest::newRow("source script missing") << "none" << false << true << false << "none";
    // A file named stdplugs makes mkpath fail, so the copy into the missing folder fails and no
    // .old appears.
    QTest::newRow("plug-in folder cannot be made") << "stdplugs file" << false << false << false << "none";
}

void tst_Remendo::oldScriptInTheWay()
{
    QFETCH(QString, inTheWay);
    QFETCH(bool, oldTaken);
    QFETCH(bool, sourceMissing);
    QFETCH(bool, expected);
    QFETCH(QString, oldAfter);

    const QString install = makeInstall(m_root->path(), "max");
    const QString target = install + "/stdplugs/cvn/corvane_startup.mse";
    if (inTheWay == "file")
        QVERIFY(writeFile(target, "-- old script\n"));
    else if (inTheWay == "folder")
        QVERIFY(writeFile(target + "/held.txt", "open"));
    else if (inTheWay == "stdplugs file")
        QVERIFY(writeFile(install + "/stdplugs", "not a folder"));
    if (oldTaken)
        QVERIFY(writeFile(target + ".old", "-- older script\n"));
    if (sourceMissing)
        QVERIFY(QFile::remove(m_source));

    // One key in a RegistryDouble gives exactly one report entry without writing any registry
    // text.
    RegistryDouble registry;
    registry.setValue(kMaxKey + "\\2020.0", "Installdir", install);
    registry.setValue(kMaxKey + "\\2020.0", "ProductName", "Autodesk 3ds Max 2020");
    const QJsonArray report =
        QJsonDocument::fromJson(PluginRepair(registry, m_source).run().toUtf8()).array();

    QCOMPARE(report.size(), 1);
    QCOMPARE(report.at(0).toObject().value("result").toBool(), expected);
    // Content is checked only on success; after a failure the target may still be the folder that
    // was in the way.
    if (expected)
        QCOMPARE(readFile(target), QByteArray("-- new start-up script\n"));
    if (oldAfter == "none")
        QVERIFY(!QFileInfo::exists(target + ".old"));
    else if (oldAfter == "folder")
        QCOMPARE(readFile(target + ".old/held.txt"), QByteArray("open"));
    else if (oldAfter == "taken")
        QCOMPARE(readFile(target + ".old"), QByteArray("-- older script\n"));
}

void tst_Remendo::productNameGivesNameAndVersion_data()
{
    QTest::addColumn<QString>("productName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("version");

    QTest::newRow("vendor and bits") << "Autodesk 3ds Max 2012 64-bit" << "3ds Max 2012 64-bit" << "2012";
    QTest::newRow("no year") << "3ds Max Design" << "3ds Max Design" << "";
    QTest::newRow("vendor removed everywhere")
        << "Autodesk 3ds Max 2020 Autodesk Edition" << "3ds Max 2020 Edition" << "2020";
    QTest::newRow("vendor in other case kept") << "autodesk 3ds Max 2019" << "autodesk 3ds Max 2019" << "2019";
    // The version regex takes the first four digits of the longer run.
    QTest::newRow("first four digits of a longer run") << "3ds Max 123456" << "3ds Max 123456" << "1234";
    // An empty product name still yields an entry, with an empty name and version and result true.
    QTest::newRow("no product name") << "" << "" << "";
    // The text is written as UTF-8 by section's toUtf8, so non-ASCII characters must survive the
    // file reader.
    QTest::newRow("not ASCII") << "Autodesk 3ds Max 2024 简体中文" << "3ds Max 2024 简体中文" << "2024";
}

void tst_Remendo::productNameGivesNameAndVersion()
{
    QFETCH(QString, productName);
    QFETCH(QString, name);
    QFETCH(QString, version);

    const QString install = makeInstall(m_root->path(), "max");
    const QString registryPath = m_root->filePath("registry.ini");
    QVERIFY(writeFile(registryPath, section(kMaxKey + "\\2020.0", install, productName).toUtf8()));
    const RegistryFile registry(registryPath);

    const QJsonArray report =
        QJsonDocument::fromJson(PluginRepair(registry, m_source).run().toUtf8()).array();
    QCOMPARE(report.size(), 1);
    const QJsonObject entry = report.at(0).toObject();
    QCOMPARE(entry.value("name").toString(), name);
    QCOMPARE(entry.value("version").toString(), version);
    // install_dir echoes the Installdir text exactly as written, with no separator added.
    QCOMPARE(entry.value("install_dir").toString(), install);
    QCOMPARE(entry.value("result").toBool(), true);
}

void tst_Remendo::noInstallsGivesEmptyArray_data()
{
    QTest::addColumn<QByteArray>("registryText");
    QTest::addColumn<bool>("failingRegistry");

    // No file is written, so the registry at that path finds nothing to load.
    QTest::newRow("no registry file") << QByteArray() << false;
    // Keys outside the scanned parents are never visited, even with a valid Installdir.
    QTest::newRow("no 3ds Max keys") << QByteArray("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other\\1.0]\nInstalldir=/\n")
                                     << false;
    // The double holds a real install; only the failing flag hides it.
    QTest::newRow("unreadable registry") << QByteArray() << true;
}

void tst_Remendo::noInstallsGivesEmptyArray()
{
    QFETCH(QByteArray, registryText);
    QFETCH(bool, failingRegistry);

    const QString registryPath = m_root->filePath("registry.ini");
    if (!registryText.isEmpty())
        QVERIFY(writeFile(registryPath, registryText));

    if (failingRegistry) {
        RegistryDouble registry;
        registry.setValue(kMaxKey + "\\2020.0", "Installdir", makeInstall(m_root->path(), "max"));
        registry.setFailing(true);
        // An empty report is exactly "[]" with no newline; only the command-line program adds one.
        QCOMPARE(PluginRepair(registry, m_source).run(), QString("[]"));
        return;
    }

    // Through the singleton, as the outside caller runs it.
    qputenv(RegistryFile::kEnvironmentVariable, registryPath.toLocal8Bit());
    // Starts non-empty so the comparison proves fixCorvane replaced the string.
    QString report = "untouched";
    Remendo::instance().fixCorvane(report);
    QCOMPARE(report, QString("[]"));
    qunsetenv(RegistryFile::kEnvironmentVariable);
}

QTEST_GUILESS_MAIN(tst_Remendo)
#include "tst_remendo.moc"
