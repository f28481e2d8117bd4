// A finished-task row: what a filling shows, the download and unpack reports it keeps, and each
// action on its result, against the session stand-in, a local HTTP server and a recording shell.
#include "FinishTaskWgt.h"
#include "FinishedTestSupport.h"
#include "TaskListTestSupport.h"
#include "TestWaits.h"
#include "StatusFlagWgt.h"
#include "ResultMailRequest.h"
#include "ToolButtonEx.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QTemporaryDir>
#include <QUrlQuery>

#include "../../utils/tests/TestHttpServer.cpp"

using namespace finished;
using tasklist::visiblePrompt;

namespace {

// Reads the text of the QLabel with this object name anywhere under the row; the label must exist,
// because the lookup result is used without a check.
QString text(QWidget* row, const char* name)
{
    return row->findChild<QLabel*>(name)->text();
}

// Uses isHidden rather than isVisible, so an explicit hide is seen even in rows that are never put
// on screen, where isVisible would be false for every child.
bool shown(QWidget* row, const char* name)
{
    return !row->findChild<QWidget*>(name)->isHidden();
}

StatusFlagWgt* flag(QWidget* row)
{
    return row->findChild<StatusFlagWgt*>("statusFlagWgt");
}

// The operation-options button; cases emit its signals directly to drive each action.
ToolButtonEx* operation(QWidget* row)
{
    return row->findChild<ToolButtonEx*>("tbtnOperator");
}

// Parses a request body as URL-encoded form fields; a key that appears twice keeps its last value,
// since QMap::insert replaces the earlier one.
QMap<QString, QString> formOf(const QByteArray& body)
{
    QMap<QString, QString> fields;
    for (const auto& item : QUrlQuery(QString::fromLatin1(body)).queryItems(QUrl::FullyDecoded))
        fields.insert(item.first, item.second);
    return fields;
}

} // namespace

class tst_FinishTaskWgt : public QObject, protected ServiceTest
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The shell is registered once by address; it stays valid across cases because init only
        // reassigns the same member.
        startService();
        DesktopShell::setCurrent(&m_shell);
    }
    // Unregisters the shell before the test object, and with it m_shell, is destroyed.
    void cleanupTestCase() { DesktopShell::setCurrent(nullptr); }
    void init()
    {
        // Clearing the recorded shell requests per case keeps one case's opened links out of the
        // next case's comparisons.
        m_shell = FakeDesktopShell();
        startCase();
    }

    void formBeforeFilling();
    void renderedResult_data();
    void renderedResult();
    void conversionResult();
    void rendererLinesFollowTheLastFilling();
    void statusFlag_data();
    void statusFlag();
    void realCost_data();
    void realCost();
    void reportsOfOtherOrdersAreIgnored();
    void downloadAndUnpack();
    void downloadThroughTheSession();
    void unpackFailure();
    void openFolder_data();
    void openFolder();
    void balanceRefusesPaidActions_data();
    void balanceRefusesPaidActions();
    void sourceScene();
    void deleteTask_data();
    void deleteTask();
    void copyOrderNumber();
    void walkthrough();
    void walkthroughMode();
    void pricePage();
    void mailReply_data();
    void mailReply();
    void expandAndCollapse();

private:
    // Recording shell: each request is kept as a string such as "url <address>" or "open
    // <folder>", which the cases compare whole.
    FakeDesktopShell m_shell;
};

// Before any setTaskData the row shows the texts and values its form was built with, such as the
// placeholder date, the 100.00 cash and the progress value 44.
void tst_FinishTaskWgt::formBeforeFilling()
{
    FinishTaskWgt row(nullptr, false);
    QCOMPARE(text(&row, "labTaskName"), QString("任务名称"));
    QCOMPARE(text(&row, "labDate"), QString("时间2013-33-33 33-33-33"));
    QCOMPARE(text(&row, "labCash"), QString("100.00"));
    QCOMPARE(text(&row, "labUseTime"), QString("用时22小时22分27秒"));
    // 44 is the form's starting value; reportsOfOtherOrdersAreIgnored relies on it to tell that a
    // row's bar was never moved.
    QCOMPARE(row.findChild<QProgressBar*>("progressBar")->value(), 44);
    QVERIFY(!shown(&row, "wgtDownload"));
    QVERIFY(!shown(&row, "labErrMsg"));
    QVERIFY(!shown(&row, "labCopySuccess"));
    QCOMPARE(row.findChild<QWidget*>("labDH")->size(), QSize(60, 16));
    QCOMPARE(operation(&row)->text(), QString("操作选项"));
    QCOMPARE(row.findChild<ToolButtonEx*>("tbtnDownload")->text(), QString("立即下载"));
}

void tst_FinishTaskWgt::renderedResult_data()
{
    QTest::addColumn<int>("renderer");
    QTest::addColumn<QStringList>("captions"); // label_24, label_7, label_8, label_18
    QTest::addColumn<QStringList>("values");   // labRenderWay, labColorChannel, labAO, labLight

    // Each data row gives the renderer and the caption and value texts the four shared lines must
    // show for it; V-Ray and Corona reuse the same labels with different meanings.
    QTest::newRow("V-Ray") << int(VRayRender) << QStringList({"色彩通道", "AO图", "光子比例", "渲染时长"})
                           << QStringList({"Vray", "渲染", "不渲染", "0.5:1"});
    QTest::newRow("Corona") << int(CoronaRender) << QStringList({"渲染次数", "噪点级别", "渲染时长", "计费规则"})
                            << QStringList({"Corona", "25", "0.03", "1小时1分1秒"});
}

void tst_FinishTaskWgt::renderedResult()
{
    QFETCH(int, renderer);
    QFETCH(QStringList, captions);
    QFETCH(QStringList, values);
    // The local date 2026-03-05 07:08:09 goes in as epoch milliseconds and must come back
    // formatted as 2026-03-05 07:08:09.
    taskMessage t = task("客厅.max", QDateTime(QDate(2026, 3, 5), QTime(7, 8, 9)).toMSecsSinceEpoch(), Finished, renderer);
    taskResultEntry e = entry("8800123", renderer);
    // Fields of both renderers are set on the one entry, so each data row checks that the row
    // reads only the fields of its own renderer.
    e.renderColorChannel = true;
    e.photonRatio = 0.5f;
    e.coronaPasses = 25;
    e.coronaNoiseLevel = 0.03f;
    e.inActivity = true;
    FinishTaskWgt row(nullptr, false);
    row.setTaskData(t, e);

    QCOMPARE(text(&row, "labTaskName"), QString("客厅.max"));
    QCOMPARE(text(&row, "labCamera"), QString("(Camera01)"));
    QCOMPARE(text(&row, "labDate"), QString("2026-03-05 07:08:09"));
    QCOMPARE(text(&row, "labUseTime"), QString("用时1小时1分1秒"));
    QCOMPARE(text(&row, "labOrder"), QString("8800123"));
    QCOMPARE(row.orderNumber(), QString("8800123"));
    QCOMPARE(row.taskType(), renderer);
    QCOMPARE(text(&row, "labFileSize"), QString("1.50 MB"));
    QCOMPARE(text(&row, "labThread"), QString("12线程"));
    QCOMPARE(text(&row, "labResolving"), QString("1920*1080"));
    QCOMPARE(text(&row, "labSavePath"), QString("results/8800123"));
    QCOMPARE(text(&row, "labPrice"), QString("10.00"));
    QCOMPARE(text(&row, "labCash"), QString("3.20"));
    QCOMPARE(text(&row, "labTicketInfo"), QString("无"));
    QCOMPARE(text(&row, "labTotal"), QString("按原价计算"));
    // Without a discount the total line says the original price applies, and the activity mark
    // shows because inActivity is set.
    QVERIFY(shown(&row, "labActivity"));
    QVERIFY(!shown(&row, "labExFlag"));
    QVERIFY(!shown(&row, "labDH"));

    QCOMPARE(QStringList({text(&row, "label_24"), text(&row, "label_7"), text(&row, "label_8"), text(&row, "label_18")}),
             captions);
    QCOMPARE(QStringList({text(&row, "labRenderWay"), text(&row, "labColorChannel"), text(&row, "labAO"), text(&row, "labLight")}),
             values);

    // A discount: the paid price is what the row charges.
    e.hasDiscount = true;
    // Worked case: price 10.00 minus paid 8.50 gives the 1.50 preferential shown, and 8.50 becomes
    // both the total and the charged cash.
    e.price = 10.0f;
    e.paidPrice = 8.5f;
    e.ticketInfo = "新客八五折";
    e.vipDiscountDesc = "钻石会员";
    e.hasWalkthrough = true;
    // Refilling the same row must replace the earlier texts and visibilities.
    row.setTaskData(t, e);
    QCOMPARE(text(&row, "labPreferential"), QString("1.50"));
    QCOMPARE(text(&row, "labTotal"), QString("8.50"));
    QCOMPARE(text(&row, "labCash"), QString("8.50"));
    QCOMPARE(text(&row, "labTicketInfo"), QString("新客八五折"));
    QCOMPARE(text(&row, "labVipDiscountDesc"), QString("钻石会员"));
    // For a rendered result hasWalkthrough shows both labExFlag and labDH.
    QVERIFY(shown(&row, "labExFlag"));
    QVERIFY(shown(&row, "labDH"));
}

void tst_FinishTaskWgt::conversionResult()
{
    // For a model conversion the price lines are reused: lab4 and labVipDiscountDesc show the
    // output version taken from cameraName, and lab3 and labTicketInfo show the file size.
    taskMessage t = task("scene.max", 1000, Finished, ModelConversion);
    taskResultEntry e = entry("MX-1", ModelConversion);
    e.cameraName = "Max 2014";
    e.hasDiscount = true;
    e.hasWalkthrough = true;
    FinishTaskWgt row(nullptr, false);
    row.setTaskData(t, e);
    QCOMPARE(text(&row, "lab4"), QString("输出版本"));
    QCOMPARE(text(&row, "labVipDiscountDesc"), QString("Max 2014"));
    QCOMPARE(text(&row, "lab3"), QString("文件大小"));
    QCOMPARE(text(&row, "labTicketInfo"), QString("1.50 MB"));
    QCOMPARE(text(&row, "labCamera"), QString("(Max 2014)"));
    // A discount on a conversion leaves the total empty, while the cash keeps 3.20.
    QCOMPARE(text(&row, "labTotal"), QString());
    QCOMPARE(text(&row, "labCash"), QString("3.20"));
    // Unlike a rendered result, hasWalkthrough here shows labExFlag but leaves labDH hidden.
    QVERIFY(shown(&row, "labExFlag"));
    QVERIFY(!shown(&row, "labDH"));
    // The renderer lines keep the form's texts.
    QCOMPARE(text(&row, "labRenderWay"), QString("TextLabel"));
}

void tst_FinishTaskWgt::rendererLinesFollowTheLastFilling()
{
    FinishTaskWgt row(nullptr, false);
    const taskMessage t = task("a.max", 1000);
    // Filling Corona, then V-Ray, on one row checks that each filling shows its own lines and
    // hides the other renderer's, so nothing is left from the previous result.
    row.setTaskData(t, entry("C", CoronaRender));
    QVERIFY(!shown(&row, "labRenderTime"));
    QVERIFY(shown(&row, "btnOpenUrl2"));
    QVERIFY(!shown(&row, "label_23"));
    QVERIFY(!shown(&row, "btnOpenUrl"));
    row.setTaskData(t, entry("V", VRayRender));
    QVERIFY(shown(&row, "labRenderTime"));
    QVERIFY(!shown(&row, "btnOpenUrl2"));
    QVERIFY(shown(&row, "btnOpenUrl"));

    // No duration: a dash instead.
    taskMessage quick = t;
    quick.renderSeconds = 0;
    // With renderSeconds 0 the render-time line shows a dash and the used-time line keeps only its
    // prefix.
    row.setTaskData(quick, entry("V", VRayRender));
    QCOMPARE(text(&row, "labRenderTime"), QString("——"));
    QCOMPARE(text(&row, "labUseTime"), QString("用时"));
    row.setTaskData(quick, entry("C", CoronaRender));
    // For Corona the duration sits in labLight, the fourth shared line, so the dash appears there.
    QCOMPARE(text(&row, "labLight"), QString("——"));
}

void tst_FinishTaskWgt::statusFlag_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("timeout");
    QTest::addColumn<bool>("arrears");
    QTest::addColumn<bool>("downloaded");
    QTest::addColumn<QString>("flagText");
    QTest::addColumn<uint>("flagColor");
    QTest::addColumn<QString>("errMsg"); // empty: hidden

    // Precedence shown by these rows: a forced end, arrears before timeout, beats a download
    // record, which beats the state's own text; a state above 25 shows the unknown text with
    // colour 0.
    QTest::newRow("done") << 22 << false << false << false << "完成" << 0x3E8EF7u << QString();
    QTest::newRow("failed") << 23 << false << false << false << "失败" << 0xFF4C52u << QString();
    // State 24 alone shows the cancelled text, as downloadAndUnpack checks; a download record of
    // the order replaces it.
    QTest::newRow("downloaded beats cancelled") << 24 << false << false << true << "已下载" << 0x0BB2D4u << QString();
    QTest::newRow("unknown above 25") << 26 << false << false << false << "未知" << 0u << QString();
    // This row is also downloaded, so a forced end is reported even for a downloaded result.
    QTest::newRow("timeout") << 22 << true << false << true << "异常" << 0xFF4C52u << "（超时强制结束）";
    QTest::newRow("arrears wins over timeout") << 22 << true << true << false << "异常" << 0xFF4C52u << "（欠费强制结束）";
}

void tst_FinishTaskWgt::statusFlag()
{
    QFETCH(int, state);
    QFETCH(bool, timeout);
    QFETCH(bool, arrears);
    QFETCH(bool, downloaded);
    QFETCH(QString, flagText);
    QFETCH(uint, flagColor);
    QFETCH(QString, errMsg);
    SessionState s = loggedIn();
    // The row counts as downloaded when the session's download history holds its order number,
    // which for task("x.max") is O-x.max.
    if (downloaded)
        s.downloadHistory << QStringLiteral("O-x.max");
    Session::instance()->reset(s);

    taskMessage t = task("x.max", 1000, state);
    t.timeoutStopped = timeout;
    t.arrearsStopped = arrears;
    FinishTaskWgt row(nullptr, false);
    row.setTaskData(t, t.results.begin()->second);
    QCOMPARE(flag(&row)->text(), flagText);
    QCOMPARE(uint(flag(&row)->color()), flagColor);
    QCOMPARE(shown(&row, "labErrMsg"), !errMsg.isEmpty());
    if (!errMsg.isEmpty())
        QCOMPARE(text(&row, "labErrMsg"), errMsg);
    // The download history is asked on every filling, forced end or not.
    const auto asked = calls(m_journal, "getDownloadHistory", m_mark);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().value("orderNo").toString(), QString("O-x.max"));

    // A later normal filling hides the reason again.
    row.setTaskData(task("y.max", 1000), entry("O-y"));
    QVERIFY(!shown(&row, "labErrMsg"));
}

void tst_FinishTaskWgt::realCost_data()
{
    QTest::addColumn<bool>("showReal");
    QTest::addColumn<float>("realCost");
    QTest::addColumn<QString>("sub");
    QTest::addColumn<QString>("header");

    // Per these rows the shown real cost is the lesser of realCost and 3.20, the balance: 5.0
    // shows 3.20 and 1.5 shows 1.50.
    QTest::newRow("above the balance: the balance") << true << 5.0f << "3.20" << "（实际成本：3.20）";
    QTest::newRow("below the balance") << true << 1.5f << "1.50" << "（实际成本：1.50）";
    // When the session does not ask for real cost, all four real-cost labels are emptied.
    QTest::newRow("not shown") << false << 1.5f << QString() << QString();
}

void tst_FinishTaskWgt::realCost()
{
    QFETCH(bool, showReal);
    QFETCH(float, realCost);
    QFETCH(QString, sub);
    QFETCH(QString, header);
    SessionState s = loggedIn();
    s.needShowRealCost = showReal;
    Session::instance()->reset(s);
    taskMessage t = task("x.max", 1000);
    t.realCost = realCost;
    taskResultEntry e = t.results.begin()->second;
    e.hasDiscount = true;
    FinishTaskWgt row(nullptr, false);
    row.setTaskData(t, e);
    QCOMPARE(text(&row, "labRealCostSub"), sub);
    QCOMPARE(text(&row, "labRealCost"), header);
    QCOMPARE(text(&row, "label_4"), showReal ? QString("实际成本") : QString());
    QCOMPARE(text(&row, "label_5"), showReal ? QString("充值赠送折算后，所得实际消费") : QString());
}

void tst_FinishTaskWgt::reportsOfOtherOrdersAreIgnored()
{
    FinishTaskWgt mine(nullptr, false);
    FinishTaskWgt other(nullptr, false);
    mine.setTaskData(task("a.max", 1000), entry("A"));
    other.setTaskData(task("b.max", 1000), entry("B"));
    // The session broadcasts progress with an order number; each row reacts only to reports for
    // its own order.
    emit Session::instance()->sglDownloadProVal(QStringLiteral("A"), 40);
    QVERIFY(shown(&mine, "wgtDownload"));
    QCOMPARE(text(&mine, "labProVal"), QString("下载中:40%"));
    QCOMPARE(mine.findChild<QProgressBar*>("progressBar")->value(), 40);
    QVERIFY(!shown(&other, "wgtDownload"));
    // Still 44, the form's value, so the report for A never touched row B.
    QCOMPARE(other.findChild<QProgressBar*>("progressBar")->value(), 44);
}

void tst_FinishTaskWgt::downloadAndUnpack()
{
    Session* session = Session::instance();
    FinishTaskWgt row(nullptr, false);
    // The Cancelled state shows its own text first, so the later switch to the downloaded flag is
    // a visible change.
    row.setTaskData(task("a.max", 1000, Cancelled), entry("A"));
    QCOMPARE(flag(&row)->text(), QString("取消"));

    // Unpack reports before the download ends are not followed.
    emit session->sglUnZipTask(QStringLiteral("A"), 40, 1);
    QVERIFY(!shown(&row, "wgtDownload"));

    // Download progress 100 moves the row to unpacking, shown without a percentage, and starts it
    // following unpack reports for its order.
    emit session->sglDownloadProVal(QStringLiteral("A"), 100);
    QCOMPARE(text(&row, "labProVal"), QString("解压中..."));
    emit session->sglDownloadProVal(QStringLiteral("A"), 100); // once more: still one connection
    emit session->sglUnZipTask(QStringLiteral("B"), 70, 1);
    QCOMPARE(text(&row, "labProVal"), QString("解压中..."));
    // The third argument is 1 here; in unpackFailure 0 makes the same kind of report a failure.
    emit session->sglUnZipTask(QStringLiteral("A"), 40, 1);
    QCOMPARE(text(&row, "labProVal"), QString("解压中:40%"));
    // Unpack 100 ends it: the strip hides and the flag turns to the downloaded text and colour
    // also checked in statusFlag.
    emit session->sglUnZipTask(QStringLiteral("A"), 100, 1);
    QVERIFY(!shown(&row, "wgtDownload"));
    QCOMPARE(flag(&row)->text(), QString("已下载"));
    QCOMPARE(uint(flag(&row)->color()), 0x0BB2D4u);

    // Finished unpacking: later unpack reports for the order no longer reach the row.
    emit session->sglUnZipTask(QStringLiteral("A"), 10, 1);
    QVERIFY(!shown(&row, "wgtDownload"));
}

void tst_FinishTaskWgt::downloadThroughTheSession()
{
    SessionState s = loggedIn();
    s.tasks << task("a.max", 1000);
    Session::instance()->reset(s);
    FinishTaskWgt row(nullptr, false);
    row.setTaskData(s.tasks.first(), s.tasks.first().results.begin()->second);
    // Clicking the download button asks the session for a non-silent download of this order; the
    // flag turns downloaded only after the session reports back, hence the polling compare.
    QTest::mouseClick(row.findChild<ToolButtonEx*>("tbtnDownload"), Qt::LeftButton);
    const auto asked = calls(m_journal, "downloadResult", m_mark);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().value("orderNo").toString(), QString("O-a.max"));
    QCOMPARE(asked.first().value("silent").toBool(), false);
    QTRY_COMPARE_WITH_TIMEOUT(flag(&row)->text(), QString("已下载"), testwaits::kHangCapMs);
    QVERIFY(!shown(&row, "wgtDownload"));
}

void tst_FinishTaskWgt::unpackFailure()
{
    BoxRecorder boxes;
    FinishTaskWgt row(nullptr, false);
    row.setTaskData(task("a.max", 1000), entry("A"));
    emit Session::instance()->sglDownloadProVal(QStringLiteral("A"), 100);
    // With third argument 0 the unpack report is a failure: one box explains it, the progress bar
    // and text hide, and the flag falls back to the state's completed text rather than downloaded.
    emit Session::instance()->sglUnZipTask(QStringLiteral("A"), 30, 0);
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes.first().title, QString("下载失败"));
    QCOMPARE(boxes.boxes.first().text,
             QString("可能原因：1.本地网络未连接。2.下载目录被锁定。3.文件超过7天保存期。4.更多原因请联系客服。"));
    QVERIFY(!shown(&row, "progressBar"));
    QVERIFY(!shown(&row, "labProVal"));
    QCOMPARE(flag(&row)->text(), QString("完成"));

    // The row stopped following the unpack; a new download shows the strip again.
    emit Session::instance()->sglUnZipTask(QStringLiteral("A"), 30, 0);
    // A second failure report shows no second box, because the row no longer follows the unpack.
    QCOMPARE(boxes.boxes.size(), 1);
    // Only a new download report brings the strip back, starting from the new percentage.
    emit Session::instance()->sglDownloadProVal(QStringLiteral("A"), 20);
    QVERIFY(shown(&row, "progressBar"));
    QCOMPARE(text(&row, "labProVal"), QString("下载中:20%"));
}

void tst_FinishTaskWgt::openFolder_data()
{
    QTest::addColumn<bool>("folderExists");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QStringList>("opened");

    // The session opens the folder through the desktop shell; %1 is the result folder.
    QTest::newRow("folder opens") << true << true << QStringList({"open %1"});
    // With the folder missing the session asks in a box; declining opens nothing, accepting opens
    // the result's archive address in the browser.
    QTest::newRow("missing, browser declined") << false << false << QStringList();
    QTest::newRow("missing, browser accepted") << false << true << QStringList({"url http://files.test/O-a.max.zip"});
}

void tst_FinishTaskWgt::openFolder()
{
    QFETCH(bool, folderExists);
    QFETCH(bool, accept);
    QFETCH(QStringList, opened);
    SessionState s = loggedIn();
    s.tasks << task("a.max", 1000);
    Session::instance()->reset(s);
    if (folderExists)
        QVERIFY(QDir(m_dir.path()).mkpath("results/O-a.max"));
    else
        QDir(m_dir.filePath("results")).removeRecursively();

    BoxRecorder boxes;
    boxes.accept = accept;
    FinishTaskWgt row(nullptr, false);
    row.setTaskData(s.tasks.first(), s.tasks.first().results.begin()->second);
    emit operation(&row)->sglBtnOpenDir();
    QCOMPARE(calls(m_journal, "openResultDir", m_mark).size(), 1);
    // The prompt box appears only when the folder is missing; the session is asked to open the
    // folder in every case.
    QCOMPARE(boxes.titles(), folderExists ? QStringList() : QStringList({"提示"}));
    // The expected folder depends on the temporary directory, so %1 is filled in only here.
    opened.replaceInStrings(QStringLiteral("%1"), m_dir.filePath("results/O-a.max"));
    QCOMPARE(m_shell.requests, opened);
}

void tst_FinishTaskWgt::balanceRefusesPaidActions_data()
{
    QTest::addColumn<float>("balance");
    QTest::addColumn<int>("action"); // 0 e-mail, 1 browser, 2 source scene
    QTest::addColumn<bool>("refused");

    // Each action is tried at 0, just below zero and just above zero: only a balance strictly
    // greater than zero lets a paid action through.
    for (int action = 0; action < 3; ++action) {
        const QByteArray name = QByteArray("action ") + QByteArray::number(action);
        QTest::newRow(name + ", balance 0") << 0.0f << action << true;
        QTest::newRow(name + ", in debt") << -0.01f << action << true;
        QTest::newRow(name + ", some credit") << 0.01f << action << false;
    }
}

void tst_FinishTaskWgt::balanceRefusesPaidActions()
{
    QFETCH(float, balance);
    QFETCH(int, action);
    QFETCH(bool, refused);
    Session::instance()->reset(loggedIn(balance));
    BoxRecorder boxes;
    boxes.accept = false;
    FinishTaskWgt row(nullptr, false);
    row.setTaskData(task("a.max", 1000), entry("A"));
    ToolButtonEx* op = operation(&row);
    if (action == 0)
        emit op->sglBtnSendEmail();
    else if (action == 1)
        emit op->sglBtnBrowser();
    else
        emit op->sglBtnSourceFile();

    const auto notices = calls(m_journal, "notify", m_mark);
    // A refusal shows one notice and opens the charge page once, and opens nothing through the
    // shell and shows no box.
    QCOMPARE(notices.size(), refused ? 1 : 0);
    QCOMPARE(calls(m_journal, "jumpToChargePage", m_mark).size(), refused ? 1 : 0);
    if (refused) {
        QCOMPARE(notices.first().value("title").toString(), QString("提示"));
        QCOMPARE(notices.first().value("text").toString(), QString("账户余额不足，充值成功后恢复下载任务功能"));
        QVERIFY(m_shell.requests.isEmpty());
        QVERIFY(boxes.boxes.isEmpty());
    } else if (action == 1) {
        // An allowed browser action opens the result's archive address for order A.
        QCOMPARE(m_shell.requests, QStringList({"url http://files.test/A.zip"}));
    } else if (action == 2) {
        // An allowed source-scene action shows its charge box first.
        QCOMPARE(boxes.titles(), QStringList({"源场景文件下载(三天以内)"}));
    }
    // An allowed e-mail action leaves the address prompt open; it is hidden here so that
    // visiblePrompt in a later case does not find it.
    EmailInputWgt* prompt = visiblePrompt();
    QCOMPARE(prompt != nullptr, action == 0 && !refused);
    if (prompt)
        prompt->hide();
}

void tst_FinishTaskWgt::sourceScene()
{
    BoxRecorder boxes;
    FinishTaskWgt row(nullptr, false);
    // An order number that would add query fields of its own if it went in unencoded.
    row.setTaskData(task("a.max", 1000), entry("A1&uid=1"));
    emit operation(&row)->sglBtnSourceFile();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes.first().text, QString("下载源文件会消耗服务器带宽，具体收费2元/GB，钻石会员可免费下载"));
    QCOMPARE(m_shell.requests.size(), 1);
    // mid(4) drops the "url " prefix the shell records before the address.
    const QUrl opened(m_shell.requests.first().mid(4));
    QCOMPARE(opened.host(), QString("site.test"));
    QCOMPARE(opened.path(), QString("/member/task/downloadsource"));
    // The decoded query must hold exactly these three items in this order; the token with a space
    // and & and the order number with & and = come back whole, which needs each value
    // percent-encoded.
    const QUrlQuery query(opened);
    QCOMPARE(query.queryItems(QUrl::FullyDecoded),
             (QList<QPair<QString, QString>>{{"token", "tok en&x"}, {"uid", "4711"}, {"task_id", "A1&uid=1"}}));
}

void tst_FinishTaskWgt::deleteTask_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("accepted") << true;
    QTest::newRow("declined") << false;
}

void tst_FinishTaskWgt::deleteTask()
{
    QFETCH(bool, accept);
    BoxRecorder boxes;
    boxes.accept = accept;
    FinishTaskWgt row(nullptr, false);
    row.setTaskData(task("a.max", 1000), entry("A"));
    emit operation(&row)->sglBtnDeleteTask();
    // The confirmation is asked whether or not it is accepted; only acceptance asks the session to
    // clear order A.
    QCOMPARE(boxes.titles(), QStringList({"确定删除吗？"}));
    const auto cleared = calls(m_journal, "clearFinishedTask", m_mark);
    QCOMPARE(cleared.size(), accept ? 1 : 0);
    if (accept)
        QCOMPARE(cleared.first().value("orderNo").toString(), QString("A"));
    // The row keeps its result until the next list arrives.
    QCOMPARE(row.orderNumber(), QString("A"));
}

void tst_FinishTaskWgt::copyOrderNumber()
{
    FinishTaskWgt row(nullptr, false);
    row.setTaskData(task("a.max", 1000), entry("8800-123"));
    row.show();
    QPushButton* copy = row.findChild<QPushButton*>("btnCopyTaskId");
    QStringList copied;
    QVector<bool> marked;
    // Each click records the clipboard text and whether the copy mark shows right after it.
    const auto click = [&] {
        copy->click();
        copied << QGuiApplication::clipboard()->text();
        marked << shown(&row, "labCopySuccess");
    };
    // The mark goes two seconds after the first click, not after the second.
    const QString seen = testwaits::firstTimerClears(click, [&] { return !shown(&row, "labCopySuccess"); }, 2000);
    // An empty result means the mark cleared as expected; otherwise the returned text becomes the
    // failure message.
    QVERIFY2(seen.isEmpty(), qPrintable(seen));
    // Both clicks copy the order number and both show the mark.
    QCOMPARE(copied, QStringList({"8800-123", "8800-123"}));
    QCOMPARE(marked, QVector<bool>({true, true}));
}

void tst_FinishTaskWgt::walkthrough()
{
    BoxRecorder boxes;
    FinishTaskWgt row(nullptr, false);
    taskResultEntry e = entry("A");
    e.hasWalkthrough = true;
    row.setTaskData(task("a.max", 1000), e);
    // With no walkthrough address in the session the jump fails with a box and opens nothing.
    emit operation(&row)->sglJumpToAnimation();
    QCOMPARE(boxes.titles(), QStringList({"跳转失败"}));
    QCOMPARE(boxes.boxes.first().text, QString("未从服务器上获取到当前任务的穹栖制作链接。"));

    SessionState s = loggedIn();
    s.yydhUrl = QStringLiteral("http://walk.test/make?id=1");
    Session::instance()->reset(s);
    // With yydhUrl set the same signal opens that address as it stands and shows no new box, so
    // the count stays 1.
    emit operation(&row)->sglJumpToAnimation();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(m_shell.requests, QStringList({"url http://walk.test/make?id=1"}));
}

void tst_FinishTaskWgt::walkthroughMode()
{
    SessionState s = loggedIn();
    s.yydhUrl = QStringLiteral("http://walk.test/make");
    Session::instance()->reset(s);
    FinishTaskWgt row(nullptr, false);
    // The mode is set before filling; the filled row then hides the download button and makes the
    // operation button a 116-pixel walkthrough button.
    row.setWalkthroughMode();
    row.setTaskData(task("a.max", 1000), entry("A"));
    QVERIFY(!shown(&row, "tbtnDownload"));
    QCOMPARE(operation(&row)->text(), QString("制作穹栖"));
    QCOMPARE(operation(&row)->width(), 116);

    // In this mode progress reports and clicks on the hidden download button are ignored, and no
    // download is asked of the session.
    emit Session::instance()->sglDownloadProVal(QStringLiteral("A"), 40);
    QVERIFY(!shown(&row, "wgtDownload"));
    row.findChild<ToolButtonEx*>("tbtnDownload")->click();
    QVERIFY(calls(m_journal, "downloadResult", m_mark).isEmpty());

    // A click on the operation button opens the session's walkthrough address.
    operation(&row)->click();
    QCOMPARE(m_shell.requests, QStringList({"url http://walk.test/make"}));
}

void tst_FinishTaskWgt::pricePage()
{
    FinishTaskWgt row(nullptr, false);
    // V-Ray uses btnOpenUrl and Corona btnOpenUrl2; both open the same price page.
    row.setTaskData(task("a.max", 1000), entry("V", VRayRender));
    row.findChild<QPushButton*>("btnOpenUrl")->click();
    row.setTaskData(task("a.max", 1000), entry("C", CoronaRender));
    row.findChild<QPushButton*>("btnOpenUrl2")->click();
    QCOMPARE(m_shell.requests, QStringList({"url http://site.test/index/index/price", "url http://site.test/index/index/price"}));
}

void tst_FinishTaskWgt::mailReply_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<QString>("boxTitle");
    QTest::addColumn<QString>("boxText");

    const int answer = int(TestHttpServer::Behaviour::Status);
    // Only a 200 reply with a success message counts as success; a 500 whose body says success, a
    // 200 with another message and a reply cut after the headers all report failure under the same
    // title.
    QTest::newRow("200 success") << 200 << QByteArray("{\"msg\":\"success\"}") << answer << "发送邮箱" << "发送邮箱设置成功";
    QTest::newRow("500 that says success") << 500 << QByteArray("success") << answer << "发送邮箱" << "发送邮箱设置失败";
    QTest::newRow("200 without success") << 200 << QByteArray("{\"msg\":\"denied\"}") << answer << "发送邮箱" << "发送邮箱设置失败";
    QTest::newRow("connection cut") << 200 << QByteArray("success") << int(TestHttpServer::Behaviour::HeadOnly) << "发送邮箱"
                                    << "发送邮箱设置失败";
}

void tst_FinishTaskWgt::mailReply()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, behaviour);
    QFETCH(QString, boxTitle);
    QFETCH(QString, boxText);
    // The route for the mail path answers with this case's body, behaviour and status; before
    // marks the server's log so only this case's request is checked.
    m_server.setRoute(ResultMailRequest::kPath, {body, TestHttpServer::Behaviour(behaviour), status});
    const int before = m_server.requests().size();
    BoxRecorder boxes;
    FinishTaskWgt row(nullptr, false);
    row.setTaskData(task("a.max", 1000), entry("A-1"));
    emit operation(&row)->sglBtnSendEmail();
    EmailInputWgt* prompt = visiblePrompt();
    QVERIFY(prompt);
    // Entering the address closes the prompt at once and sends the request; the result box comes
    // only with the reply, hence the empty check and then the polling compare.
    emit prompt->sglEmailText(QStringLiteral("me+1@example.com"));
    QVERIFY(!prompt->isVisible());
    QVERIFY(boxes.boxes.isEmpty()); // nothing before the reply
    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, testwaits::kHangCapMs);
    QCOMPARE(boxes.boxes.first().title, boxTitle);
    QCOMPARE(boxes.boxes.first().text, boxText);

    const auto requests = m_server.requests().mid(before);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QByteArray("POST"));
    // The POST body is a form carrying the user id, the order number, the entered address and the
    // session key.
    const auto form = formOf(requests.first().body);
    QCOMPARE(form.value("userId"), QString("4711"));
    QCOMPARE(form.value("taskMapping"), QString("A-1"));
    QCOMPARE(form.value("email"), QString("me+1@example.com"));
    QCOMPARE(form.value("sessionKey"), QString("key+1"));
}

void tst_FinishTaskWgt::expandAndCollapse()
{
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    // The row sits in a laid-out, shown page so its height changes take effect; heights are polled
    // because they do not change at once.
    auto* row = new FinishTaskWgt(nullptr, false);
    layout->addWidget(row);
    layout->addStretch();
    page.resize(1100, 500);
    row->setTaskData(task("a.max", 1000), entry("A"));
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page, testwaits::kHangCapMs));
    QSignalSpy started(row, &FinishTaskWgt::sglShowWidget);
    QPushButton* toggle = row->findChild<QPushButton*>("btnShowWgt");

    toggle->click();
    // The first click expands to the rendered height and the second collapses.
    QTRY_COMPARE_WITH_TIMEOUT(row->height(), FinishTaskWgt::kRenderedExpandedHeight, testwaits::kHangCapMs);
    toggle->click();
    QTRY_COMPARE_WITH_TIMEOUT(row->height(), FinishTaskWgt::kCollapsedHeight, testwaits::kHangCapMs);

    // The height follows the result shown at the click.
    row->setTaskData(task("m.max", 1000, Finished, ModelConversion), entry("M", ModelConversion));
    toggle->click();
    QTRY_COMPARE_WITH_TIMEOUT(row->height(), FinishTaskWgt::kConversionExpandedHeight, testwaits::kHangCapMs);
    // sglShowWidget is emitted once per click, three times in all.
    QCOMPARE(started.count(), 3);
}

QTEST_MAIN(tst_FinishTaskWgt)
#include "tst_finishtaskwgt.moc"
