// The buttons on a new user's road, on the demo fixture, through the real desktop shell: the
// opener stand-in first on PATH records each web page and folder the client hands to it, as a
// browser or file manager would receive them.

#include "ChildLookup.h"
#include "CustomMenuWgt.h"
#include "DesktopShell.h"
#include "FinishTaskWgt.h"
#include "MainPageWgt.h"
#include "MessageBoxExCus.h"
#include "OpenerStandIn.h"
#include "ProgramFolder.h"
#include "Session.h"
#include "ToolButton.h"
#include "ToolButtonEx.h"
#include "TestWaits.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// The login that initTestCase hands to Session::onRelogin; the finished order below must then show
// as a visible row of the main window.
const char* const kAccount = "13800138000";
const char* const kPassword = "corvane2026";
// A finished result of the demo fixture; its folder is under the user's home.
const char* const kFinishedOrder = "20261213201133007-1";

} // namespace

class tst_RoadButtons final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void webPages_data();
    void webPages();
    void resultFolder_data();
    void resultFolder();

private:
    FinishTaskWgt* finishedRow(const QString& orderNo) const;

    std::unique_ptr<OpenerStandIn> m_opener;
    std::unique_ptr<MainPageWgt> m_window;
};

void tst_RoadButtons::initTestCase()
{
    // Falls back to the system temporary folder when CORVANE_TEST_DIR is unset; the opener's
    // record and the program folder both live below it.
    const QString dir = qEnvironmentVariable("CORVANE_TEST_DIR", QDir::tempPath());
    m_opener = std::make_unique<OpenerStandIn>(dir + "/opened.txt");
    qputenv("CORVANE_SESSION_FIXTURE", CORVANE_SOURCE_DIR "/session/fixtures/demo.json");
    QDir().mkpath(dir + "/program");
    ProgramFolder::setPathForTests(dir + "/program");
    DesktopShell::setCurrent(nullptr);

    Session* session = Session::instance();
    protocol::ErrorCode code = protocol::Success;
    QString message;
    QVERIFY(session->onRelogin(kAccount, kPassword, false, false, code, message));
    // The window is built only after the login, and tasks are merged only after it is shown, so
    // finishedRow can find the order's row.
    m_window = std::make_unique<MainPageWgt>();
    m_window->showMainWindow(false);
    session->taskMergeFrom();
    QVERIFY(finishedRow(kFinishedOrder));
}

void tst_RoadButtons::init()
{
    // Each case starts from an empty record, so the comparison after it sees only that case's
    // opening.
    m_opener->clear();
}

void tst_RoadButtons::cleanup()
{
    // The observer in resultFolder captures a local list by reference; clearing the observer here
    // stops a later message box from writing into that list after it is gone.
    MessageBoxExCus::setObserver({});
}

void tst_RoadButtons::cleanupTestCase()
{
    m_window.reset();
    m_opener.reset();
}

// Skips hidden rows and returns the first visible row whose labOrder text equals orderNo, or
// nullptr when no visible row matches.
FinishTaskWgt* tst_RoadButtons::finishedRow(const QString& orderNo) const
{
    for (FinishTaskWgt* row : m_window->findChildren<FinishTaskWgt*>())
        if (!row->isHidden() && row->findChild<QLabel*>("labOrder")->text() == orderNo)
            return row;
    return nullptr;
}

void tst_RoadButtons::webPages_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("address");

    // Rows below append the page name to this prefix; for example, "userPay" gives the deposit
    // address.
    const QString toPage = "https://www.corvane.com/member/passport/toPage?uid=100860&sessionToken=demo-jump-91c2&page=";
    QTest::newRow("活动中心") << "btnHelp" << "https://www.corvane.com/index/index/activity";
    QTest::newRow("立即充值") << "btnDeposit" << toPage + "userPay";
    QTest::newRow("用户须知") << "tbtnRule" << toPage + "userNotice";
    QTest::newRow("网络诊断") << "btnNetCheck" << "http://www.speedtest.net";
    // "balance warning" names no child widget; webPages handles it by raising the balance notice
    // instead of pressing a control.
    QTest::newRow("balance warning, 立即充值") << "balance warning"
        << "https://www.corvane.com/member/passport/auth?token=demo-jump-91c2&uid=100860&redirect=%2Fmember%2Facount%2Fpay";
}

void tst_RoadButtons::webPages()
{
    QFETCH(QString, button);
    QFETCH(QString, address);

    if (button == "balance warning") {
        // The observer accepts the box that sglBalanceNotify raises, and accepting it should open
        // the payment page.
        MessageBoxExCus::setObserver([](MessageBoxExCus* box) { box->findChild<QPushButton*>("btnSure")->click(); });
        emit Session::instance()->sglBalanceNotify();
    } else if (auto* nav = m_window->findChild<ToolButton*>(button)) {
        // ToolButton navigation is driven by a press alone, not by a full click.
        QTest::mousePress(nav, Qt::LeftButton);
    } else {
        // The network check sits behind the settings button, so btnSetting is clicked first to
        // reach it.
        if (button == "btnNetCheck")
            QTest::mouseClick(lookup::child<QPushButton>(m_window.get(), "btnSetting"), Qt::LeftButton);
        QTest::mouseClick(lookup::child<QAbstractButton>(m_window.get(), button), Qt::LeftButton);
    }
    // Waits up to kHangCapMs for exactly one opened line, made of the opener's name, a tab, and
    // the address.
    QTRY_COMPARE_WITH_TIMEOUT(m_opener->opened(), QStringList{"xdg-open\t" + address}, testwaits::kHangCapMs);
    // Calls showMainWindow(false) again, so every row starts from the same window state.
    m_window->showMainWindow(false);
}

void tst_RoadButtons::resultFolder_data()
{
    QTest::addColumn<bool>("openerThere");
    QTest::addColumn<QStringList>("boxes");

    QTest::newRow("folder handed to the file manager") << true << QStringList();
    // Nothing can open it: the client says so, and the log says why.
    QTest::newRow("no opener") << false
                               << QStringList{"提示|目录打开失败，可能是目录被占用或删除，请重新下载或者在浏览器下载"};
}

void tst_RoadButtons::resultFolder()
{
    QFETCH(bool, openerThere);
    QFETCH(QStringList, boxes);

    const QString folder = QDir::homePath() + QStringLiteral("/Corvane/results/卫生间_法式/Camera_卫生间");
    QVERIFY(QDir().mkpath(folder));
    // Without an opener on PATH, the client must report the failure in a message box instead.
    if (!openerThere)
        m_opener->removeFromPath();
    QStringList seen;
    // Records each box as "title|message" and dismisses it with cancel, so the click does not
    // block.
    MessageBoxExCus::setObserver([&seen](MessageBoxExCus* box) {
        seen << box->findChild<QLabel*>("labTitle")->text() + "|" + box->findChild<QLabel*>("labMessage")->text();
        box->findChild<QPushButton*>("btnCancel")->click();
    });

    // Switches to the finished list, where the order's row is shown.
    QTest::mousePress(lookup::child<ToolButton>(m_window.get(), "btnFinished"), Qt::LeftButton);
    FinishTaskWgt* row = finishedRow(kFinishedOrder);
    QVERIFY(row);
    // The pointer over the row's operations button opens its pop-up.
    auto* operations = lookup::child<ToolButtonEx>(row, "tbtnOperator");
    // The pop-up opens on hover, so a bare Enter event is sent to the button rather than moving a
    // real pointer.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(operations, &enter);
    QVERIFY(operations->popup()->isVisible());
    QTest::mouseClick(lookup::child<QToolButton>(operations->popup(), "tbtnOpenDir"), Qt::LeftButton);

    // The box must already have been seen when the click returns, because seen is compared without
    // waiting.
    QCOMPARE(seen, boxes);
    if (openerThere) {
        // The folder is handed over as an encoded file URL, so its non-ASCII segments arrive
        // percent-encoded.
        QTRY_COMPARE_WITH_TIMEOUT(m_opener->opened(), QStringList{"xdg-open\t" + QUrl::fromLocalFile(folder).toEncoded()}, testwaits::kHangCapMs);
    } else {
        QCOMPARE(OpenerStandIn::reports(), QStringList{"DesktopShell: cannot open " + folder + ": no xdg-open on PATH"});
        QVERIFY(m_opener->opened().isEmpty());
    }
}

QTEST_MAIN(tst_RoadButtons)
#include "tst_RoadButtons.moc"
