/*
 * Tests RegistryFile, which reads registry keys and values from an INI-style text file, and
 * RegistryDouble, an in-memory registry that can be made to fail. QtTest runs init before every
 * test function and data row, clearing both the environment variable and the configured path so
 * each location case starts from nothing set. The file tests write their registry text into a
 * temporary directory that lives as long as the test object.
 */
#include "Registry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Parent key whose children the lookups list, written with backslashes as in the file text.
const char kMax[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Autodesk\\3dsMax";

// True only when the file opened and every byte was written, so a short write fails the QVERIFY
// that wraps the call.
bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

class tst_Registry final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void readsKeysAndValuesFromTheFile();
    void missingFileHasNoKeys();
    void locationFollowsEnvironmentThenSetting_data();
    void locationFollowsEnvironmentThenSetting();
    void doubleFailsOnDemand();

private:
    QTemporaryDir m_dir;
};

// The environment variable is cleared as well as the setting because it outranks the setting;
// otherwise one data row's value would decide the next row's result.
void tst_Registry::init()
{
    qunsetenv(RegistryFile::kEnvironmentVariable);
    RegistryFile::setConfiguredPath(QString());
}

void tst_Registry::readsKeysAndValuesFromTheFile()
{
    const QString path = m_dir.filePath("registry.ini");
    // The text covers both comment styles, spaces around '=', a quoted value, a value holding '=',
    // a key repeated with a later value, a section with no values, slashes and other letter case,
    // a line without '=', and a sibling key sharing the prefix.
    QVERIFY(writeFile(path,
        "; installed programs\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Autodesk\\3dsMax\\2020.0]\n"
        "Installdir = /opt/max 2020/\n"
        "ProductName=\"  Autodesk 3ds Max 2020  \"\n"
        "Options=a=b\n"
        "\n"
        "# a key spelled with slashes and other letter case\n"
        "[hkey_local_machine/software/autodesk/3dsmax/14.0]\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Autodesk\\3dsMax\\2018.0\\Language]\n"
        "Name=English\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Autodesk\\3dsMax\\2020.0]\n"
        "InstallDir=/opt/max 2020 again/\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Autodesk\\3dsMaxDesign\\2012.0]\n"
        "Installdir=/opt/design\n"
        "line without an equals sign\n"));

    // Built from an explicit path, so the environment variable and setting cleared in init play no
    // part.
    const RegistryFile registry(path);
    QVERIFY(registry.isLoaded());
    // Listed once each, alphabetically; a key only implied by a deeper one is listed too,
    // and a sibling key sharing the prefix is not a child.
    QCOMPARE(registry.childKeys(kMax), (QStringList{"14.0", "2018.0", "2020.0"}));
    // Key lookup ignores case, and a trailing backslash on the parent gives the same children.
    QCOMPARE(registry.childKeys("hkey_local_machine\\software\\autodesk\\3dsmax\\"),
             (QStringList{"14.0", "2018.0", "2020.0"}));
    // 14.0 exists only through its section header, so it has no children and no values.
    QCOMPARE(registry.childKeys(QString(kMax) + "\\14.0"), QStringList());
    QCOMPARE(registry.childKeys("HKEY_LOCAL_MACHINE\\SOFTWARE\\Nobody"), QStringList());

    const QString key2020 = QString(kMax) + "\\2020.0";
    // Value names match regardless of case, and the second 2020.0 section's InstallDir replaces
    // the first section's Installdir; the inner space and trailing slash are kept while spaces
    // around '=' are not.
    QCOMPARE(registry.stringValue(key2020, "installdir"), QString("/opt/max 2020 again/"));
    // The quotes are stripped but the spaces inside them are kept.
    QCOMPARE(registry.stringValue(key2020, "ProductName"), QString("  Autodesk 3ds Max 2020  "));
    // Only the first '=' splits name from value.
    QCOMPARE(registry.stringValue(key2020, "Options"), QString("a=b"));
    QCOMPARE(registry.stringValue(key2020, "Missing"), QString());
    QCOMPARE(registry.stringValue(QString(kMax) + "\\2018.0\\Language", "Name"), QString("English"));
    // A key with no values answers every name with an empty string.
    QCOMPARE(registry.stringValue(QString(kMax) + "\\14.0", "Installdir"), QString());
}

void tst_Registry::missingFileHasNoKeys()
{
    // A missing file is not an error: it only reports not loaded and lists no keys.
    const RegistryFile registry(m_dir.filePath("absent.ini"));
    QVERIFY(!registry.isLoaded());
    QCOMPARE(registry.childKeys(kMax), QStringList());
}

// Rows set neither, one or both sources: the environment variable wins over the configured path,
// and with neither the default path is reported.
void tst_Registry::locationFollowsEnvironmentThenSetting_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("expected");
    QTest::newRow("neither") << QString() << QString() << QString(RegistryFile::kDefaultPath);
    QTest::newRow("setting") << QString() << "/srv/from-setting.ini" << "/srv/from-setting.ini";
    QTest::newRow("environment") << "/srv/from-env.ini" << QString() << "/srv/from-env.ini";
    QTest::newRow("both") << "/srv/from-env.ini" << "/srv/from-setting.ini" << "/srv/from-env.ini";
}

void tst_Registry::locationFollowsEnvironmentThenSetting()
{
    QFETCH(QString, environment);
    QFETCH(QString, setting);
    QFETCH(QString, expected);
    // An empty column leaves the variable unset, as init left it, rather than setting it to an
    // empty string.
    if (!environment.isEmpty())
        qputenv(RegistryFile::kEnvironmentVariable, environment.toLocal8Bit());
    RegistryFile::setConfiguredPath(setting);
    QCOMPARE(RegistryFile::configuredPath(), expected);
}

void tst_Registry::doubleFailsOnDemand()
{
    // Keys come into being through setValue; after setFailing(true), listing and value reads both
    // come back empty, even for data stored earlier.
    RegistryDouble registry;
    registry.setValue(QString(kMax) + "\\2020.0", "Installdir", "/opt/max");
    QCOMPARE(registry.childKeys(kMax), QStringList{"2020.0"});
    registry.setFailing(true);
    QCOMPARE(registry.childKeys(kMax), QStringList());
    QCOMPARE(registry.stringValue(QString(kMax) + "\\2020.0", "Installdir"), QString());
}

QTEST_GUILESS_MAIN(tst_Registry)
#include "tst_registry.moc"
