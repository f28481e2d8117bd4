/*
 * Exercises FirewallAuthorizer against two firewalls: FirewallDouble, an in-memory list that can
 * fail one Firewall::Step at its n-th occurrence and records a journal of what it opened and
 * closed, and FirewallFile, which keeps the authorized list as a JSON file. Each authorization
 * runs two enabled tests before any addition, so a program not yet authorized logs two "disabled"
 * lines and then "now enabled". Every case compares the exact log lines caught by LogCapture, then
 * checks whether the path ends enabled and how many entries the list holds. eachStep also checks
 * the journal to see which of the apartment, manager and profile were released.
 */
#include "Firewall.h"
#include "FirewallAuthorizer.h"
#include "LogCapture.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

const QString kPath = QStringLiteral("/opt/corvane/CorvaneSystemTrayIcon");
const QString kDisabled = QStringLiteral("I Authorized application Corvane.exe is disabled in the firewall");
const QString kEnabled = QStringLiteral("I Authorized application Corvane.exe is enabled in the firewall");
const QString kNowEnabled = QStringLiteral("I Authorized application Corvane.exe is now enabled in the firewall.");
// Result code the double returns from an injected failure; eachStep injects copy-text failures as
// OutOfMemory instead.
const qint32 kInjected = FirewallResult::AccessDenied;

// Builds one expected error line: "E ", the message, then the result number appended with no
// space, so error("Add failed:") ends in the number of AccessDenied.
QString error(const char* text, qint32 result = kInjected)
{
    return QStringLiteral("E ") + QLatin1String(text) + QString::number(result);
}

// A file that cannot be opened reads as an empty array, so a missing file compares equal to empty
// contents.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY returns only from this helper on failure; the calling test is still marked failed but
// carries on.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

} // namespace

// Lets Firewall::Step serve as a QTest data column.
Q_DECLARE_METATYPE(Firewall::Step)

class tst_FirewallAuthorizer : public QObject
{
    Q_OBJECT

private slots:
    void eachStep_data();
    void eachStep();
    void emptyPathIsRefusedByTheFirewall();
    void systemFirewallRemembersTheProgram();
    void systemFirewallEnablesADisabledEntry();
    void unreadableListIsLeftAlone();
};

void tst_FirewallAuthorizer::eachStep_data()
{
    using Step = Firewall::Step;
    QTest::addColumn<int>("existing");   // -1 none, 0 disabled, 1 enabled
    QTest::addColumn<bool>("otherApartment");
    QTest::addColumn<Step>("step");
    // Counted from 1: the step fails the n-th time it runs.
    QTest::addColumn<int>("occurrence"); // 0: nothing fails
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("enabledAfter");

    // The first enabled test and the test inside the addition each log "disabled" before the
    // addition succeeds.
    QTest::newRow("not yet authorised") << -1 << false << Step::Add << 0
                                        << QStringList{kDisabled, kDisabled, kNowEnabled} << true;
    QTest::newRow("already enabled") << 1 << false << Step::Add << 0 << QStringList{kEnabled} << true;
    QTest::newRow("present but disabled") << 0 << false << Step::Add << 0
                                          << QStringList{kDisabled, kDisabled, kNowEnabled} << true;
    // Same outcome as the first row; only the journal differs, since the call did not enter the
    // apartment itself.
    QTest::newRow("thread in another apartment") << -1 << true << Step::Add << 0
                                                 << QStringList{kDisabled, kDisabled, kNowEnabled} << true;

    // Failing to enter the apartment logs one line and no WindowsFirewallInitialize line.
    QTest::newRow("apartment") << -1 << false << Step::EnterApartment << 1
                               << QStringList{error("CoInitializeEx failed:")} << false;
    // Each of these steps fails inside WindowsFirewallInitialize, so its own line is followed by
    // the wrapper's line.
    for (const auto& [name, step, text] : {std::make_tuple("manager", Step::CreateManager, "CoCreateInstance failed:"),
                                           std::make_tuple("local policy", Step::LocalPolicy, "get_LocalPolicy failed:"),
                                           std::make_tuple("current profile", Step::CurrentProfile, "get_CurrentProfile failed:")}) {
        QTest::newRow(name) << -1 << false << step << 1
                            << QStringList{error(text), error("WindowsFirewallInitialize failed:")} << false;
    }
    // Failing the first enabled test stops the run: no "disabled" line and no attempt to add.
    QTest::newRow("applications on the test")
        << -1 << false << Step::Applications << 1
        << QStringList{error("get_AuthorizedApplications failed:"), error("WindowsFirewallAppIsEnabled failed:")} << false;
    QTest::newRow("path copy on the test")
        << -1 << false << Step::CopyText << 1
        << QStringList{error("SysAllocString failed:", FirewallResult::OutOfMemory),
                       error("WindowsFirewallAppIsEnabled failed:", FirewallResult::OutOfMemory)} << false;
    // Starts from a disabled entry, which stays in the list still disabled.
    QTest::newRow("enabled flag")
        << 0 << false << Step::ReadEnabled << 1
        << QStringList{error("get_Enabled failed:"), error("WindowsFirewallAppIsEnabled failed:")} << false;
    // The second enabled test runs inside WindowsFirewallAddApp, so its failure also fails the
    // addition.
    QTest::newRow("applications on the second test")
        << -1 << false << Step::Applications << 2
        << QStringList{kDisabled, error("get_AuthorizedApplications failed:"), error("WindowsFirewallAppIsEnabled failed:"),
                       error("WindowsFirewallAddApp failed:")} << false;

    // The failures inside the addition, after both tests said "disabled".
    const QStringList tested{kDisabled, kDisabled};
    // Rows whose failure falls inside the addition: two "disabled" lines, the step's line, then
    // the AddApp line carrying the same result.
    const auto addFailure = [&](const char* row, Step step, int occurrence, const char* text, qint32 result) {
        QTest::newRow(row) << -1 << false << step << occurrence
                           << (tested + QStringList{error(text, result), error("WindowsFirewallAddApp failed:", result)})
                           << false;
    };
    // Occurrence counts run through the whole call: Applications runs once per test and again in
    // the addition, so 3 is the addition's. CopyText copies the path in each test (1, 2), the path
    // in the addition (3), then the name (4).
    addFailure("applications on the addition", Step::Applications, 3, "get_AuthorizedApplications failed:", kInjected);
    addFailure("new application object", Step::CreateApplication, 1, "CoCreateInstance failed:", kInjected);
    addFailure("path copy on the addition", Step::CopyText, 3, "SysAllocString failed:", FirewallResult::OutOfMemory);
    addFailure("image path", Step::SetImageFileName, 1, "put_ProcessImageFileName failed:", kInjected);
    addFailure("name copy", Step::CopyText, 4, "SysAllocString failed:", FirewallResult::OutOfMemory);
    addFailure("name", Step::SetName, 1, "put_Name failed:", kInjected);
    addFailure("add", Step::Add, 1, "Add failed:", kInjected);
}

void tst_FirewallAuthorizer::eachStep()
{
    QFETCH(int, existing);
    QFETCH(bool, otherApartment);
    QFETCH(Firewall::Step, step);
    QFETCH(int, occurrence);
    QFETCH(QStringList, lines);
    QFETCH(bool, enabledAfter);

    FirewallDouble firewall;
    if (existing >= 0) {
        // Non-default name and remote addresses let the check at the end tell a replacement apart
        // from this entry.
        FirewallApplication old;
        old.imagePath = kPath;
        old.name = QStringLiteral("Old name");
        old.enabled = existing == 1;
        old.remoteAddresses = QStringLiteral("LocalSubnet");
        firewall.list().applications << old;
    }
    firewall.setOtherApartment(otherApartment);
    if (occurrence > 0)
        firewall.failAt(step, step == Firewall::Step::CopyText ? FirewallResult::OutOfMemory : kInjected, occurrence);

    LogCapture log;
    FirewallAuthorizer(firewall).authorizeFirewall(kPath);
    QCOMPARE(log.lines(), lines);

    bool enabled = false;
    firewall.list().readEnabled(kPath, enabled);
    QCOMPARE(enabled, enabledAfter);
    // One entry when one existed or authorization succeeded: the addition replaces the entry
    // rather than adding a second, and a failed addition leaves none.
    QCOMPARE(firewall.list().applications.size(), existing >= 0 || enabledAfter ? 1 : 0);
    // The already-enabled row keeps the old entry untouched, so its defaults are not checked.
    if (enabledAfter && existing != 1) {
        // A new object with the firewall's defaults replaces whatever entry there was.
        const FirewallApplication& added = firewall.list().applications.first();
        QCOMPARE(added.name, QStringLiteral("Corvane"));
        QCOMPARE(added.remoteAddresses, QStringLiteral("*"));
    }

    const QStringList& journal = firewall.journal();
    // "leave" comes last only when this call entered the apartment: not when entering failed, nor
    // when the thread was already in another apartment.
    const bool entered = !(step == Firewall::Step::EnterApartment && occurrence == 1) && !otherApartment;
    QCOMPARE(journal.last() == "leave", entered);
    // The profile must be closed whenever it was opened, except when opening it failed at its
    // first occurrence.
    const bool profileOpened = journal.contains("profile")
        && !(occurrence == 1 && (step == Firewall::Step::CurrentProfile));
    QCOMPARE(journal.contains("close"), profileOpened);
    // The manager is created on every run except when entering the apartment fails.
    QCOMPARE(journal.contains("manager"), !(occurrence == 1 && step == Firewall::Step::EnterApartment));
}

// Both tests report "disabled"; the empty image path is then refused with InvalidArgument and
// nothing is added.
void tst_FirewallAuthorizer::emptyPathIsRefusedByTheFirewall()
{
    FirewallDouble firewall;
    LogCapture log;
    FirewallAuthorizer(firewall).authorizeFirewall(QString());
    QCOMPARE(log.lines(), (QStringList{kDisabled, kDisabled,
                                       error("put_ProcessImageFileName failed:", FirewallResult::InvalidArgument),
                                       error("WindowsFirewallAddApp failed:", FirewallResult::InvalidArgument)}));
    QVERIFY(firewall.list().applications.isEmpty());
}

void tst_FirewallAuthorizer::systemFirewallRemembersTheProgram()
{
    // Removing the default file first makes the run start with no stored list.
    QFile::remove(FirewallFile::defaultPath());
    LogCapture log;
    authorizeFirewall();
    QCOMPARE(log.lines(), (QStringList{kDisabled, kDisabled, kNowEnabled}));

    log.clear();
    // A new FirewallFile reads the file again, so the "enabled" line shows the entry was saved by
    // the first run.
    FirewallFile nextStart;
    FirewallAuthorizer(nextStart).authorizeFirewall(QCoreApplication::applicationFilePath());
    QCOMPARE(log.lines(), QStringList{kEnabled});

    const QJsonArray list = QJsonDocument::fromJson(readFile(FirewallFile::defaultPath())).array();
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().toObject().value("imagePath").toString(), QCoreApplication::applicationFilePath());
    QCOMPARE(list.first().toObject().value("enabled").toBool(), true);
    QCOMPARE(list.first().toObject().value("name").toString(), QStringLiteral("Corvane"));
}

// Other entries keep their place; only the matching disabled entry is switched on.
void tst_FirewallAuthorizer::systemFirewallEnablesADisabledEntry()
{
    const QString path = FirewallFile::defaultPath();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    const QJsonArray before{
        QJsonObject{{"imagePath", "/usr/bin/other"}, {"name", "Other"}, {"enabled", true}, {"remoteAddresses", "*"}},
        QJsonObject{{"imagePath", kPath}, {"name", "Corvane"}, {"enabled", false}, {"remoteAddresses", "*"}}};
    writeFile(path, QJsonDocument(before).toJson());

    FirewallFile firewall(path);
    LogCapture log;
    FirewallAuthorizer(firewall).authorizeFirewall(kPath);
    QCOMPARE(log.lines(), (QStringList{kDisabled, kDisabled, kNowEnabled}));

    const QJsonArray after = QJsonDocument::fromJson(readFile(path)).array();
    QCOMPARE(after.size(), 2);
    QCOMPARE(after.at(0).toObject().value("imagePath").toString(), QStringLiteral("/usr/bin/other"));
    QCOMPARE(after.at(1).toObject().value("enabled").toBool(), true);
}

// Malformed JSON makes opening the profile fail with Fail, and the file is not rewritten: its
// bytes stay exactly as written.
void tst_FirewallAuthorizer::unreadableListIsLeftAlone()
{
    const QString path = FirewallFile::defaultPath();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    writeFile(path, "[{\"imagePath\": \"/usr/bin/other\", ");

    FirewallFile firewall(path);
    LogCapture log;
    FirewallAuthorizer(firewall).authorizeFirewall(kPath);
    QCOMPARE(log.lines(), (QStringList{error("get_CurrentProfile failed:", FirewallResult::Fail),
                                       error("WindowsFirewallInitialize failed:", FirewallResult::Fail)}));
    QCOMPARE(readFile(path), QByteArray("[{\"imagePath\": \"/usr/bin/other\", "));
}

// A QCoreApplication without a GUI is enough, and applicationFilePath() needs one.
QTEST_GUILESS_MAIN(tst_FirewallAuthorizer)
#include "tst_FirewallAuthorizer.moc"
