// The desktop shell on Linux with real programs: the opener stand-in first on PATH records what
// it was asked to open, fails on demand, or is missing; every open that fails leaves one log line.

#include "DesktopShell.h"
#include "OpenerStandIn.h"
#include "TestWaits.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class tst_DesktopShell final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { m_opener->clear(); }

    void opens_data();
    void opens();
    void noOpenerOnPath();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<OpenerStandIn> m_opener;
};

void tst_DesktopShell::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_opener = std::make_unique<OpenerStandIn>(m_dir.filePath("opened.txt"));
}

void tst_DesktopShell::opens_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QByteArray>("failing");
    QTest::addColumn<QStringList>("opened"); // program and arguments, tab-separated
    QTest::addColumn<QString>("logged");     // the one log line; empty: none

    const QString folder = QDir::tempPath() + QStringLiteral("/结果 1");
    const QString folderUrl = QUrl::fromLocalFile(folder).toEncoded();
    const QString dbus = QStringLiteral("dbus-send\t--session\t--print-reply\t--type=method_call\t--dest=org.freedesktop.FileManager1\t"
                                        "/org/freedesktop/FileManager1\torg.freedesktop.FileManager1.ShowItems\t"
                                        "array:string:%1/a.png\tstring:").arg(folderUrl);

    QTest::newRow("folder") << "open" << folder << QByteArray() << QStringList{"xdg-open\t" + folderUrl} << "";
    QTest::newRow("web page") << "url" << "https://www.corvane.example/index/index/activity" << QByteArray()
                              << QStringList{"xdg-open\thttps://www.corvane.example/index/index/activity"} << "";
    QTest::newRow("file selected") << "show" << folder + "/a.png" << QByteArray() << QStringList{dbus} << "";
    // No file manager on the session bus: the folder opens without the selection.
    QTest::newRow("file without a file manager") << "show" << folder + "/a.png" << QByteArray("dbus-send")
                                                 << QStringList{dbus, "xdg-open\t" + folderUrl} << "";
    // Nothing to show a web page with; the token in the address stays out of the log.
    QTest::newRow("no browser") << "url" << "https://www.corvane.example/member/passport/toPage?uid=7&sessionToken=s3cr3t"
                                << QByteArray("xdg-open")
                                << QStringList{"xdg-open\thttps://www.corvane.example/member/passport/toPage?uid=7&sessionToken=s3cr3t"}
                                << "DesktopShell: cannot open https://www.corvane.example/member/passport/toPage: "
                                   "xdg-open failed with exit code 3 (no application for it)";
    QTest::newRow("no file manager") << "open" << folder << QByteArray("xdg-open") << QStringList{"xdg-open\t" + folderUrl}
                                     << "DesktopShell: cannot open " + folder
                                            + ": xdg-open failed with exit code 3 (no application for it)";
}

void tst_DesktopShell::opens()
{
    QFETCH(QString, call);
    QFETCH(QString, argument);
    QFETCH(QByteArray, failing);
    QFETCH(QStringList, opened);
    QFETCH(QString, logged);
    m_opener->fail(failing);

    LinuxDesktopShell shell;
    bool handedOver = false;
    if (call == QLatin1String("open"))
        handedOver = shell.openPath(argument);
    else if (call == QLatin1String("show"))
        handedOver = shell.showFile(argument);
    else
        handedOver = shell.openUrl(QUrl(argument));
    // Handed over once the opener runs; how it ends is only known later.
    QVERIFY(handedOver);
    QTRY_COMPARE_WITH_TIMEOUT(m_opener->opened(), opened, testwaits::kHangCapMs);
    if (!logged.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(OpenerStandIn::reports(), QStringList{logged}, testwaits::kHangCapMs);
        QVERIFY(!OpenerStandIn::reports().join('\n').contains("s3cr3t"));
    }
}

void tst_DesktopShell::noOpenerOnPath()
{
    m_opener->removeFromPath();
    LinuxDesktopShell shell;
    QVERIFY(!shell.openPath(QDir::tempPath()));
    QVERIFY(!shell.showFile(QDir::tempPath() + "/a.png"));
    QVERIFY(!shell.openUrl(QUrl("https://www.corvane.example/")));
    QCOMPARE(OpenerStandIn::reports(),
             (QStringList{"DesktopShell: cannot open " + QDir::tempPath() + ": no xdg-open on PATH",
                          "DesktopShell: cannot open " + QDir::tempPath() + ": no xdg-open on PATH",
                          "DesktopShell: cannot open https://www.corvane.example/: no xdg-open on PATH"}));
    QVERIFY(m_opener->opened().isEmpty());
}

QTEST_GUILESS_MAIN(tst_DesktopShell)
#include "tst_DesktopShell.moc"
