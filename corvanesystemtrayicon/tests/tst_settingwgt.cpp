// The settings page: Session's preferences shown without echo and sent back as five values, the
// folder-opening boxes in corvane.ini, the download folder chooser, and the maintenance actions
// (repair result, clear cache, network reset, speed test, update check, QR picture, context menu).
#include "BoxRecorder.h"
#include "DesktopShell.h"
#include "FileDialogs.h"
#include "LogCapture.h"
#include "NetworkReset.h"
#include "PluginFixedWgt.h"
#include "ProgramFolder.h"
#include "SessionCalls.h"
#include "SettingWgt.h"
#include "Session.h"
#include "TestWaits.h"
#include "WidgetShots.h"
#include "utils.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "TestHttpServer.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Status = NetworkReset::Result::Status;

// One call to updateSettingConfig, as read back from the journal. operator== lets QCOMPARE compare
// whole lists of them, and the Q_DECLARE_METATYPE below lets a Sent be a data column.
struct Sent
{
    QString dir;
    bool notify;
    bool autoDownload;
    int downloadWay;
    int uploadWay;
    bool operator==(const Sent& o) const
    {
        return dir == o.dir && notify == o.notify && autoDownload == o.autoDownload && downloadWay == o.downloadWay
            && uploadWay == o.uploadWay;
    }
};

// Each recorded updateSettingConfig call, oldest first. Tests compare the full list, so both the
// number of sends and their order count. A member missing from a call reads as an empty string,
// false or 0.
QList<Sent> sentSettings(const SessionCalls& calls)
{
    QList<Sent> sent;
    for (const QJsonObject& a : calls.of("updateSettingConfig"))
        sent << Sent{a.value("dir").toString(), a.value("notify").toBool(), a.value("autoDownload").toBool(),
                     a.value("downloadWay").toInt(), a.value("uploadWay").toInt()};
    return sent;
}

// Gives "<missing>" when the file cannot be opened, so an absent file never matches expected text,
// including empty text.
QString iniText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

// Creates the parent folders first. It is true only when the file opened and every byte was
// written.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every top-level PluginFixedWgt, hidden ones included. cleanup deletes them all, so no window
// from one test reaches the next test's count.
QList<PluginFixedWgt*> resultWindows()
{
    QList<PluginFixedWgt*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<PluginFixedWgt*>(w))
            windows << window;
    return windows;
}

// Only the visible result windows. Hidden windows left from earlier work must not count as a new
// result.
QList<PluginFixedWgt*> shownResultWindows()
{
    QList<PluginFixedWgt*> shown;
    for (PluginFixedWgt* w : resultWindows())
        if (w->isVisible())
            shown << w;
    return shown;
}

// Each row as "version|folder|state".
QStringList rowsOf(PluginFixedWgt* window)
{
    // The layout is checked on every pass, so a holder without a layout yields an empty list. Each
    // row widget must carry all three labels, or findChild returns null here.
    QStringList rows;
    const QWidget* holder = window->findChild<QWidget*>("wgtMaxMessage");
    for (int i = 0; holder->layout() && i < holder->layout()->count(); ++i) {
        QWidget* row = holder->layout()->itemAt(i)->widget();
        rows << row->findChild<QLabel*>("labVersion")->text() + "|" + row->findChild<QLabel*>("labPath")->text() + "|"
                    + row->findChild<QLabel*>("labFixState")->text();
    }
    return rows;
}

// Copies the session's state and replaces the whole account list with one account. It then writes
// the state back, so any other accounts are gone. When in is false, loggedInAccount is set to an
// empty string.
void logIn(bool in)
{
    SessionState state = Session::instance()->state();
    SessionAccount account;
    account.account = "13800138000";
    account.password = "secret";
    state.accounts = {account};
    state.loggedInAccount = in ? account.account : QString();
    Session::instance()->setState(state);
}

// init sets "-1", which the clear-cache rows treat as idle. Any other id, the empty one included,
// counts as an upload in progress.
void setUploadTask(const std::string& taskId)
{
    SessionState state = Session::instance()->state();
    state.uploadTask.taskId = taskId;
    Session::instance()->setState(state);
}

// Chooses the first entry of the page's context menu, or closes the menu without a choice.
void answerContextMenu(bool choose)
{
    // The menu runs its own event loop inside sendEvent, so the answer has to come from a timer
    // started beforehand. The timer polls every 10 ms until a QMenu is the active popup.
    QTimer* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, choose] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // The timer is stopped and scheduled for deletion before the menu is answered, so it never
        // fires again once the menu closes.
        poll->deleteLater();
        poll->stop();
        if (choose) {
            QCOMPARE(menu->actions().size(), 1);
            QCOMPARE(menu->actions().first()->text(), QString("打开安装目录"));
            // Making the first action active and pressing Return triggers it. Escape closes the
            // menu without triggering anything.
            menu->setActiveAction(menu->actions().first());
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            QTest::keyClick(menu, Qt::Key_Escape);
        }
    });
    poll->start(10);
}

// Sets or clears the immutable flag with chattr and is true only on exit code 0. This usually
// needs privileges, so callers must handle failure.
bool makeImmutable(const QString& path, bool on)
{
    return QProcess::execute("chattr", {on ? "+i" : "-i", path}) == 0;
}

} // namespace

// QTest::addColumn and QFETCH need both types registered with the meta-type system.
Q_DECLARE_METATYPE(Sent)
Q_DECLARE_METATYPE(Status)

class tst_SettingWgt final : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs init before and cleanup after every test function and every data row, so each
    // row gets a fresh folder, journal and set of fakes.
    void init();
    void cleanup();

    void folderBoxesFromIni_data();
    void folderBoxesFromIni();
    void folderBoxesWriteIni();
    void versionOfTheProgram();
    void sessionSettingsShownWithoutEcho_data();
    void sessionSettingsShownWithoutEcho();
    void userChangesSendFiveValues();
    void changesBeforeFirstSettingsAreSent();
    void downloadFolderChooser_data();
    void downloadFolderChooser();
    void chooserOpensAtTheCurrentFolder_data();
    void chooserOpensAtTheCurrentFolder();
    void openCurrentFolder();

    void automaticRepairEndToEnd();
    void repairResults_data();
    void repairResults();
    void manualRepairOpensEmpty();
    void clearCacheRefusedWhileUploading_data();
    void clearCacheRefusedWhileUploading();
    void clearCacheRemovesPackingLeftovers();
    void clearCacheReportsWhatItCouldNotRemove();
    void clearCacheInSharedTempClearsOnlyOurs();
    void clearCacheUnderFallback_data();
    void clearCacheUnderFallback();
    void networkReset_data();
    void networkReset();
    void speedTestAndUpdateCheck();
    void servicePicture_data();
    void servicePicture();
    void contextMenuOpensProgramFolder();
    void screenshot();

private:
    // Resolves name inside this test's own temporary folder.
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Creates and shows the page on first use. Where a test first calls it decides when the page
    // reads corvane.ini and the program version.
    SettingWgt* page();
    // Clicks "清空缓存" with temp as the system's temporary folder, answering its question with confirm.
    void clickClearCache(const QString& temp, bool confirm);

    // Looks a widget up by object name, creating the page if needed. It returns null when no such
    // child exists.
    template<typename T>
    T* child(const char* name) { return page()->findChild<T*>(name); }

    // Reset last in cleanup, after everything that may still hold files inside it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Journal of the calls the page makes to the session, stored as journal.jsonl in the temporary
    // folder.
    std::unique_ptr<SessionCalls> m_calls;
    // Records message boxes as "title|text" in seen and answers questions from answers, in order.
    std::unique_ptr<BoxRecorder> m_boxes;
    // Owned here and destroyed first in cleanup, while the fakes it uses are still registered.
    std::unique_ptr<SettingWgt> m_page;
    // Records shell requests as "open <folder>" or "url <address>".
    FakeDesktopShell m_shell;
    // Fake network reset: whether it is available, what a run returns, how many runs happened and
    // the last timeout given.
    FakeNetworkReset m_reset;
    QStringList m_chooser;   // requests the folder chooser got, "caption|dir|options"
    // Returned to every chooser request. Empty stands for a cancelled dialog.
    QString m_chooserAnswer;
};

void tst_SettingWgt::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The program folder must exist and be registered before the page is built, because
    // construction reads and writes corvane.ini there.
    QVERIFY(QDir().mkpath(path("program")));
    ProgramFolder::setPathForTests(path("program"));
    m_calls = std::make_unique<SessionCalls>(path("journal.jsonl"));
    m_boxes = std::make_unique<BoxRecorder>();
    // The fakes are members that live across all tests. Reassigning them drops requests and
    // answers left from the previous test.
    m_shell = FakeDesktopShell();
    DesktopShell::setCurrent(&m_shell);
    m_reset = FakeNetworkReset();
    NetworkReset::setCurrent(&m_reset);
    m_chooser.clear();
    m_chooserAnswer.clear();
    // Each request is logged as "caption|dir|options". The first arg fills %1 and %2 and the
    // second fills %3.
    FileDialogs::setAnswerer([this](const FileDialogs::Request& r) {
        m_chooser << QString("%1|%2|%3").arg(r.caption, r.dir).arg(int(r.options));
        return m_chooserAnswer;
    });
    // Every test starts logged in with no upload in progress, so the repair result window and
    // clear cache are allowed unless a row changes this.
    logIn(true);
    setUploadTask("-1");
}

// Order matters: the page and result windows go before the hooks they call are unset, and the
// program folder is unregistered before its temporary folder is removed.
void tst_SettingWgt::cleanup()
{
    m_page.reset();
    qDeleteAll(resultWindows());
    FileDialogs::setAnswerer({});
    NetworkReset::setCurrent(nullptr);
    DesktopShell::setCurrent(nullptr);
    m_boxes.reset();
    m_calls.reset();
    ProgramFolder::setPathForTests(QString());
    m_dir.reset();
}

SettingWgt* tst_SettingWgt::page()
{
    if (!m_page) {
        m_page = std::make_unique<SettingWgt>(nullptr);
        // Shown so that isVisible reflects the page's own choices. A child of a hidden window is
        // never visible.
        m_page->show();
    }
    return m_page.get();
}

void tst_SettingWgt::folderBoxesFromIni_data()
{
    // An empty value means no corvane.ini exists before the page is built.
    QTest::addColumn<QByteArray>("ini");   // empty: no file
    QTest::addColumn<bool>("autoBox");
    QTest::addColumn<bool>("manualBox");
    QTest::addColumn<QString>("iniAfter");

    // Worked example: with no file, the page writes autoOpenDir=true and manualOpenDir=false. Both
    // boxes then come up unchecked, because the automatic box is checked only when autoOpenDir is
    // false.
    const QString defaults = "[AutoDownload]\nautoOpenDir=true\n\n[ManualDownload]\nmanualOpenDir=false\n";
    QTest::newRow("no file: defaults written") << QByteArray() << false << false << defaults;
    // autoOpenDir=false checks the automatic box, and manualOpenDir=true checks the manual one.
    // The file is left as written.
    QTest::newRow("both open") << QByteArray("[AutoDownload]\nautoOpenDir=false\n[ManualDownload]\nmanualOpenDir=true\n")
                               << true << true << QString();
    // The default values in an existing file give two unchecked boxes, and the file is not
    // rewritten.
    QTest::newRow("neither open") << QByteArray(defaults.toUtf8()) << false << false << QString();
    // A missing key reads false: the automatic box shows the opposite.
    QTest::newRow("keys missing") << QByteArray("[Other]\nx=1\n") << true << false << QString();
}

void tst_SettingWgt::folderBoxesFromIni()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, autoBox);
    QFETCH(bool, manualBox);
    QFETCH(QString, iniAfter);

    const QString iniPath = path("program/corvane.ini");
    // Rows with no ini write nothing, so the page itself must create the file with defaults.
    if (!ini.isEmpty())
        QVERIFY(writeFile(iniPath, ini));
    page();
    QCOMPARE(child<QCheckBox>("cbxOpendir")->isChecked(), autoBox);
    QCOMPARE(child<QCheckBox>("cbxOpendirManual")->isChecked(), manualBox);
    // An existing file must come back byte for byte, which shows the page did not rewrite it.
    QCOMPARE(iniText(iniPath), iniAfter.isEmpty() ? QString::fromUtf8(ini) : iniAfter);
    // Construction sends nothing to the session.
    QCOMPARE(m_calls->of("updateSettingConfig").size(), 0);
    // Not a program of this folder: the version is unknown.
    QCOMPARE(child<QLabel>("labVersion")->text(), QString("当前版本 v"));
}

void tst_SettingWgt::folderBoxesWriteIni()
{
    const QString iniPath = path("program/corvane.ini");
    QCheckBox* autoBox = child<QCheckBox>("cbxOpendir");
    QCheckBox* manualBox = child<QCheckBox>("cbxOpendirManual");

    // The page starts from the written defaults. The first click checks the automatic box, which
    // stores autoOpenDir=false.
    autoBox->click();
    QCOMPARE(QSettings(iniPath, QSettings::IniFormat).value("AutoDownload/autoOpenDir").toString(), QString("false"));
    manualBox->click();
    QCOMPARE(QSettings(iniPath, QSettings::IniFormat).value("ManualDownload/manualOpenDir").toString(), QString("true"));
    autoBox->click();
    manualBox->click();
    // After both boxes return to their start, the file text equals the defaults again, including
    // the blank line between groups.
    QCOMPARE(iniText(iniPath), QString("[AutoDownload]\nautoOpenDir=true\n\n[ManualDownload]\nmanualOpenDir=false\n"));

    // Written while Session's settings are applied too, and never sent to Session.
    page()->initConfig("/srv/results", false, false, 1, 0);
    // Worked example: the automatic box is unchecked again after the earlier clicks, so this click
    // checks it and stores false.
    autoBox->click();
    QCOMPARE(QSettings(iniPath, QSettings::IniFormat).value("AutoDownload/autoOpenDir").toBool(), false);
    QCOMPARE(m_calls->of("updateSettingConfig").size(), 0);
}

void tst_SettingWgt::versionOfTheProgram()
{
    // CORVANE_PROGRAM_DIR is a compile-time path to the built program. Without a readable version
    // the test is skipped rather than failed.
    const QString program = QStringLiteral(CORVANE_PROGRAM_DIR "/CorvaneSystemTrayIcon");
    QString version;
    if (!Utils::getEXEVersion(program, version))
        QSKIP("the program is not built");
    // The link must exist before child() first builds the page, because the version label is
    // filled at construction.
    QVERIFY(QFile::link(program, path("program/CorvaneSystemTrayIcon")));
    QCOMPARE(child<QLabel>("labVersion")->text(), "当前版本 v" + version);
    // Three dots means a four-part version.
    QVERIFY(version.count('.') == 3);
}

void tst_SettingWgt::sessionSettingsShownWithoutEcho_data()
{
    QTest::addColumn<int>("downloadWay");
    QTest::addColumn<int>("uploadWay");
    // Names of the radio buttons expected to be checked.
    QTest::addColumn<QString>("checkedDownload");   // empty: neither
    QTest::addColumn<QString>("checkedUpload");
    QTest::addColumn<bool>("folderRow");
    QTest::addColumn<Sent>("afterClick");            // after the user toggles automatic download

    QTest::newRow("fixed folder, line 2") << 1 << 1 << "radioFixPath" << "radioLine2" << true
                                          << Sent{"/srv/results", true, false, 1, 1};
    // Worked example: downloadWay 0 checks radioFixPath. Toggling automatic download then sends
    // downloadWay 1, the value shown, and not the 0 that came in.
    QTest::newRow("way 0 shows as fixed and is sent as 1") << 0 << 0 << "radioFixPath" << "radioLine1" << true
                                                           << Sent{"/srv/results", true, false, 1, 0};
    QTest::newRow("beside the scene, line 3") << 2 << 2 << "radioMaxPath" << "radioLine3" << false
                                              << Sent{"/srv/results", true, false, 2, 2};
    // Ways 3 and 5 check no radio button. The send after the click carries 1 and 0, the page's
    // starting ways, while the folder and notify still come from Session.
    QTest::newRow("unknown ways change nothing") << 3 << 5 << "" << "" << true
                                                 << Sent{"/srv/results", true, false, 1, 0};
}

void tst_SettingWgt::sessionSettingsShownWithoutEcho()
{
    QFETCH(int, downloadWay);
    QFETCH(int, uploadWay);
    QFETCH(QString, checkedDownload);
    QFETCH(QString, checkedUpload);
    QFETCH(bool, folderRow);
    QFETCH(Sent, afterClick);

    page();
    // Emitted directly, as Session would, so this exercises the page's slot for incoming settings.
    emit Session::instance()->sglSettingConfig("/srv/results", true, true, downloadWay, uploadWay);

    QCOMPARE(child<QLineEdit>("txtDownloadPath")->text(), QString("/srv/results"));
    QVERIFY(child<QCheckBox>("cbxAutoNotify")->isChecked());
    QVERIFY(child<QCheckBox>("cbxAutoDownload")->isChecked());
    // The notify box takes Session's value while hidden, and the upload radios are hidden too.
    QVERIFY(child<QCheckBox>("cbxAutoNotify")->isHidden());
    for (const char* name : {"radioFixPath", "radioMaxPath"})
        QCOMPARE(child<QRadioButton>(name)->isChecked(), checkedDownload == name);
    for (const char* name : {"radioLine1", "radioLine2", "radioLine3"}) {
        QCOMPARE(child<QRadioButton>(name)->isChecked(), checkedUpload == name);
        QVERIFY(child<QRadioButton>(name)->isHidden());
    }
    for (const char* name : {"txtDownloadPath", "btnChangePath", "btnOpenCurPath"})
        QCOMPARE(child<QWidget>(name)->isVisible(), folderRow);
    QVERIFY(child<QLabel>("label_10")->isVisible());
    // Applying Session's values must not send them back, or every update would echo to Session.
    QCOMPARE(m_calls->of("updateSettingConfig").size(), 0);

    // The box was checked by Session's values, so this click unchecks it and produces exactly one
    // send, with autoDownload false.
    child<QCheckBox>("cbxAutoDownload")->click();
    QCOMPARE(sentSettings(*m_calls), QList<Sent>{afterClick});
}

void tst_SettingWgt::userChangesSendFiveValues()
{
    // initConfig applies the values the same way the Session signal does, without sending.
    page()->initConfig("/srv/results", false, false, 1, 1);

    child<QRadioButton>("radioMaxPath")->click();
    // Choosing the scene-side way hides the folder row. Choosing the fixed folder shows it again.
    QVERIFY(!child<QWidget>("btnChangePath")->isVisible());
    child<QRadioButton>("radioFixPath")->click();
    QVERIFY(child<QWidget>("btnChangePath")->isVisible());
    child<QCheckBox>("cbxAutoDownload")->click();
    // The hidden notify switch and upload line travel unchanged with every change.
    page()->initConfig("/srv/results", true, false, 1, 2);
    child<QCheckBox>("cbxAutoDownload")->click();

    // Four sends: way 2, way 1, automatic download on, and the send after initConfig. The hidden
    // notify and upload values come from the last applied settings.
    const QList<Sent> expected{{"/srv/results", false, false, 2, 1},
                               {"/srv/results", false, false, 1, 1},
                               {"/srv/results", false, true, 1, 1},
                               {"/srv/results", true, true, 1, 2}};
    QCOMPARE(sentSettings(*m_calls), expected);
}

void tst_SettingWgt::changesBeforeFirstSettingsAreSent()
{
    child<QCheckBox>("cbxAutoDownload")->click();
    QCOMPARE(sentSettings(*m_calls), (QList<Sent>{{"", false, true, 1, 0}}));
}

void tst_SettingWgt::downloadFolderChooser_data()
{
    // A refused answer shows a message box and changes nothing.
    QTest::addColumn<QString>("answer");   // relative to the test folder; "-" for cancelled
    QTest::addColumn<bool>("refused");

    QTest::newRow("cancelled") << "-" << false;
    QTest::newRow("elsewhere") << "results" << false;
    // Matching by text prefix is not enough: "program-results" is a different folder and is
    // accepted.
    QTest::newRow("a name that only starts like the program folder") << "program-results" << false;
    QTest::newRow("the program folder") << "program" << true;
    QTest::newRow("the program folder with a trailing slash") << "program/" << true;
    // The answer is normalised before comparison, so a "..", a "." or a trailing slash cannot hide
    // the program folder.
    QTest::newRow("the program folder spelled with dots") << "results/../program/." << true;
    QTest::newRow("inside the program folder") << "program/Results" << true;
    // Links are resolved, so a folder reached through a link into the program folder is refused
    // too.
    QTest::newRow("a link to inside the program folder") << "link-to-program/Results" << true;
}

void tst_SettingWgt::downloadFolderChooser()
{
    QFETCH(QString, answer);
    QFETCH(bool, refused);

    for (const char* folder : {"results", "program-results", "program/Results"})
        QVERIFY(QDir().mkpath(path(folder)));
    // The link target is the registered program folder.
    QVERIFY(QFile::link(path("program"), path("link-to-program")));
    const QString current = path("current");
    QVERIFY(QDir().mkpath(current));
    page()->initConfig(current, false, true, 1, 0);

    // An empty answer is how the answerer reports a cancelled chooser.
    m_chooserAnswer = answer == "-" ? QString() : path(answer);
    child<QToolButton>("btnChangePath")->click();

    // The chooser must list folders only and must not resolve links itself, since the page judges
    // the resolved path afterwards.
    const int options = int(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    QCOMPARE(m_chooser, QStringList{QString("保存路径|%1|%2").arg(current).arg(options)});
    if (answer == "-") {
        QCOMPARE(child<QLineEdit>("txtDownloadPath")->text(), current);
        QCOMPARE(m_calls->of("updateSettingConfig").size(), 0);
        QVERIFY(m_boxes->seen.isEmpty());
    } else if (refused) {
        // The refusal box may appear after the click returns, so it is awaited up to the hang cap.
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->seen, QStringList{"修改保存路径失败|客户端更新会清理安装目录所有内容，为防止删除下载结果，请选择其他目录保存!"}, testwaits::kHangCapMs);
        QCOMPARE(child<QLineEdit>("txtDownloadPath")->text(), current);
        QCOMPARE(m_calls->of("updateSettingConfig").size(), 0);
    } else {
        QCOMPARE(child<QLineEdit>("txtDownloadPath")->text(), m_chooserAnswer);
        // An accepted folder is shown and sent at once with the other four values unchanged.
        QCOMPARE(sentSettings(*m_calls), (QList<Sent>{{m_chooserAnswer, false, true, 1, 0}}));
        QVERIFY(m_boxes->seen.isEmpty());
    }
}

// 更改 opens where results go now, never in the program's working folder.
void tst_SettingWgt::chooserOpensAtTheCurrentFolder_data()
{
    QTest::addColumn<QString>("shown");    // the folder the page shows, relative to the test folder; "" for none
    QTest::addColumn<QString>("opensAt");  // relative to the test folder; "~" for the home folder

    // A folder name with a space and non-ASCII characters must reach the chooser unchanged.
    QTest::newRow("the folder shown") << "results/渲染 结果" << "results/渲染 结果";
    // Worked example: results/new/deeper does not exist and neither does results/new, so the
    // chooser opens at results.
    QTest::newRow("a folder not made yet: its nearest parent") << "results/new/deeper" << "results";
    QTest::newRow("a file where the folder was: its parent") << "results/file" << "results";
    // No folder shown means the chooser opens at the home folder.
    QTest::newRow("no folder shown: home") << "" << "~";
}

void tst_SettingWgt::chooserOpensAtTheCurrentFolder()
{
    QFETCH(QString, shown);
    QFETCH(QString, opensAt);

    QVERIFY(QDir().mkpath(path("results/渲染 结果")));
    QVERIFY(writeFile(path("results/file"), "x"));
    page()->initConfig(shown.isEmpty() ? QString() : path(shown), false, true, 1, 0);
    child<QToolButton>("btnChangePath")->click();

    const QString expected = opensAt == "~" ? QDir::homePath() : path(opensAt);
    QCOMPARE(m_chooser.size(), 1);
    // Field 1 of "caption|dir|options" is the folder the chooser was opened at.
    QCOMPARE(m_chooser.first().section('|', 1, 1), expected);
}

void tst_SettingWgt::openCurrentFolder()
{
    // The folder need not exist. The shell is asked to open the exact text, spaces and non-ASCII
    // included.
    page()->initConfig("/srv/下载 results", false, true, 1, 0);
    child<QToolButton>("btnOpenCurPath")->click();
    QCOMPARE(m_shell.requests, QStringList{"open /srv/下载 results"});
}

void tst_SettingWgt::automaticRepairEndToEnd()
{
    // Two installations the registry lists: one takes the script, one cannot (its plug-in folder
    // is blocked by a file).
    const QString good = path("max/3ds Max 2020");
    const QString blocked = path("max/3ds Max 2018");
    // Only the presence of 3dsmax.exe matters here, so two bytes are enough.
    QVERIFY(writeFile(good + "/3dsmax.exe", "MZ"));
    QVERIFY(writeFile(blocked + "/3dsmax.exe", "MZ"));
    // A plain file named stdplugs stops the plug-in folder from being created in that
    // installation, so its repair must fail.
    QVERIFY(writeFile(blocked + "/stdplugs", "in the way"));
    const QString key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Autodesk\\3dsMax\\";
    // Each section is named by the registry key plus a version, and gives Installdir with a
    // trailing slash and ProductName.
    QVERIFY(writeFile(path("registry.ini"),
                      QString("[%1%2]\nInstalldir=%3\nProductName=Autodesk 3ds Max 2020\n\n"
                              "[%1%4]\nInstalldir=%5\nProductName=Autodesk 3ds Max 2018\n")
                          .arg(key, "22.0", good + "/", "20.0", blocked + "/").toUtf8()));
    // Points the page's installation lookup at the file above, so the registry lists exactly these
    // two installations.
    qputenv("CORVANE_REGISTRY_FILE", path("registry.ini").toUtf8());
    const QString appPathBefore = Session::instance()->appPath();
    // The repair runs with the built program folder as the application path.
    Session::instance()->setAppPath(QStringLiteral(CORVANE_PROGRAM_DIR));

    child<QToolButton>("btnFixedPlugin")->click();
    QTRY_COMPARE_WITH_TIMEOUT(shownResultWindows().size(), 1, testwaits::kHangCapMs);
    // The path and environment are restored only once the window is shown, since the repair uses
    // them until then.
    Session::instance()->setAppPath(appPathBefore);
    qunsetenv("CORVANE_REGISTRY_FILE");

    // The session call cjxf must have been made during the repair.
    QVERIFY(m_calls->members().contains("cjxf"));
    QStringList rows = rowsOf(shownResultWindows().first());
    // Installations may be reported in any order, so the rows are sorted before comparison.
    rows.sort();
    QCOMPARE(rows, (QStringList{"2018|" + blocked + "/|修复失败", "2020|" + good + "/|修复成功"}));
    // The startup script must have been copied into the installation that accepted it.
    QVERIFY(QFileInfo::exists(good + "/stdplugs/cvn/corvane_startup.mse"));
}

void tst_SettingWgt::repairResults_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<bool>("loggedIn");
    // Rows are "version|folder|state". A single "-" means no window may appear.
    QTest::addColumn<QStringList>("rows");   // of the window shown; "-" for none shown
    QTest::addColumn<QString>("logLine");

    const QByteArray two = R"([{"install_dir":"C:/Max 2018/","name":"3ds Max 2018","result":true,"version":"2018"},)"
                           R"({"install_dir":"D:/Max 2020/","name":"3ds Max 2020","result":false,"version":"2020"}])";
    QTest::newRow("two installations") << two << true
                                       << QStringList{"2018|C:/Max 2018/|修复成功", "2020|D:/Max 2020/|修复失败"} << "";
    // The same report gives no window when nobody is logged in.
    QTest::newRow("nobody logged in") << two << false << QStringList{"-"} << "";
    // Missing members show as empty labels. A missing result shows the success text, as "||修复成功"
    // for the first object shows.
    QTest::newRow("members missing") << QByteArray(R"([{"name":"x"},{"version":"2019","result":true}])") << true
                                     << QStringList{"||修复成功", "2019||修复成功"} << "";
    // A JSON object rather than an array still opens the window, with no rows.
    QTest::newRow("an object lists nothing") << QByteArray(R"({"version":"2018"})") << true << QStringList() << "";
    // An empty array and unparsable output open no window. Each writes its own log line instead.
    QTest::newRow("empty array") << QByteArray("[]\n") << true << QStringList{"-"} << "I parse json null or empty";
    QTest::newRow("no output") << QByteArray() << true << QStringList{"-"} << "I parse json error";
    QTest::newRow("not JSON") << QByteArray("repair failed") << true << QStringList{"-"} << "I parse json error";
}

void tst_SettingWgt::repairResults()
{
    QFETCH(QByteArray, report);
    QFETCH(bool, loggedIn);
    QFETCH(QStringList, rows);
    QFETCH(QString, logLine);

    logIn(loggedIn);
    page();
    // Captures log lines from here on, so it must exist before the signal is emitted.
    LogCapture log;
    // Exit code 0 and a third argument the page does not use.
    emit Session::instance()->pluginFixFinished(0, report, QByteArray("ignored"));

    if (rows == QStringList{"-"}) {
        QCOMPARE(shownResultWindows().size(), 0);
    } else {
        QCOMPARE(shownResultWindows().size(), 1);
        PluginFixedWgt* window = shownResultWindows().first();
        QCOMPARE(rowsOf(window), rows);
        // Each shown window is 600 wide, frameless and application-modal.
        QCOMPARE(window->width(), 600);
        QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(window->windowModality(), Qt::ApplicationModal);
    }
    if (!logLine.isEmpty()) {
        bool found = false;
        // Only the start of a line is compared, so text after the expected prefix does not matter.
        for (const QString& line : log.lines())
            found = found || line.startsWith(logLine);
        QVERIFY2(found, qPrintable(log.lines().join('\n')));
    }
    // Repair results never show a message box, in any row.
    QVERIFY(m_boxes->seen.isEmpty());
}

void tst_SettingWgt::manualRepairOpensEmpty()
{
    child<QToolButton>("btnFixedPluginManual")->click();
    QWidget* manual = nullptr;
    // Found by object name among the top-level windows. If several exist, the last one listed is
    // taken.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "PluginFixedByManualWgt")
            manual = w;
    QVERIFY(manual);
    QVERIFY(manual->isVisible());
    QCOMPARE(manual->findChild<QLineEdit*>("txtMaxPath")->text(), QString());
}

void tst_SettingWgt::clickClearCache(const QString& temp, bool confirm)
{
    // TMPDIR is set only for the click, which runs the question and the clearing before returning.
    const QByteArray tempBefore = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp.toUtf8());
    // A single answer, used by the confirmation question.
    m_boxes->answers = {confirm};
    child<QPushButton>("btnClearCache")->click();
    qputenv("TMPDIR", tempBefore);
}

void tst_SettingWgt::clearCacheRefusedWhileUploading_data()
{
    QTest::addColumn<QString>("taskId");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QStringList>("boxes");

    const QString busy = "清空缓存失败|请等待所有任务上传完成后再使用此功能";
    const QString question = "清空缓存提示|请确保当前没有任务处于正在打包中或上传中状态，否则会直接导致上传失败";
    // While uploading, the page refuses with the busy box and never asks the question.
    QTest::newRow("uploading") << "1024" << true << QStringList{busy};
    // An empty task id is treated as busy as well.
    QTest::newRow("empty id counts as busy") << "" << true << QStringList{busy};
    // With id "-1" the question is asked. Answering no leaves only the question box.
    QTest::newRow("idle but not confirmed") << "-1" << false << QStringList{question};
}

void tst_SettingWgt::clearCacheRefusedWhileUploading()
{
    QFETCH(QString, taskId);
    QFETCH(bool, confirm);
    QFETCH(QStringList, boxes);

    QVERIFY(writeFile(path("temp/corvane_abc/scene.max"), "scene"));
    setUploadTask(taskId.toStdString());
    clickClearCache(path("temp"), confirm);

    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->seen, boxes, testwaits::kHangCapMs);
    // In every row, the leftover packing folder survives.
    QVERIFY(QFileInfo::exists(path("temp/corvane_abc/scene.max")));
}

void tst_SettingWgt::clearCacheRemovesPackingLeftovers()
{
    const QString temp = path("temp");
    const QString long30 = QString(30, 'a');
    const QString long29 = QString(29, 'b');
    // Worked example: corvane_ folders in any letter case go. .zip files whose name before the
    // extension is 30 characters go, in any extension case; 29 characters, a dot in that name, or
    // another extension keeps the file.
    for (const QString& file : QStringList{"corvane_abc/scene.max", "CORVANE_Upper/a/b.txt", "corvane_preview/1.jpg",
                                "other/keep.txt", "outside/keep.txt", QString(long30 + ".zip"),
                                QString(long29 + ".zip"), QString("ab.c" + long30 + ".zip"), QString(long30 + ".ZIP"),
                                QString(long30 + ".txt")})
        QVERIFY(writeFile(temp + "/" + file, "x"));
    // Links are neither followed nor removed.
    QVERIFY(QFile::link(path("temp/outside"), temp + "/corvane_link"));
    // A link to a file with a 31-character name ending in .zip must be kept even though its name
    // matches.
    QVERIFY(QFile::link(path("temp/outside/keep.txt"), temp + "/" + QString(31, 'c') + ".zip"));

    clickClearCache(temp, true);

    // Two boxes: the confirmation question, then the result.
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->seen.size(), 2, testwaits::kHangCapMs);
    QCOMPARE(m_boxes->seen.last(), QString("清理成功|已经清空缓存文件"));
    // System is included so broken or special entries would be listed too.
    QStringList left = QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    left.sort();
    QStringList expected{"other", "outside", "corvane_link", long29 + ".zip", "ab.c" + long30 + ".zip",
                         long30 + ".txt", QString(31, 'c') + ".zip"};
    expected.sort();
    QCOMPARE(left, expected);
    QVERIFY(QFileInfo::exists(temp + "/outside/keep.txt"));
    // A fully successful clear writes nothing to the client log.
    QCOMPARE(m_calls->of("writeClientLog").size(), 0);
}

void tst_SettingWgt::clearCacheReportsWhatItCouldNotRemove()
{
    const QString temp = path("temp");
    const QString lockedFile = temp + "/corvane_locked/in-use.max";
    const QString lockedZip = temp + "/" + QString(32, 'z') + ".zip";
    QVERIFY(writeFile(lockedFile, "x"));
    QVERIFY(writeFile(lockedZip, "x"));
    QVERIFY(writeFile(temp + "/corvane_free/a.max", "x"));
    // Without working chattr nothing can be made undeletable here, so the test is skipped.
    if (!makeImmutable(lockedFile, true))
        QSKIP("chattr cannot make a file undeletable here");
    // The archive's lock result is asserted only later, after both files are unlocked. A failed
    // check here would leave an immutable file that blocks removing the temporary folder.
    const bool zipLocked = makeImmutable(lockedZip, true);

    clickClearCache(temp, true);
    // Unlocking comes before any assertion, because a failed assertion returns at once.
    makeImmutable(lockedFile, false);
    makeImmutable(lockedZip, false);

    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->seen.size(), 2, testwaits::kHangCapMs);
    QCOMPARE(m_boxes->seen.last(), QString("清理失败|部分缓存文件正在使用或无权删除，请稍后重试"));
    QStringList lines;
    for (const QJsonObject& args : m_calls->of("writeClientLog"))
        lines << args.value("line").toString();
    QVERIFY(zipLocked);
    // One log line per item that could not be removed. The folder is named, not the file inside
    // it, and the archive by its full path.
    QCOMPARE(lines, (QStringList{"删除打包临时文件夹失败" + temp + "/corvane_locked", "删除打包临时文件失败" + lockedZip}));
    // The rest is cleaned all the same.
    QVERIFY(!QFileInfo::exists(temp + "/corvane_free"));
}

// A temporary folder every user writes to, as /tmp is: what matches the names there belongs to
// other users and programs; ours lie in our own folder inside it.
void tst_SettingWgt::clearCacheInSharedTempClearsOnlyOurs()
{
    const QString shared = path("shared");
    QVERIFY(QDir().mkpath(shared));
    // 01777 makes the folder writable by all users with the sticky bit, as /tmp is.
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
    // Our own folder is corvane- followed by the user id, inside the shared folder.
    const QString own = shared + "/corvane-" + QString::number(::getuid());
    const QString archive = QString(40, 'a') + ".zip";
    // The same matching items are placed both in the shared folder and in our own, so only their
    // location decides what is removed.
    for (const QString& folder : {shared, own}) {
        QVERIFY(writeFile(folder + "/corvane_x/scene.max", "x"));
        QVERIFY(writeFile(folder + "/" + archive, "x"));
    }

    clickClearCache(shared, true);

    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->seen.size(), 2, testwaits::kHangCapMs);
    QCOMPARE(m_boxes->seen.last(), QString("清理成功|已经清空缓存文件"));
    // Matches lying directly in the shared folder stay. Only those inside our own folder are
    // removed.
    QVERIFY(QFileInfo::exists(shared + "/corvane_x/scene.max"));
    QVERIFY(QFileInfo::exists(shared + "/" + archive));
    QVERIFY(!QFileInfo::exists(own + "/corvane_x"));
    QVERIFY(!QFileInfo::exists(own + "/" + archive));
    // Our own folder itself stays, closed to others.
    QCOMPARE(QFileInfo(own).permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                             | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
             QFileDevice::Permissions());
}

void tst_SettingWgt::clearCacheUnderFallback_data()
{
    // "missing" leaves the named folder uncreated. "link" makes it a link to target.
    QTest::addColumn<QString>("tmpdir");    // what TMPDIR names: "missing" or "link" (to a folder of ours)
    // When true, corvane-<uid> in the system folder is a link to target, not a real folder.
    QTest::addColumn<bool>("fallbackTaken"); // corvane-<uid> in the system's folder is a link
    QTest::addColumn<QString>("box");

    QTest::newRow("TMPDIR missing") << "missing" << false << "清理成功|已经清空缓存文件";
    QTest::newRow("TMPDIR a link") << "link" << false << "清理成功|已经清空缓存文件";
    // With TMPDIR missing and the fallback only a link, there is nowhere to clear, so the failure
    // box is shown.
    QTest::newRow("no folder of ours anywhere") << "missing" << true << "清理失败|部分缓存文件正在使用或无权删除，请稍后重试";
}

// With TMPDIR unusable the cache lies in our folder in the system's temporary folder, and is
// cleared there; with no folder of ours at all nothing is cleared, and the user is told so.
void tst_SettingWgt::clearCacheUnderFallback()
{
    QFETCH(QString, tmpdir);
    QFETCH(bool, fallbackTaken);
    QFETCH(QString, box);

    const QString system = path("system");
    const QString target = path("target");
    QVERIFY(QDir().mkpath(system) && QDir().mkpath(target));
    QVERIFY(::chmod(QFile::encodeName(system).constData(), 01777) == 0);
    // Redirects the system's temporary folder to one inside the test folder. The scope guard puts
    // /tmp back even when an assertion returns early.
    Utils::setSystemTempDir(system);
    const auto restore = qScopeGuard([] { Utils::setSystemTempDir("/tmp"); });
    const QString fallback = system + "/corvane-" + QString::number(::getuid());
    if (fallbackTaken)
        QVERIFY(QFile::link(target, fallback));
    else
        QVERIFY(writeFile(fallback + "/corvane_abc/scene.max", "x"));
    // Target holds a leftover that must survive every row, since it is reached only through links.
    QVERIFY(writeFile(target + "/corvane_def/scene.max", "x"));
    const QString given = path("given");
    if (tmpdir == "link")
        QVERIFY(QFile::link(target, given));

    clickClearCache(given, true);

    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->seen.size(), 2, testwaits::kHangCapMs);
    QCOMPARE(m_boxes->seen.last(), box);
    // In the row where the fallback is a link to target, target has no corvane_abc, so this check
    // holds there too.
    QVERIFY(!QFileInfo::exists(fallback + "/corvane_abc"));
    // Nothing is cleared through a link.
    QVERIFY(QFileInfo::exists(target + "/corvane_def/scene.max"));
}

void tst_SettingWgt::networkReset_data()
{
    QTest::addColumn<bool>("available");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<Status>("status");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("logged");   // "success", "failed" or empty for nothing
    QTest::addColumn<QString>("resultBox");

    // The result texts: done, blocked by security software, and a general failure.
    const QString done = "重置网络完成|程序已经完成网络重置，需要重启电脑才能生效，请在保存图纸后，重启电脑再执行之前操作";
    const QString blocked = "错误|请关闭安全软件后重试";
    const QString failed = "错误|网络重置失败，请稍后重试";
    // Where reset is unavailable, only an information box appears, with no question and no run.
    QTest::newRow("not available here") << false << true << Status::Unavailable << 0 << QByteArray() << ""
                                        << "重置网络|当前系统不支持重置网络，请使用系统自带的网络设置";
    QTest::newRow("not confirmed") << true << false << Status::Exited << 0 << QByteArray() << "" << "";
    // Exit 0 with output in English counts as success.
    QTest::newRow("success in another language") << true << true << Status::Exited << 0
                                                 << QByteArray("Successfully reset the Winsock Catalog.") << "success" << done;
    // Worked example: the refusal text, encoded in the local 8-bit encoding, gives the blocked box
    // whether the exit code is 1 or 0. The output decides before the exit code does.
    QTest::newRow("refused by the system") << true << true << Status::Exited << 1
                                           << QString("拒绝访问。").toLocal8Bit() << "failed" << blocked;
    QTest::newRow("refused, yet exit 0") << true << true << Status::Exited << 0
                                         << QString("拒绝访问。").toLocal8Bit() << "failed" << blocked;
    // Any other failing exit, or a run that did not start, timed out or crashed, gives the general
    // failure box.
    QTest::newRow("failing exit, no output") << true << true << Status::Exited << 2 << QByteArray() << "failed" << failed;
    QTest::newRow("failed to start") << true << true << Status::FailedToStart << -1 << QByteArray() << "failed" << failed;
    QTest::newRow("timed out") << true << true << Status::TimedOut << -1 << QByteArray() << "failed" << failed;
    QTest::newRow("crashed") << true << true << Status::Crashed << -1 << QByteArray() << "failed" << failed;
}

void tst_SettingWgt::networkReset()
{
    QFETCH(bool, available);
    QFETCH(bool, confirm);
    QFETCH(Status, status);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    QFETCH(QString, logged);
    QFETCH(QString, resultBox);

    m_reset.isAvailable = available;
    // An error text is given only when the process did not exit normally.
    m_reset.answer = {status, exitCode, output, status == Status::Exited ? QString() : QString("why")};
    m_boxes->answers = {confirm};
    child<QPushButton>("btnResetNet")->click();

    const QString question = "重置网络|当前操作如果被安全软件拦截，请选择允许程序所有操作";
    QStringList boxes;
    // The question appears only when reset is available. The result box follows only when a result
    // is expected.
    if (available)
        boxes << question;
    if (!resultBox.isEmpty())
        boxes << resultBox;
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->seen, boxes, testwaits::kHangCapMs);
    QCOMPARE(m_reset.runs, available && confirm ? 1 : 0);
    // The run is given SettingWgt::kResetWaitMs as its timeout.
    if (m_reset.runs)
        QCOMPARE(m_reset.lastTimeoutMs, SettingWgt::kResetWaitMs);

    QStringList lines;
    for (const QJsonObject& args : m_calls->of("writeClientLog"))
        lines << args.value("line").toString();
    // The log line must match exactly, as the page writes it.
    QCOMPARE(lines, logged.isEmpty() ? QStringList()
                                     : QStringList{QString("Run \"netsh winsock reset \" fnished, reset %1.").arg(logged)});
}

void tst_SettingWgt::speedTestAndUpdateCheck()
{
    // With no stored address, the first click opens the default speed test site.
    child<QPushButton>("btnNetCheck")->click();
    {
        // The block closes the store so the value is written before the next click reads it.
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Brisol", "Corvane");
        store.setValue(SettingWgt::kSpeedTestKey, "speed.example.test");
    }
    child<QPushButton>("btnNetCheck")->click();
    // The key is removed afterwards so later tests and runs start without it.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Brisol", "Corvane").remove(SettingWgt::kSpeedTestKey);
    QCOMPARE(m_shell.requests, (QStringList{"url http://www.speedtest.net", "url http://speed.example.test"}));

    child<QToolButton>("btnCheckUpdate")->click();
    const QList<QJsonObject> checks = m_calls->of("funcCheckUpdate");
    QCOMPARE(checks.size(), 1);
    // The update check from this button is marked manual.
    QCOMPARE(checks.first().value("manual").toBool(), true);
}

void tst_SettingWgt::servicePicture_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<bool>("shown");

    QTest::newRow("a picture") << 200 << true << true;
    // A 200 answer that is not a picture still shows the labels, but sets no pixmap and leaves no
    // saved file.
    QTest::newRow("not a picture") << 200 << false << true;
    // A 404 leaves the labels hidden and the older saved picture untouched.
    QTest::newRow("not found") << 404 << true << false;
}

void tst_SettingWgt::servicePicture()
{
    QFETCH(int, status);
    QFETCH(bool, picture);
    QFETCH(bool, shown);

    // A 60 by 60 PNG made in memory, so the saved copy can be checked by size.
    QImage qr(60, 60, QImage::Format_RGB32);
    qr.fill(Qt::black);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    qr.save(&buffer, "PNG");

    TestHttpServer server;
    QVERIFY(server.listen());
    server.setRoute("/qr", {picture ? png : QByteArray("<html>no</html>"), TestHttpServer::Behaviour::Status, status});
    const QString saved = path("program/QR.png");
    // An older picture, to see whether it is replaced, removed or kept.
    QVERIFY(writeFile(saved, "an older picture"));

    QLabel* code = child<QLabel>("labVxQRCode");
    QVERIFY(!code->isVisible());
    emit Session::instance()->sglQRPicUrl(server.url("/qr").toString());
    // Exactly one GET for the address the signal gave.
    QTRY_COMPARE_WITH_TIMEOUT(server.requestsFor("/qr").size(), 1, testwaits::kHangCapMs);
    QCOMPARE(server.requestsFor("/qr").first().method, QByteArray("GET"));
    if (shown) {
        QTRY_VERIFY_WITH_TIMEOUT(code->isVisible(), testwaits::kHangCapMs);
        for (const char* name : {"labPreVxMsg", "labVxMsg", "labVxMsg2"})
            QVERIFY(child<QLabel>(name)->isVisible());
        // After a 200 answer, QR.png exists only when the body was a picture.
        QCOMPARE(QFileInfo::exists(saved), picture);
        QCOMPARE(!code->pixmap(Qt::ReturnByValue).isNull(), picture);
        if (picture)
            QCOMPARE(QImage(saved).size(), QSize(60, 60));
    } else {
        // A 404 has no visible effect to wait for, so the page gets 200 ms before the checks that
        // nothing changed.
        QTest::qWait(200);
        QVERIFY(!code->isVisible());
        QCOMPARE(iniText(saved), QString("an older picture"));
    }
}

void tst_SettingWgt::contextMenuOpensProgramFolder()
{
    page();
    // First round escapes the menu, second chooses its entry, so only one open request may follow.
    for (bool choose : {false, true}) {
        answerContextMenu(choose);
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), page()->mapToGlobal(QPoint(20, 20)));
        // Ignored first, so isAccepted shows that the page itself accepted the event.
        event.ignore();
        QApplication::sendEvent(page(), &event);
        QVERIFY(event.isAccepted());
    }
    // Escaping opens nothing. Choosing opens the registered program folder.
    QCOMPARE(m_shell.requests, QStringList{"open " + path("program")});
}

void tst_SettingWgt::screenshot()
{
    // A fixed size and fixed values make the saved picture repeatable.
    page()->resize(1033, 635);
    page()->initConfig("/home/user/渲染结果", true, true, 1, 0);
    child<QCheckBox>("cbxOpendirManual")->setChecked(true);
    // Gives layout and painting time to settle before the picture is taken.
    QTest::qWait(50);
    shots::save(page(), "settings_page");

    emit Session::instance()->pluginFixFinished(
        0, R"([{"install_dir":"C:/Program Files/Autodesk/3ds Max 2018/","name":"3ds Max 2018","result":true,"version":"2018"},)"
           R"({"install_dir":"D:/3ds Max 2020/","name":"3ds Max 2020","result":false,"version":"2020"}])",
        QByteArray());
    QCOMPARE(shownResultWindows().size(), 1);
    PluginFixedWgt* window = shownResultWindows().first();
    QTest::qWait(50);
    // Worked example: the window is 206 high plus 45 per row, so two installations give 296.
    QCOMPARE(window->size(), QSize(600, 206 + 2 * 45));
    shots::save(window, "plugin_repair_result");
}

// QTEST_MAIN builds a QApplication, which the widgets and popup menus need.
QTEST_MAIN(tst_SettingWgt)
#include "tst_settingwgt.moc"
