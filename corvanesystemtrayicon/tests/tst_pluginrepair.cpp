// The manual plug-in repair (its folder rules, each outcome on disk and in its box, the tip in the
// window) and the repair result window's rows and size.
#include "BoxRecorder.h"
#include "ManualPluginRepair.h"
#include "PluginFixedByManualWgt.h"
#include "PluginFixedWgt.h"
#include "PluginMessageWgt.h"
#include "ProgramFolder.h"
#include "TestWaits.h"

#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Makes any missing parent folders first, so one call can lay down a file deep in a nested tree;
// it returns false if the open fails or if fewer bytes were written than given.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Returns a fixed marker when the file cannot be opened, so a comparison against expected contents
// fails visibly instead of matching an empty expectation.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Lists every entry below root, folders as well as files, as paths relative to root and sorted so
// that comparisons do not depend on iteration order; a file at stdplugs/cvn/x gives "stdplugs",
// "stdplugs/cvn" and "stdplugs/cvn/x".
QStringList tree(const QString& root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(root).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

// Success is judged only by chattr's exit code being 0, so a missing tool or a lack of privilege
// reads as false, and callers skip rather than fail.
bool makeImmutable(const QString& path, bool on)
{
    return QProcess::execute("chattr", {on ? "+i" : "-i", path}) == 0;
}

} // namespace

using Outcome = ManualPluginRepair::Outcome;
// Registering Outcome as a metatype lets it serve as a column type in the data tables below and be
// read back with QFETCH.
Q_DECLARE_METATYPE(Outcome)

class tst_PluginRepair final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void typedFolder_data();
    void typedFolder();
    void outcomes_data();
    void outcomes();
    void copyFailure();
    void windowTellsEachOutcome_data();
    void windowTellsEachOutcome();
    void tipClearsAfterItsOwnSecond();
    void enterDoesNothing();
    void resultWindowGrowsWithRows();

private:
    // Every path a test builds lies inside the per-test temporary folder, so nothing outside it is
    // created or changed.
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // The start-up script a repair copies; it sits under the program folder that init hands to
    // ProgramFolder.
    QString source() const { return path("program/Maxscript/corvane_startup.mse"); }

    // Made anew in init and dropped in cleanup, so each data row starts from an empty folder, and
    // that folder is deleted afterwards.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_PluginRepair::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Every test starts with the source script in place; rows that need it gone remove it
    // themselves.
    QVERIFY(writeFile(source(), "-- start-up script\n"));
    // The window under test finds its source script through ProgramFolder, so it is pointed at
    // this test's program folder for the length of one test.
    ProgramFolder::setPathForTests(path("program"));
}

void tst_PluginRepair::cleanup()
{
    // The override is cleared before the folder goes, so no later test reads a deleted path.
    ProgramFolder::setPathForTests(QString());
    m_dir.reset();
}

void tst_PluginRepair::typedFolder_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("programFile");
    QTest::addColumn<QString>("targetScript");

    // Backslashes become forward slashes, and the program file and the script path under
    // stdplugs/cvn are each joined on with one slash.
    QTest::newRow("backslashes") << R"(C:\Program Files\Autodesk\3ds Max 2018)"
                                 << "C:/Program Files/Autodesk/3ds Max 2018/3dsmax.exe"
                                 << "C:/Program Files/Autodesk/3ds Max 2018/stdplugs/cvn/corvane_startup.mse";
    // A final backslash or slash is not doubled when the file names are joined on.
    QTest::newRow("final backslash") << R"(D:\Max\)" << "D:/Max/3dsmax.exe" << "D:/Max/stdplugs/cvn/corvane_startup.mse";
    QTest::newRow("final slash") << "/opt/max/" << "/opt/max/3dsmax.exe" << "/opt/max/stdplugs/cvn/corvane_startup.mse";
    // An empty folder still gets the separator, so the paths start at the root, e.g.
    // "/3dsmax.exe".
    QTest::newRow("empty") << "" << "/3dsmax.exe" << "/stdplugs/cvn/corvane_startup.mse";
    // Nothing is trimmed.
    QTest::newRow("spaces kept") << " /opt/max " << " /opt/max /3dsmax.exe" << " /opt/max /stdplugs/cvn/corvane_startup.mse";
}

void tst_PluginRepair::typedFolder()
{
    QFETCH(QString, typed);
    QFETCH(QString, programFile);
    QFETCH(QString, targetScript);

    // The program folder is passed in here rather than taken from the override, so the source path
    // must be built from this second argument: "/opt/corvane" plus Maxscript/corvane_startup.mse.
    const ManualPluginRepair repair(typed, "/opt/corvane");
    QCOMPARE(repair.programFile(), programFile);
    QCOMPARE(repair.targetScript(), targetScript);
    QCOMPARE(repair.sourceScript(), QString("/opt/corvane/Maxscript/corvane_startup.mse"));
}

void tst_PluginRepair::outcomes_data()
{
    QTest::addColumn<QStringList>("before");   // files under max/ ("x/" a folder)
    QTest::addColumn<QString>("typed");         // relative to the test folder
    QTest::addColumn<bool>("sourceThere");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QStringList>("after");     // entries under max/ afterwards

    const QStringList exe{"3dsmax.exe"};
    // The folder counts as valid only when it holds a file called 3dsmax.exe; each invalid row
    // leaves max/ exactly as it was.
    QTest::newRow("no 3dsmax.exe") << QStringList{"readme.txt"} << "max" << true << Outcome::InvalidFolder
                                   << QStringList{"readme.txt"};
    // Typing the path of the program file itself is refused, and so is a folder that merely has
    // that name (next row).
    QTest::newRow("the program file itself") << exe << "max/3dsmax.exe" << true << Outcome::InvalidFolder << exe;
    QTest::newRow("3dsmax.exe is a folder") << QStringList{"3dsmax.exe/"} << "max" << true << Outcome::InvalidFolder
                                            << QStringList{"3dsmax.exe"};
    // A missing source is reported only once the folder has passed its check, and nothing is
    // written under max/.
    QTest::newRow("source missing") << exe << "max" << false << Outcome::SourceMissing << exe;
    // A plain file called stdplugs stops stdplugs/cvn from being made; the file is left in place.
    QTest::newRow("plug-in folder blocked by a file") << QStringList{"3dsmax.exe", "stdplugs"} << "max" << true
                                                      << Outcome::CannotCreateFolder << QStringList{"3dsmax.exe", "stdplugs"};
    QTest::newRow("fresh install") << exe << "max" << true << Outcome::Installed
                                   << QStringList{"3dsmax.exe", "stdplugs", "stdplugs/cvn", "stdplugs/cvn/corvane_startup.mse"};
    QTest::newRow("typed with backslashes and a final one") << exe << R"(max\)" << true << Outcome::Installed
                                   << QStringList{"3dsmax.exe", "stdplugs", "stdplugs/cvn", "stdplugs/cvn/corvane_startup.mse"};
    // An empty cvn folder that is already there is used as it is, and the script is copied into
    // it.
    QTest::newRow("folder there, no script") << QStringList{"3dsmax.exe", "stdplugs/cvn/"} << "max" << true
                                             << Outcome::Installed
                                             << QStringList{"3dsmax.exe", "stdplugs", "stdplugs/cvn", "stdplugs/cvn/corvane_startup.mse"};
    // An existing script is not replaced; outcomes checks below that its old contents and its
    // modification time are both unchanged.
    QTest::newRow("script already there") << QStringList{"3dsmax.exe", "stdplugs/cvn/corvane_startup.mse"} << "max" << true
                                          << Outcome::AlreadyInstalled
                                          << QStringList{"3dsmax.exe", "stdplugs", "stdplugs/cvn", "stdplugs/cvn/corvane_startup.mse"};
}

void tst_PluginRepair::outcomes()
{
    QFETCH(QStringList, before);
    QFETCH(QString, typed);
    QFETCH(bool, sourceThere);
    QFETCH(Outcome, outcome);
    QFETCH(QStringList, after);

    // Entries ending in '/' become folders, and the rest become files holding "old " plus their
    // own name, which lets the AlreadyInstalled check tell the old script from a fresh copy.
    for (const QString& entry : before) {
        if (entry.endsWith('/'))
            QVERIFY(QDir().mkpath(path("max/" + entry)));
        else
            QVERIFY(writeFile(path("max/" + entry), "old " + entry.toUtf8()));
    }
    if (!sourceThere)
        QVERIFY(QFile::remove(source()));
    const QString existing = path("max/stdplugs/cvn/corvane_startup.mse");
    // Read before the run; in rows without the script it is an invalid time and goes unused.
    const QDateTime stampBefore = QFileInfo(existing).lastModified();

    QString typedPath = path(typed);
    // Rows typed with backslashes get a full path with a backslash before the typed part; with a
    // test folder of /tmp/t on Unix this gives "/tmp/t\max\", which the repair must read as
    // /tmp/t/max.
    if (typed.contains('\\'))
        typedPath = QDir::toNativeSeparators(m_dir->path()) + "\\" + typed;
    QCOMPARE(ManualPluginRepair(typedPath, path("program")).run(), outcome);
    QCOMPARE(tree(path("max")), after);
    // A fresh install must hold an exact copy of the source that init wrote.
    if (outcome == Outcome::Installed)
        QCOMPARE(readFile(existing), QByteArray("-- start-up script\n"));
    // Unchanged contents and an unchanged time stamp together show that the existing script was
    // not rewritten.
    if (outcome == Outcome::AlreadyInstalled) {
        QCOMPARE(readFile(existing), QByteArray("old stdplugs/cvn/corvane_startup.mse"));
        QCOMPARE(QFileInfo(existing).lastModified(), stampBefore);
    }
}

void tst_PluginRepair::copyFailure()
{
    // Only the existence of the program file matters, not its contents.
    QVERIFY(writeFile(path("max/3dsmax.exe"), "MZ"));
    QVERIFY(QDir().mkpath(path("max/stdplugs/cvn")));
    // An immutable cvn folder lets the folder check pass but refuses the new file, so the run gets
    // as far as the copy; where the attribute cannot be set, the test is skipped.
    if (!makeImmutable(path("max/stdplugs/cvn"), true))
        QSKIP("chattr cannot make a folder unwritable here");
    const Outcome outcome = ManualPluginRepair(path("max"), path("program")).run();
    // Cleared before the comparison, so a failing QCOMPARE, which returns at once, still leaves a
    // folder the temporary folder can delete.
    makeImmutable(path("max/stdplugs/cvn"), false);
    QCOMPARE(outcome, Outcome::CopyFailed);
}

void tst_PluginRepair::windowTellsEachOutcome_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("box");

    // Each expected entry is the single box the window should raise, in the title|text form that
    // is compared against what BoxRecorder saw.
    QTest::newRow("source missing") << "no source" << "插件文件丢失|客户端插件源文件丢失，请重新安装客户端以保证软件结构完整";
    QTest::newRow("cannot create the folder") << "blocked" << "创建目录失败|客户端权限不够，插件修复失败，请联系客服";
    QTest::newRow("already there") << "installed"
                                   << "插件加载异常|插件文件存在正确路径下，但是3dsmax加载插件异常，请联系客服";
    QTest::newRow("installed") << "fresh"
                               << "插件修复成功|3dsmax菜单修复成功，请保存图纸后重启3dsmax查看修复结果，如果依旧异常，请联系客服";
    QTest::newRow("copy fails") << "unwritable" << "插件修复失败|客户端权限不够，插件修复失败，请联系客服";
}

void tst_PluginRepair::windowTellsEachOutcome()
{
    QFETCH(QString, setup);
    QFETCH(QString, box);

    // Every setup starts from a valid folder, so each row reaches the outcome its setup names
    // rather than InvalidFolder.
    QVERIFY(writeFile(path("max/3dsmax.exe"), "MZ"));
    if (setup == "no source")
        QVERIFY(QFile::remove(source()));
    if (setup == "blocked")
        QVERIFY(writeFile(path("max/stdplugs"), "x"));
    if (setup == "installed")
        QVERIFY(writeFile(path("max/stdplugs/cvn/corvane_startup.mse"), "old"));
    if (setup == "unwritable") {
        QVERIFY(QDir().mkpath(path("max/stdplugs/cvn")));
        if (!makeImmutable(path("max/stdplugs/cvn"), true))
            QSKIP("chattr cannot make a folder unwritable here");
    }

    BoxRecorder boxes;
    PluginFixedByManualWgt window;
    // The window starts hidden, and its help button stays hidden.
    QVERIFY(window.isHidden());
    QVERIFY(window.findChild<QPushButton*>("btnHelp")->isHidden());
    window.resetAndShow();
    QTest::keyClicks(window.findChild<QLineEdit*>("txtMaxPath"), path("max"));
    window.findChild<QPushButton*>("btnSure")->click();
    // Cleared straight after the click; the row still expects the copy-failure box, so the copy
    // must already have been tried inside the click.
    if (setup == "unwritable")
        makeImmutable(path("max/stdplugs/cvn"), false);

    // Polled for up to the hang cap, since the box may appear after the click returns; exactly one
    // box must have been seen.
    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen, QStringList{box}, testwaits::kHangCapMs);
    // Whatever the outcome, the window hides and its tip label is left empty.
    QVERIFY(window.isHidden());
    QCOMPARE(window.findChild<QLabel*>("labTips")->text(), QString());
    // Opened again, the field is empty.
    window.resetAndShow();
    QCOMPARE(window.findChild<QLineEdit*>("txtMaxPath")->text(), QString());
}

void tst_PluginRepair::tipClearsAfterItsOwnSecond()
{
    BoxRecorder boxes;
    PluginFixedByManualWgt window;
    // The typed folder does not exist, so each click is refused with the invalid-path tip instead
    // of a box.
    window.resetAndShow();
    QLineEdit* field = window.findChild<QLineEdit*>("txtMaxPath");
    QLabel* tip = window.findChild<QLabel*>("labTips");
    QPushButton* sure = window.findChild<QPushButton*>("btnSure");
    QTest::keyClicks(field, path("nowhere"));

    QStringList tips;
    // Clicks and records the tip as it stands just after the click, before any timer has run.
    const auto refuse = [&] {
        sure->click();
        tips << tip->text();
    };
    // The first click's timer empties the tip, not the second's.
    const QString seen = testwaits::firstTimerClears(refuse, [&] { return tip->text().isEmpty(); });
    // A non-empty result from firstTimerClears describes what went wrong and is printed as the
    // failure message.
    QVERIFY2(seen.isEmpty(), qPrintable(seen));
    // Both clicks show the same tip at once.
    QCOMPARE(tips, QStringList({"请输入有效的3dsmax路径", "请输入有效的3dsmax路径"}));
    // A refused click keeps the typed text and the window, raises no box and creates nothing on
    // disk.
    QCOMPARE(field->text(), path("nowhere"));
    QVERIFY(window.isVisible());
    QVERIFY(boxes.seen.isEmpty());
    QVERIFY(!QFileInfo::exists(path("nowhere")));

    // resetAndShow leaves the tip alone.
    sure->click();
    window.resetAndShow();
    // The tip set by the last click is still showing after resetAndShow.
    QCOMPARE(tip->text(), QString("请输入有效的3dsmax路径"));
}

void tst_PluginRepair::enterDoesNothing()
{
    QVERIFY(writeFile(path("max/3dsmax.exe"), "MZ"));
    BoxRecorder boxes;
    PluginFixedByManualWgt window;
    window.resetAndShow();
    QLineEdit* field = window.findChild<QLineEdit*>("txtMaxPath");
    QTest::keyClicks(field, path("max"));
    // Both Return and the keypad Enter are tried, and neither may start the repair.
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Enter);
    // The short wait gives any queued handling a chance to run before the checks that nothing
    // happened.
    QTest::qWait(50);
    QVERIFY(boxes.seen.isEmpty());
    QVERIFY(!QFileInfo::exists(path("max/stdplugs")));
    QVERIFY(window.isVisible());
}

void tst_PluginRepair::resultWindowGrowsWithRows()
{
    QVector<int> heights;
    // A fresh window for 0 to 3 rows, so that the heights can be compared between them.
    for (int rows = 0; rows <= 3; ++rows) {
        PluginFixedWgt window;
        for (int i = 0; i < rows; ++i) {
            // Made without a parent; addMessageWgt must move it into wgtMaxMessage, which is
            // checked below.
            auto* row = new PluginMessageWgt(nullptr);
            // The third argument is false only for the second row, so both kinds of row appear
            // once there are at least two.
            row->setMessage(QString::number(2018 + i), QString("C:/Max %1/").arg(i), i != 1);
            window.addMessageWgt(row);
        }
        // finishLayout comes after the last row; the window still stays hidden until show.
        window.finishLayout();
        QVERIFY(window.isHidden());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, testwaits::kHangCapMs));
        // The width stays 600 whatever the number of rows.
        QCOMPARE(window.width(), 600);
        heights << window.height();

        const QList<PluginMessageWgt*> shown = window.findChildren<PluginMessageWgt*>();
        QCOMPARE(shown.size(), rows);
        for (PluginMessageWgt* row : shown) {
            QCOMPARE(row->height(), 45);
            QCOMPARE(row->parentWidget(), window.findChild<QWidget*>("wgtMaxMessage"));
        }
        // Both buttons close it, and closing only hides it.
        window.findChild<QPushButton*>(rows % 2 ? "pushButton" : "pushButton_2")->click();
        QVERIFY(window.isHidden());
    }
    // Each row after the first adds exactly its own 45 pixels.
    QCOMPARE(heights[2] - heights[1], 45);
    QCOMPARE(heights[3] - heights[2], 45);
    // The first row may add more than its 45 pixels, e.g. if spacing around the row area appears
    // once it is no longer empty.
    QVERIFY(heights[1] - heights[0] >= 45);
}

QTEST_MAIN(tst_PluginRepair)
#include "tst_pluginrepair.moc"
