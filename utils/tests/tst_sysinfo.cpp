// The machine facts of Utils: the tables behind them, and plausible values on this machine.
#include "utils.h"

#include <QFile>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSysInfo>
#include <QtTest>

// Table-driven tests: each _data slot fills named columns with rows, and the slot of the same name
// fetches one row at a time and compares a single Utils function's result against it. thisMachine
// has no table and checks the live values against /proc and Qt's own view of the machine.
class TestSysInfo : public QObject
{
    Q_OBJECT

private slots:
    void windowsName_data();
    void windowsName();
    void majorMinorVersion_data();
    void majorMinorVersion();
    void firstPhysicalMac_data();
    void firstPhysicalMac();
    void cpuMHzFromCpuInfo_data();
    void cpuMHzFromCpuInfo();
    void thisMachine();
};

// The expected names are compared verbatim, so their letter case is part of the contract. Pairs
// the table does not list, such as 6.3, 10.0 and 4.0, must give an empty string.
void TestSysInfo::windowsName_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("name");

    QTest::newRow("5.0") << 5 << 0 << "Windows 2000";
    QTest::newRow("5.1") << 5 << 1 << "Windows XP";
    QTest::newRow("5.2") << 5 << 2 << "Windows 2003";
    QTest::newRow("6.0") << 6 << 0 << "windows vista";
    QTest::newRow("6.1") << 6 << 1 << "windows 7";
    QTest::newRow("6.2") << 6 << 2 << "windows 10";
    QTest::newRow("6.3") << 6 << 3 << "";
    QTest::newRow("10.0") << 10 << 0 << "";
    QTest::newRow("4.0") << 4 << 0 << "";
}

void TestSysInfo::windowsName()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QString, name);
    // QCOMPARE on QString is exact, with no case folding and no trimming.
    QCOMPARE(Utils::windowsName(major, minor), name);
}

void TestSysInfo::majorMinorVersion_data()
{
    QTest::addColumn<QString>("release");
    QTest::addColumn<QString>("version");

    // Only the first two numeric fields are kept and any suffix is dropped, so "6.1.0-13-amd64"
    // gives "6.1". A lone field gets ".0" appended, as in "10" to "10.0". Numbers are printed
    // again, so "06.02" loses its leading zeros. Text with no leading number gives an empty
    // string.
    QTest::newRow("Debian kernel") << "6.1.0-13-amd64" << "6.1";
    QTest::newRow("two-digit minor") << "6.18.44-fc-v1782" << "6.18";
    QTest::newRow("major only") << "10" << "10.0";
    QTest::newRow("leading zeros") << "06.02" << "6.2";
    QTest::newRow("no number") << "unknown" << "";
    QTest::newRow("empty") << "" << "";
}

void TestSysInfo::majorMinorVersion()
{
    QFETCH(QString, release);
    QFETCH(QString, version);
    QCOMPARE(Utils::majorMinorVersion(release), version);
}

void TestSysInfo::firstPhysicalMac_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("mac");

    // The result is the first address, in list order, that is not empty, not all zeros and not
    // starting with one of the prefixes listed below. If no address qualifies, the result is
    // empty.
    QTest::newRow("only virtual machines") << QStringList{"00:50:56:C0:00:01", "08:00:27:12:34:56"} << "";
    QTest::newRow("virtual machine first") << QStringList{"00:0C:29:AA:BB:CC", "3C:52:82:01:02:03"}
                                           << "3C:52:82:01:02:03";
    // The empty entry and the all-zero entry are skipped. 52:54:00 is not one of the rejected
    // prefixes, so it counts as physical.
    QTest::newRow("loopback and tunnels") << QStringList{"", "00:00:00:00:00:00", "52:54:00:12:34:56"}
                                          << "52:54:00:12:34:56";
    QTest::newRow("first physical wins") << QStringList{"52:54:00:12:34:56", "3C:52:82:01:02:03"}
                                         << "52:54:00:12:34:56";
    // Lists each of the eight rejected prefixes once, and every one of them is refused.
    QTest::newRow("every prefix") << QStringList{"00:05:69:00:00:01", "00:0C:29:00:00:01", "00:50:56:00:00:01",
                                                 "00:1C:42:00:00:01", "00:03:FF:00:00:01", "00:0F:4B:00:00:01",
                                                 "00:16:3E:00:00:01", "08:00:27:00:00:01"}
                                  << "";
    // Qt writes upper case; another spelling is not the virtual machine's prefix.
    QTest::newRow("prefix letter case counts") << QStringList{"00:0c:29:AA:BB:CC"} << "00:0c:29:AA:BB:CC";
    QTest::newRow("none") << QStringList{} << "";
}

void TestSysInfo::firstPhysicalMac()
{
    QFETCH(QStringList, addresses);
    QFETCH(QString, mac);
    QCOMPARE(Utils::firstPhysicalMac(addresses), mac);
}

void TestSysInfo::cpuMHzFromCpuInfo_data()
{
    QTest::addColumn<QString>("cpuInfo");
    // QCOMPARE on float is fuzzy, so 2599.998 falls within tolerance of 2600.0. This row does not
    // show whether the function rounds the value.
    QTest::addColumn<float>("mhz");

    QTest::newRow("x86") << "processor\t: 0\nmodel name\t: Xeon\ncpu MHz\t\t: 2599.998\ncache size\t: 16384 KB\n"
                         << 2600.0f;
    // Single spaces take the place of the tabs, so the separator spacing around the colon may
    // vary.
    QTest::newRow("whole number") << "cpu MHz : 3400\n" << 3400.0f;
    QTest::newRow("no clock line") << "processor\t: 0\nBogoMIPS\t: 48.00\n" << 0.0f;
    QTest::newRow("empty") << "" << 0.0f;
}

void TestSysInfo::cpuMHzFromCpuInfo()
{
    QFETCH(QString, cpuInfo);
    QFETCH(float, mhz);
    QCOMPARE(Utils::cpuMHzFromCpuInfo(cpuInfo), mhz);
}

void TestSysInfo::thisMachine()
{
    QVERIFY(!Utils::osName().isEmpty());
    // osVersion must equal majorMinorVersion applied to Qt's kernel version, so it comes from the
    // kernel release string.
    QCOMPARE(Utils::osVersion(), Utils::majorMinorVersion(QSysInfo::kernelVersion()));
    // Two dotted numbers are required here, so this kernel's release must parse to a non-empty
    // version.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+$")).match(Utils::osVersion()).hasMatch());
    // The record is made once: the same objects on every call.
    QCOMPARE(&Utils::osName(), &Utils::osName());
    QCOMPARE(&Utils::mac(), &Utils::mac());

    // Reading /proc ties this slot to Linux, and failing to open the file fails the test.
    QFile cpuInfo(QStringLiteral("/proc/cpuinfo"));
    QVERIFY(cpuInfo.open(QIODevice::ReadOnly));
    // The clock range of 100 to 10000 MHz is checked only when cpuinfo has a "cpu MHz" line.
    // Machines without one, like the BogoMIPS row above, are not checked.
    if (cpuInfo.readAll().contains("cpu MHz"))
        QVERIFY2(Utils::cpuMHz() >= 100 && Utils::cpuMHz() <= 10000, qPrintable(QString::number(Utils::cpuMHz())));

    QFile memInfo(QStringLiteral("/proc/meminfo"));
    QVERIFY(memInfo.open(QIODevice::ReadOnly));
    // MultilineOption lets ^ match at the start of every line. MemTotal is given in kB.
    const QRegularExpressionMatch total =
        QRegularExpression(QStringLiteral("^MemTotal:\\s+(\\d+) kB"), QRegularExpression::MultilineOption)
            .match(QString::fromLatin1(memInfo.readAll()));
    QVERIFY(total.hasMatch());
    // memorySize is in bytes. For example, "MemTotal: 2048 kB" must give 2048 * 1024 = 2097152.
    QCOMPARE(Utils::memorySize(), total.captured(1).toLongLong() * 1024);

    const QString mac = Utils::mac();
    // An empty mac means no physical interface qualified, so the format and interface checks are
    // skipped.
    if (!mac.isEmpty()) {
        // Upper-case hex pairs joined by colons, the same spelling Qt uses for hardware addresses.
        QVERIFY(QRegularExpression(QStringLiteral("^([0-9A-F]{2}:){5}[0-9A-F]{2}$")).match(mac).hasMatch());
        QVERIFY(!Utils::isVirtualMachineMac(mac));
        bool found = false;
        // Passes only if some non-loopback interface reports exactly this string, so the letter
        // case must match too.
        for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces())
            found = found || (iface.hardwareAddress() == mac && !(iface.flags() & QNetworkInterface::IsLoopBack));
        QVERIFY(found);
    }
}

QTEST_GUILESS_MAIN(TestSysInfo)
#include "tst_sysinfo.moc"
