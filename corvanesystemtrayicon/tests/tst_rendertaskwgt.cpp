// A rendering-task row: what each filling shows, the upload speed it estimates, its panel, and
// what its actions ask of the session, write to the action log and tell the user.
#include "CustomMenuWgt.h"
#include "EmailInputWgt.h"
#include "ProgramFolder.h"
#include "RenderTaskWgt.h"
#include "RenderTestSupport.h"
#include "ResultMailRequest.h"
#include "ServiceUrl.h"
#include "TaskActionLog.h"
#include "TestWaits.h"
#include "ToolButtonEx.h"
#include "UploadSpeed.h"

#include <QClipboard>
#include <QDateTime>
#include <QLineEdit>
#include <QProgressBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>

#include "../../utils/tests/TestHttpServer.cpp"

using namespace rendertest;

namespace {

// Finds the row's progress bar by its object name; the result is null when there is none.
QProgressBar* bar(const QWidget* row)
{
    return row->findChild<QProgressBar*>(QStringLiteral("progressTask"));
}

ToolButtonEx* operatorButton(const QWidget* row)
{
    return row->findChild<ToolButtonEx*>(QStringLiteral("tbtnOperator"));
}

// Chooses an item of the row's action pop-up as the user would.
void choose(const QWidget* row, const char* item)
{
    // The item is found by object name among the children of the operator button's pop-up, then
    // clicked.
    operatorButton(row)->popup()->findChild<QToolButton*>(QLatin1String(item))->click();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // An unopenable file reads as "<missing>", never as an empty log.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A clock reading whose jitter is j; -1 when no reading gives it.
qint64 clockWithJitter(int j)
{
    // Tries the clock readings 1000 to 1029 and returns the first one whose UploadSpeed::jitter
    // equals j, so data rows can name a jitter instead of a clock.
    for (qint64 t = 1000; t < 1030; ++t)
        if (UploadSpeed::jitter(t) == j)
            return t;
    return -1;
}

} // namespace

class tst_RenderTaskWgt final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void uploadSpeed_data();
    void uploadSpeed();
    void statusTexts_data();
    void statusTexts();
    void renderRow_data();
    void renderRow();
    void rendererDetails();
    void conversionThenRenderCaptions();
    void listedPackingTaskBecomesPackingRow();
    void packingThenUpload();
    void uploadRepeatsAndFailure();
    void recoveryRow();
    void panelOpensAndCloses_data();
    void panelOpensAndCloses();
    void copyOrderNumber();

    void actionLog();
    void actionLogCleansIds_data();
    void actionLogCleansIds();
    void cancel_data();
    void cancel();
    void cancelRenderAsksFirst_data();
    void cancelRenderAsksFirst();
    void resumeOnce();
    void resumeAnswer_data();
    void resumeAnswer();
    void mailOneResult_data();
    void mailOneResult();

private:
    QTemporaryDir dir_;
    // Made with no path and given one in initTestCase, after dir_ has proved valid.
    Journal journal_{QString()};
};

void tst_RenderTaskWgt::initTestCase()
{
    QVERIFY(dir_.isValid());
    journal_ = Journal(dir_.filePath("journal.jsonl"));
    SessionState state;
    SessionAccount account;
    account.account = "tester";
    account.userId = 4711;
    // The user id and session key come back in the mail request body of mailOneResult, where the &
    // is sent as %26.
    account.sessionKey = "key&1";
    state.accounts << account;
    state.loggedInAccount = account.account;
    Session::instance()->reset(state);
}

void tst_RenderTaskWgt::init()
{
    // Points the program folder at dir_, so the action log is written there, then removes the log
    // so each test reads only its own entries.
    ProgramFolder::setPathForTests(dir_.path());
    QFile::remove(dir_.filePath(TaskActionLog::kFileName));
    journal_.start();
}

void tst_RenderTaskWgt::cleanup()
{
    Session::instance()->journal().setPath(QString());
}

// ---- display ----

void tst_RenderTaskWgt::uploadSpeed_data()
{
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<int>("jitter");
    QTest::addColumn<QString>("text");

    // Example: 102400000 bytes is 100000 KB, and 10 % of that in 2 s is 5000 KB/s; 5000 / 1024 =
    // 4.88 MB/s.
    QTest::newRow("100,000 KB, 10 % in 2 s") << 102400000LL << 10 << 20 << 2000LL << 0 << "4.88Mb/s";
    // The jitter is taken off the MB/s figure in hundredths: 4.88 - 0.06 = 4.82.
    QTest::newRow("jitter lowers the MB/s") << 102400000LL << 10 << 20 << 2000LL << 6 << "4.82Mb/s";
    // 1024000 bytes is 1000 KB; 10 % in 2 s gives 50 KB/s, which stays in Kb/s.
    QTest::newRow("1000 KB, 10 % in 2 s") << 1024000LL << 10 << 20 << 2000LL << 0 << "50.00Kb/s";
    // 250 bytes in 2 s is far below 1 KB/s, yet 1.00 is shown.
    QTest::newRow("below 1 KB never under 1.00") << 500LL << 0 << 50 << 2000LL << 0 << "1.00Kb/s";
    // 5,000,000 KB/s is shown as the cap of 9.80; the next row takes the largest jitter off it,
    // 9.80 - 0.26 = 9.54.
    QTest::newRow("fast upload capped") << 10240000000LL << 0 << 50 << 1000LL << 0 << "9.80Mb/s";
    QTest::newRow("capped, largest jitter") << 10240000000LL << 0 << 50 << 1000LL << 26 << "9.54Mb/s";
    // Progress going from 50 back to 40 gives the capped speed, less jitter 2: 9.78.
    QTest::newRow("step backwards capped") << 2048LL << 50 << 40 << 2000LL << 2 << "9.78Mb/s";
    // With zero elapsed time, whether anything moved decides between the cap and the 1.00 floor.
    QTest::newRow("no time, something moved") << 1024000LL << 0 << 10 << 0LL << 0 << "9.80Mb/s";
    QTest::newRow("no time, nothing moved") << 500LL << 0 << 10 << 0LL << 0 << "1.00Kb/s";
}

void tst_RenderTaskWgt::uploadSpeed()
{
    QFETCH(qint64, fileSize);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(qint64, elapsedMs);
    QFETCH(int, jitter);
    QFETCH(QString, text);
    const qint64 clock = clockWithJitter(jitter);
    QVERIFY(clock > 0);
    // The clock is chosen by its jitter, so the expected text depends only on the row's data.
    QCOMPARE(UploadSpeed::text(fileSize, from, to, elapsedMs, clock), text);
}

void tst_RenderTaskWgt::statusTexts_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("renderer");
    QTest::addColumn<QString>("text");

    // States 22, 24, 26 and -3 fall back to the same text as state 0. For states 8 and 17 the text
    // depends on whether the renderer is 3 or another.
    QTest::newRow("0") << 0 << 1 << "调度中";
    QTest::newRow("3") << 3 << 1 << "打包完成，等待上传中";
    QTest::newRow("8 render") << 8 << 1 << "渲染环境准备中";
    QTest::newRow("8 conversion") << 8 << 3 << "版本转换环境准备中";
    QTest::newRow("17 render") << 17 << 2 << "渲染中";
    QTest::newRow("17 conversion") << 17 << 3 << "版本转换中";
    QTest::newRow("21") << 21 << 1 << "回传渲染结果失败";
    QTest::newRow("22 finished") << 22 << 1 << "调度中";
    QTest::newRow("24 cancelled") << 24 << 1 << "调度中";
    QTest::newRow("25 walkthrough") << 25 << 1 << "穹栖模型转换中";
    QTest::newRow("26 unknown") << 26 << 1 << "调度中";
    QTest::newRow("negative") << -3 << 1 << "调度中";
}

void tst_RenderTaskWgt::statusTexts()
{
    QFETCH(int, state);
    QFETCH(int, renderer);
    QFETCH(QString, text);
    RenderTaskWgt row;
    taskMessage t = task("scene.max", 1600000000000LL, state, renderer);
    // The row is filled with the task's first result entry. lastStatus returns the raw state,
    // unknown and negative ones included.
    row.setRenderTask(t, t.results.begin()->second);
    QCOMPARE(labelText(&row, "labStatus"), text);
    QCOMPARE(row.lastStatus(), state);
}

void tst_RenderTaskWgt::renderRow_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<float>("charge");
    QTest::addColumn<bool>("chargeShown");
    QTest::addColumn<bool>("busy");

    QTest::newRow("rendering at 0.15") << 17 << 0.15f << true << true;
    // The threshold is 0.15: at 0.149 the charge labels are hidden, though the text is still
    // formatted, and QString::number(0.149, 'f', 2) gives "0.15".
    QTest::newRow("rendering at 0.149") << 17 << 0.149f << false << true;
    QTest::newRow("returning results at 2") << 21 << 2.0f << true << true;
    QTest::newRow("saving at 3.5") << 18 << 3.5f << true << true;
    QTest::newRow("walkthrough at 1") << 25 << 1.0f << true << true;
    QTest::newRow("finished at 5") << 22 << 5.0f << false << true;
    QTest::newRow("unpacked at 5") << 16 << 5.0f << false << true;
    // Only the uploaded state leaves the bar determinate. The others run it as a busy bar, with
    // maximum 0.
    QTest::newRow("uploaded") << 6 << 0.0f << false << false;
    QTest::newRow("dispatch started") << 7 << 0.0f << false << true;
}

void tst_RenderTaskWgt::renderRow()
{
    QFETCH(int, state);
    QFETCH(float, charge);
    QFETCH(bool, chargeShown);
    QFETCH(bool, busy);

    RenderTaskWgt row;
    // The date is built in local time, like the label, so the expected text holds in any time
    // zone.
    taskMessage t = task("城市夜景.max", QDateTime(QDate(2024, 3, 5), QTime(8, 9, 10)).toMSecsSinceEpoch(), state);
    t.currentCharge = charge;
    t.threadCount = 12;
    // 12 threads scaled by 1.5 shows as 18.
    t.threadScale = 1.5f;
    t.rescheduled = true;
    taskResultEntry e = t.results["a"];
    e.orderNo = "R20240305-7";
    // 1572864 bytes = 1.5 * 1048576, shown as "1.50 MB".
    e.fileSize = 1572864;
    e.hasWalkthrough = true;
    e.savePath = "/home/u/渲染结果";
    row.setRenderTask(t, e);

    QCOMPARE(row.taskType(), int(RenderRowKind::Render));
    QCOMPARE(shown(&row, "labRCharge"), chargeShown);
    QCOMPARE(shown(&row, "labRealCharge"), chargeShown);
    QCOMPARE(labelText(&row, "labRealCharge"), QString::number(double(charge), 'f', 2));
    QCOMPARE(labelText(&row, "labTaskName"), QString("城市夜景.max"));
    // The camera and the resolution are not set in this test.
    QCOMPARE(labelText(&row, "labCamera"), QString("(Camera001)"));
    QCOMPARE(labelText(&row, "labDate"), QString("2024-03-05 08:09:10"));
    QCOMPARE(labelText(&row, "labOrder"), QString("R20240305-7"));
    QCOMPARE(row.orderNoText(), QString("R20240305-7"));
    QCOMPARE(labelText(&row, "labThread"), QString("18 线程"));
    QCOMPARE(labelText(&row, "labFileSize"), QString("1.50 MB"));
    QCOMPARE(labelText(&row, "labResolving"), QString("1920*1080"));
    QCOMPARE(labelText(&row, "labSavePath"), QString("/home/u/渲染结果"));
    QVERIFY(shown(&row, "labDH"));
    QVERIFY(shown(&row, "labReScheduling"));
    QVERIFY(shown(&row, "tbtnPreView"));
    // The widget named "widget" is hidden on render rows and shown on conversion rows, as
    // conversionThenRenderCaptions checks.
    QVERIFY(!shown(&row, "widget"));
    if (busy) {
        QCOMPARE(bar(&row)->maximum(), 0);
        QVERIFY(!shown(&row, "labProgress"));
    } else {
        QCOMPARE(bar(&row)->maximum(), 100);
        QCOMPARE(bar(&row)->value(), 20);
        QCOMPARE(labelText(&row, "labProgress"), QString("50"));
    }
}

void tst_RenderTaskWgt::rendererDetails()
{
    RenderTaskWgt row;
    taskMessage t = task("scene.max", 1600000000000LL);
    taskResultEntry vray = entry("V-1", TaskType::VRayRender);
    vray.renderAO = true;
    vray.photonRatio = 2.5f;
    row.setRenderTask(t, vray);
    const QStringList vrayTexts{labelText(&row, "labRanderWay"), labelText(&row, "labCharges"), labelText(&row, "lab6"),
                                labelText(&row, "label_37"), labelText(&row, "label_25"),
                                labelText(&row, "labColorChannel"), labelText(&row, "labAO"), labelText(&row, "labLight")};
    // A V-Ray entry shows AO as on and its photon ratio as 2.5:1.
    QCOMPARE(vrayTexts, (QStringList{"Vray", "按渲染时长", "色彩通道", "AO图", "光子比例", "不渲染", "渲染", "2.5:1"}));

    taskResultEntry corona = entry("C-1", TaskType::CoronaRender);
    corona.coronaPasses = 30;
    corona.coronaRenderTime = 1.25f;
    corona.coronaNoiseLevel = 0.1f;
    row.setRenderTask(t, corona);
    const QStringList coronaTexts{labelText(&row, "labRanderWay"), labelText(&row, "lab6"), labelText(&row, "label_37"),
                                  labelText(&row, "label_25"), labelText(&row, "labColorChannel"),
                                  labelText(&row, "labAO"), labelText(&row, "labLight")};
    QCOMPARE(coronaTexts, (QStringList{"Corona", "渲染次数", "渲染时长", "噪点级别", "30", "1.25", "0.1"}));

    // An unknown renderer leaves the renderer's texts as the last filling set them.
    row.setRenderTask(t, entry("X-1", 7));
    // A renderer of 7 changes no renderer text, yet the order label still takes the new entry.
    QCOMPARE(labelText(&row, "labRanderWay"), QString("Corona"));
    QCOMPARE(labelText(&row, "labOrder"), QString("X-1"));
}

void tst_RenderTaskWgt::conversionThenRenderCaptions()
{
    RenderTaskWgt row;
    taskMessage conversion = task("old.max", 1600000000000LL, TaskState::PreparingEnvironment, TaskType::ModelConversion);
    taskResultEntry e = entry("M-1", TaskType::ModelConversion);
    e.cameraName = "2018";
    e.fileSize = 3 * 1024 * 1024;
    row.setRenderTask(conversion, e);
    QCOMPARE(row.taskType(), int(RenderRowKind::Conversion));
    QCOMPARE(labelText(&row, "labStatus"), QString("版本转换环境准备中"));
    // A conversion row reuses the render labels under other captions: the camera name appears as
    // the output version, and the file size, 3 MiB = "3.00 MB", goes where the thread count goes.
    QCOMPARE((QStringList{labelText(&row, "lab2"), labelText(&row, "labRanderWay"), labelText(&row, "lab3"),
                          labelText(&row, "labThread"), labelText(&row, "lab4"), labelText(&row, "labResolving")}),
             (QStringList{"输出版本", "2018", "文件大小", "3.00 MB", "计费标准", "2元/Gb/次"}));
    QVERIFY(!shown(&row, "tbtnPreView"));
    QVERIFY(shown(&row, "widget"));

    taskMessage render = task("new.max", 1600000000000LL);
    // The kind is set back to Render explicitly before the same row is refilled; the captions then
    // return to the render ones.
    row.setTaskType(RenderRowKind::Render);
    row.setRenderTask(render, entry("V-2"));
    QCOMPARE((QStringList{labelText(&row, "lab2"), labelText(&row, "lab3"), labelText(&row, "lab4")}),
             (QStringList{"渲染方式", "线程数", "分辨率"}));
    QCOMPARE(labelText(&row, "labStatus"), QString("渲染中"));
    QVERIFY(shown(&row, "tbtnPreView"));
}

void tst_RenderTaskWgt::listedPackingTaskBecomesPackingRow()
{
    for (int state : {int(TaskState::Packing), int(TaskState::Uploading)}) {
        RenderTaskWgt row;
        taskMessage t = task("packed.max", 1600000000000LL, state);
        row.setRenderTask(t, t.results["a"]);
        // A task listed in the packing or the uploading state shows as a packing row at 0 %, with
        // no checkbox.
        QCOMPARE(row.taskType(), int(RenderRowKind::Packing));
        QCOMPARE(labelText(&row, "labStatus"), QString("打包中"));
        QCOMPARE(labelText(&row, "labProgress"), QString("0%"));
        QCOMPARE(row.transferTaskId(), QString("T-packed.max"));
        QCOMPARE(row.timeStamp(), 1600000000000LL);
        QVERIFY(!shown(&row, "cbx"));

        // The same pool row showing a running task again can be checked.
        taskMessage running = task("next.max", 1600000000000LL);
        // The same row is reused for a running task, and its checkbox comes back.
        row.setTaskType(RenderRowKind::Render);
        row.setRenderTask(running, running.results["a"]);
        QVERIFY(shown(&row, "cbx"));
        row.check();
        QVERIFY(row.isChecked());
    }
}

void tst_RenderTaskWgt::packingThenUpload()
{
    RenderTaskWgt row;
    row.show();
    row.setZipTask("Z1", "scene.max", 1700000000000LL, TaskState::Packing, 1);
    QCOMPARE(row.taskType(), int(RenderRowKind::Packing));
    QCOMPARE(labelText(&row, "labStatus"), QString("打包中"));
    QCOMPARE(labelText(&row, "labProgress"), QString("1%"));
    QVERIFY(!shown(&row, "cbx"));
    QVERIFY(!shown(&row, "tbtnPreView"));

    // The first progress report turns a packing row into an upload row. At 100 % the percentage
    // label is hidden and the queued text is shown.
    row.setProgress(40);
    QCOMPARE(row.taskType(), int(RenderRowKind::Upload));
    QCOMPARE(bar(&row)->value(), 40);
    QCOMPARE(labelText(&row, "labProgress"), QString("40%"));
    row.setProgress(100);
    QCOMPARE(labelText(&row, "labStatus"), QString("打包完成，上传排队中..."));
    QVERIFY(!shown(&row, "labProgress"));

    // 500 bytes from 0 % to 50 % in no measurable time gives the 1.00 Kb/s floor, as in
    // uploadSpeed.
    row.setUploadTask("U1", 500, TaskState::Uploading, 50);
    QCOMPARE(labelText(&row, "labStatus"), QString("上传中  1.00Kb/s"));
    QCOMPARE(labelText(&row, "labProgress"), QString("50%"));
    QVERIFY(shown(&row, "labProgress"));
    // From the first upload report on, a cancel acts on the upload.
    QCOMPARE(row.transferTaskId(), QString("U1"));
    QVERIFY(operatorButton(&row)->isEnabled());

    row.setUploadTask("U1", 500, TaskState::Uploading, 96);
    // At 96 % the operator button is disabled, so no action is offered near the end of an upload.
    QVERIFY(!operatorButton(&row)->isEnabled());

    row.setUploadTask("U1", 500, TaskState::Uploading, 100);
    QCOMPARE(labelText(&row, "labStatus"), QString("上传完成，云端杀毒中..."));
    QVERIFY(!shown(&row, "labProgress"));
    QVERIFY(row.isVisible());
    // At 100 % the row is still visible and then hides by itself later.
    QTRY_VERIFY_WITH_TIMEOUT(row.isHidden(), testwaits::kHangCapMs);
}

void tst_RenderTaskWgt::uploadRepeatsAndFailure()
{
    RenderTaskWgt row;
    row.setUploadTask("U2", 1024000, TaskState::Uploading, 30);
    QCOMPARE(row.transferTaskId(), QString("U2"));
    // The same percent again changes nothing.
    row.setStatusText("marker");
    row.setUploadTask("U2", 1024000, TaskState::Uploading, 30);
    QCOMPARE(labelText(&row, "labStatus"), QString("marker"));

    // Lower than before: the capped speed, 9.80 less at most 0.26.
    row.setUploadTask("U2", 1024000, TaskState::Uploading, 20);
    const QString text = labelText(&row, "labStatus");
    QVERIFY2(text.startsWith("上传中  9.") && text.endsWith("Mb/s"), qPrintable(text));
    // Three characters of status and two spaces come first, so mid(5, 4) is the "9.xx" figure.
    const double speed = text.mid(5, 4).toDouble();
    QVERIFY2(speed >= 9.54 && speed <= 9.80, qPrintable(text));

    // A negative percent is a failure: red rich text, with the percentage hidden.
    row.setUploadTask("U2", 1024000, TaskState::Uploading, -100);
    QCOMPARE(labelText(&row, "labStatus"), QString("<font color=\"red\">上传失败</font>"));
    QVERIFY(!shown(&row, "labProgress"));

    // 100 twice: the second runs in full again.
    row.show();
    row.setUploadTask("U2", 1024000, TaskState::Uploading, 100);
    row.setStatusText("marker");
    row.setUploadTask("U2", 1024000, TaskState::Uploading, 100);
    QCOMPARE(labelText(&row, "labStatus"), QString("上传完成，云端杀毒中..."));
}

void tst_RenderTaskWgt::recoveryRow()
{
    RenderTaskWgt row;
    row.setRecoveryTask("lost.max", "R9", QDateTime(QDate(2023, 12, 1), QTime(23, 59, 58)).toMSecsSinceEpoch());
    QCOMPARE(row.taskType(), int(RenderRowKind::Recovery));
    QCOMPARE(row.recoveryTaskId(), QString("R9"));
    QCOMPARE(row.transferTaskId(), QString());
    QCOMPARE(labelText(&row, "labTaskName"), QString("lost.max"));
    QCOMPARE(labelText(&row, "labStatus"), QString("上传中断，请尝试重传"));
    QCOMPARE(labelText(&row, "labDate"), QString("2023-12-01 23:59:58"));
    QVERIFY(!shown(&row, "labProgress"));
    QCOMPARE(bar(&row)->maximum(), 100);
    QCOMPARE(bar(&row)->value(), 100);
    // The time stamp is the page's to give.
    QCOMPARE(row.timeStamp(), RenderTaskWgt::kNoTimeStamp);
    // Its pop-up offers resume and cancel.
    int mode = -1;
    int dx = 0;
    // Asks ToolButtonEx where pop-up 3 is placed. Only the mode is checked, not dx.
    QVERIFY(ToolButtonEx::popupPlacement(3, mode, dx));
    QCOMPARE(mode, 4);
}

void tst_RenderTaskWgt::panelOpensAndCloses_data()
{
    QTest::addColumn<int>("renderer");
    QTest::addColumn<int>("openHeight");
    // The open heights differ by kind; the closed height is 76 for both.
    QTest::newRow("render") << int(TaskType::VRayRender) << 308;
    QTest::newRow("conversion") << int(TaskType::ModelConversion) << 180;
}

void tst_RenderTaskWgt::panelOpensAndCloses()
{
    QFETCH(int, renderer);
    QFETCH(int, openHeight);
    RenderTaskWgt row;
    taskMessage t = task("scene.max", 1600000000000LL, TaskState::Rendering, renderer);
    row.setRenderTask(t, t.results["a"]);
    row.show();
    QCOMPARE(row.height(), 76);
    QSignalSpy toggled(&row, &RenderTaskWgt::sglShowWidget);
    auto* arrow = row.findChild<QPushButton*>("btnShowWgt");
    const QImage down = arrow->icon().pixmap(16, 16).toImage();
    arrow->click();
    // The height is polled because the panel opens and closes over time, not at once.
    QTRY_COMPARE_WITH_TIMEOUT(row.height(), openHeight, testwaits::kHangCapMs);
    QVERIFY(arrow->icon().pixmap(16, 16).toImage() != down);
    arrow->click();
    QTRY_COMPARE_WITH_TIMEOUT(row.height(), 76, testwaits::kHangCapMs);
    QCOMPARE(arrow->icon().pixmap(16, 16).toImage(), down);
    // One sglShowWidget is sent for each click.
    QCOMPARE(toggled.count(), 2);
}

void tst_RenderTaskWgt::copyOrderNumber()
{
    RenderTaskWgt row;
    taskMessage t = task("scene.max", 1600000000000LL, TaskState::Rendering, 1, "ORD-42");
    row.setRenderTask(t, t.results["a"]);
    row.show();
    row.findChild<QPushButton*>("btnCopyOrder")->click();
    QCOMPARE(QApplication::clipboard()->text(), QString("ORD-42"));
    QVERIFY(shown(&row, "labCopy"));
    // The copy notice shows at once and then hides by itself.
    QTRY_VERIFY_WITH_TIMEOUT(!shown(&row, "labCopy"), testwaits::kHangCapMs);
}

// ---- actions ----

void tst_RenderTaskWgt::actionLog()
{
    TaskActionLog log(dir_.path());
    QVERIFY(!QFile::exists(log.path()));
    // With umask 0 the file's mode is what the log itself asks for. The old mask is restored at
    // once, so later files are unaffected.
    const mode_t previous = ::umask(0);
    const bool opened = log.open();
    ::umask(previous);
    QVERIFY(opened);
    log.writeCancel(1700000000, "Z-1", 0);
    // "%1" in the id checks that ids are written as they stand, never filled in like an arg()
    // pattern.
    log.writeResume(1700000001, "R-%1");
    {
        // A second log on the same folder appends and does not truncate. The inner scope ends it
        // before the file is read.
        TaskActionLog again(dir_.path());
        QVERIFY(again.open());
        again.writeCancel(1700000002, "O-9", 2);
    }
    // Every entry starts with \r\n, so the file begins with a line break and ends without one. A
    // resume entry has no task type.
    QCOMPARE(QString::fromLocal8Bit(readFile(log.path())),
             QString("\r\n客户端点击【取消】按钮 时间: 1700000000 任务id: Z-1 任务类型: 0"
                     "\r\n客户端点击【重传】按钮 时间: 1700000001 任务id: R-%1"
                     "\r\n客户端点击【取消】按钮 时间: 1700000002 任务id: O-9 任务类型: 2"));
    // Even with nothing masked, others may read but never write it.
    QCOMPARE(QFile::permissions(log.path()) & (QFile::WriteGroup | QFile::WriteOther | QFile::ExeOwner),
             QFile::Permissions());
    QVERIFY(QFile::permissions(log.path()) & QFile::ReadOther);

    TaskActionLog nowhere(dir_.filePath("missing/folder"));
    // The folder does not exist, so open fails.
    QVERIFY(!nowhere.open());
    nowhere.writeResume(1, "x"); // lost, without harm
}

void tst_RenderTaskWgt::actionLogCleansIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "ab-12_C" << "ab-12_C";
    // Line breaks are dropped and the pieces around them join, so no new line can start inside an
    // entry.
    QTest::newRow("line breaks") << "a\r\nstart calc.exe\nb" << "astart calc.exeb";
    // \x01, ESC and the tab are dropped; the printable "[2J" stays.
    QTest::newRow("control characters") << QString("x\x01y\x1b[2Jz\tq") << "xy[2Jzq";
    // The length of 3 keeps the embedded NUL in the string.
    QTest::newRow("nul") << QString::fromUtf16(u"a\u0000b", 3) << "ab";
    // U+2028, U+2029 and U+0085 break lines too, so they are dropped as well.
    QTest::newRow("unicode separators") << QString::fromUtf16(u"a\u2028b\u2029c\u0085d") << "abcd";
    QTest::newRow("kept: spaces, CJK, symbols") << "任务 1 & %2" << "任务 1 & %2";
}

void tst_RenderTaskWgt::actionLogCleansIds()
{
    QFETCH(QString, id);
    QFETCH(QString, written);
    QCOMPARE(TaskActionLog::cleanId(id), written);
}

void tst_RenderTaskWgt::cancel_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("erased");      // sglEraserZipTask's id, or empty for none
    QTest::addColumn<QString>("dropped");     // sglCancelRecoveryTask's id, or empty for none
    QTest::addColumn<QString>("logEntry");

    // Log type codes seen here: 0 packing, 1 upload, 4 recovery. cancelRenderAsksFirst adds 2 for
    // render and 3 for conversion.
    QTest::newRow("packing")
        << "packing" << QStringList{"writeClientLog", "cancelZipOrUploadTask", "removeUploadTaskQueue", "removeUploadTask"}
        << "Z1" << "" << "任务id: Z1 任务类型: 0";
    QTest::newRow("upload") << "upload" << QStringList{"writeClientLog", "cancelZipOrUploadTask", "removeUploadTaskQueue"}
                            << "Z1" << "" << "任务id: Z1 任务类型: 1";
    QTest::newRow("recovery") << "recovery" << QStringList{"writeClientLog", "removeRocoveryTask"} << ""
                              << "R7" << "任务id: R7 任务类型: 4";
    // A resume click records recoveryTask in the journal before the cancel. With no upload report
    // the erase signal carries an empty id, and the log shows two spaces where the id would be.
    QTest::newRow("resuming recovery, no upload report yet")
        << "resuming" << QStringList{"recoveryTask", "writeClientLog", "cancelZipOrUploadTask", "removeRocoveryTask"}
        << "" << "" << "任务id:  任务类型: 4";
    QTest::newRow("resuming recovery after an upload report")
        << "resumingUploaded"
        << QStringList{"recoveryTask", "writeClientLog", "cancelZipOrUploadTask", "removeRocoveryTask"} << "U5" << ""
        << "任务id: U5 任务类型: 4";
}

void tst_RenderTaskWgt::cancel()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, calls);
    QFETCH(QString, erased);
    QFETCH(QString, dropped);
    QFETCH(QString, logEntry);

    RenderTaskWgt row;
    row.show();
    if (kind == "packing" || kind == "upload") {
        row.setZipTask("Z1", "scene.max", 1700000000000LL, TaskState::Packing, 1);
        if (kind == "upload")
            row.setProgress(5);
    } else {
        row.setRecoveryTask("lost.max", "R7", 1700000000000LL);
        if (kind.startsWith("resuming"))
            choose(&row, "tbtnRecovery");
        if (kind == "resumingUploaded")
            row.setUploadTask("U5", 2048, TaskState::Uploading, 10);
    }
    // Removed after setup, so a resume click's entry is not counted with the cancel's.
    QFile::remove(dir_.filePath(TaskActionLog::kFileName));
    QSignalSpy erasedSpy(&row, &RenderTaskWgt::sglEraserZipTask);
    QSignalSpy droppedSpy(&row, &RenderTaskWgt::sglCancelRecoveryTask);

    choose(&row, "tbtnCancelZipTask");

    QCOMPARE(journal_.members(), calls);
    const QList<QJsonObject> made = journal_.calls();
    // Every kind but a plain recovery row sends sglEraserZipTask.
    const bool anErase = kind != "recovery";
    QCOMPARE(erasedSpy.count(), anErase ? 1 : 0);
    if (anErase)
        QCOMPARE(erasedSpy.first().first().toString(), erased);
    QCOMPARE(droppedSpy.count(), kind == "recovery" ? 1 : 0);
    if (!dropped.isEmpty())
        QCOMPARE(droppedSpy.first().first().toString(), dropped);
    QVERIFY(row.isHidden());
    const QString log = QString::fromLocal8Bit(readFile(dir_.filePath(TaskActionLog::kFileName)));
    // A single "\r\n" means the cancel wrote exactly one entry.
    QVERIFY2(log.startsWith("\r\n客户端点击【取消】按钮 时间: ") && log.endsWith(logEntry) && log.count("\r\n") == 1,
             qPrintable(log));
    // Ids reach the session as they stand.
    for (const QJsonObject& call : made) {
        const QString member = call.value("member").toString();
        if (member == "removeRocoveryTask")
            QCOMPARE(call.value("args").toObject().value("taskId").toString(), QString("R7"));
        // Resuming rows are left out here: their cancelZipOrUploadTask takes the upload's id,
        // empty or U5, not Z1.
        if (member == "cancelZipOrUploadTask" && !kind.startsWith("resuming"))
            QCOMPARE(call.value("args").toObject().value("taskId").toString(), QString("Z1"));
    }
}

void tst_RenderTaskWgt::cancelRenderAsksFirst_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<int>("renderer");
    QTest::newRow("render, confirmed") << true << int(TaskType::VRayRender);
    QTest::newRow("render, declined") << false << int(TaskType::VRayRender);
    QTest::newRow("conversion, confirmed") << true << int(TaskType::ModelConversion);
    QTest::newRow("conversion, declined") << false << int(TaskType::ModelConversion);
}

void tst_RenderTaskWgt::cancelRenderAsksFirst()
{
    QFETCH(bool, confirm);
    QFETCH(int, renderer);
    RenderTaskWgt row;
    // The order number holds a line break: the session gets it raw, the log gets it cleaned.
    taskMessage t = task("scene.max", 1600000000000LL, TaskState::Rendering, renderer, "ORD\n7");
    row.setRenderTask(t, t.results["a"]);
    row.show();
    BoxAnswers boxes;
    boxes.confirm = confirm;

    choose(&row, "tbtnCancelTask");

    // The question is shown exactly once, whichever the answer.
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(boxes.seen.first().startsWith("确认取消吗？|取消任务仍然会按照当前已渲染的时间产生计费。"));
    const QString log = QString::fromLocal8Bit(readFile(dir_.filePath(TaskActionLog::kFileName)));
    if (confirm) {
        QCOMPARE(journal_.members(), QStringList{"SessionCancelTask"});
        QCOMPARE(journal_.calls().first().value("args").toObject().value("orderNos").toArray().first().toString(),
                 QString("ORD\n7"));
        // The order number reaches the log without its line break.
        QVERIFY2(log.endsWith(QString(" 任务id: ORD7 任务类型: %1").arg(renderer == 3 ? 3 : 2)), qPrintable(log));
    } else {
        QCOMPARE(journal_.members(), QStringList());
        // Declined, nothing reaches the session and the log stays empty.
        QCOMPARE(log, QString());
    }
    // The row stays until the next task list.
    QVERIFY(!row.isHidden());
}

void tst_RenderTaskWgt::resumeOnce()
{
    RenderTaskWgt row;
    row.setRecoveryTask("lost.max", "R8", 1700000000000LL);
    row.show();
    // Three clicks: every click is logged, but only the first asks the session to resume.
    for (int i = 0; i < 3; ++i)
        choose(&row, "tbtnRecovery");
    QCOMPARE(journal_.members(), QStringList{"recoveryTask"});
    QCOMPARE(labelText(&row, "labStatus"), QString("上传中"));
    const QString log = QString::fromLocal8Bit(readFile(dir_.filePath(TaskActionLog::kFileName)));
    QCOMPARE(log.count("客户端点击【重传】按钮 时间: "), 3);
    QCOMPARE(log.count(" 任务id: R8"), 3);
}

void tst_RenderTaskWgt::resumeAnswer_data()
{
    QTest::addColumn<QString>("answeredId");
    QTest::addColumn<int>("err");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("box");

    // Answering this row's id with any err but 1 fails it: a box, the drop signal,
    // removeRocoveryTask, and a hidden row. Answers for another id leave the row alone.
    QTest::newRow("failed") << "R8" << 0 << true << true;
    QTest::newRow("failed, other code") << "R8" << 5 << true << true;
    // err 1 means resumed: the row hides quietly.
    QTest::newRow("resumed") << "R8" << 1 << true << false;
    QTest::newRow("another upload failed") << "R9" << 0 << false << false;
    QTest::newRow("another upload resumed") << "R9" << 1 << false << false;
}

void tst_RenderTaskWgt::resumeAnswer()
{
    QFETCH(QString, answeredId);
    QFETCH(int, err);
    QFETCH(bool, hidden);
    QFETCH(bool, box);
    RenderTaskWgt row;
    row.setRecoveryTask("lost.max", "R8", 1700000000000LL);
    row.show();
    BoxAnswers boxes;
    QSignalSpy dropped(&row, &RenderTaskWgt::sglCancelRecoveryTask);

    row.slotRecoveryTask(answeredId, err);

    QCOMPARE(row.isHidden(), hidden);
    QCOMPARE(boxes.seen, box ? QStringList{"任务提示|当前任务已经无法恢复,请在3Dmax中重新提交"} : QStringList());
    QCOMPARE(dropped.count(), box ? 1 : 0);
    QCOMPARE(journal_.members(), box ? QStringList{"removeRocoveryTask"} : QStringList());

    // A hidden row only hides, whatever the answer.
    if (hidden) {
        // A second failure answer for an already hidden row shows no new box.
        row.slotRecoveryTask("R8", 0);
        QVERIFY(row.isHidden());
        QCOMPARE(boxes.seen.size(), box ? 1 : 0);
    }
}

void tst_RenderTaskWgt::mailOneResult_data()
{
    mailReplyRows("发送邮箱");
}

void tst_RenderTaskWgt::mailOneResult()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, told);

    TestHttpServer server;
    // The local server is set up to answer with this row's status and body.
    QVERIFY(serveMail(server, status, body));

    RenderTaskWgt row;
    taskMessage t = task("scene.max", 1600000000000LL, TaskState::Rendering, 1, "ORD-5");
    row.setRenderTask(t, t.results["a"]);
    row.show();
    BoxAnswers boxes;

    choose(&row, "tbtnSendEmil");
    QVERIFY(submitEmail("me+1@example.test"));
    // Nothing is said before the service answered.
    QCOMPARE(boxes.seen, QStringList());

    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen, QStringList{told}, testwaits::kHangCapMs);
    QCOMPARE(server.requests().size(), 1);
    // The form body is URL-encoded: + becomes %2B, @ becomes %40, and the session key's & becomes
    // %26. The order number goes in as taskMapping.
    QCOMPARE(server.requests().first().body,
             QByteArray("userId=4711&taskMapping=ORD-5&email=me%2B1%40example.test&sessionKey=key%261"));
}

QTEST_MAIN(tst_RenderTaskWgt)
#include "tst_rendertaskwgt.moc"
