// The crash report dialog: its form and texts, what OK and the close button do with each
// choice of boxes, the client restart by absolute path, and dragging the frameless window.
#include "Falterbox.h"
#include "ReportTestSupport.h"
#include "TestWaits.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString kClient = QStringLiteral("CorvaneSystemTrayIcon");

// Returns the non-empty lines of a file read as UTF-8. A missing or unreadable file gives an empty
// list, so a polling size check simply keeps waiting until the file is written.
QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

// Each test function and data row gets fresh folders, a fresh local service and the PATH decoy
// from init, and loses them again in cleanup.
class TestFalterbox final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formAsLaidOut();
    void pictures_data();
    void pictures();
    void okPressed_data();
    void okPressed();
    void closePressed_data();
    void closePressed();
    void dragging_data();
    void dragging();

private:
    std::unique_ptr<Falterbox> makeDialog();
    template <typename T>
    T* child(Falterbox& dialog, const char* name)
    {
        // A missing widget aborts the whole run with qFatal, not just the current row.
        T* found = dialog.findChild<T*>(QString::fromLatin1(name));
        if (!found)
            qFatal("no %s in the dialog", name);
        return found;
    }
    QString clientLog() const { return QDir(folders_->programDir()).filePath(QStringLiteral("started.log")); }
    // The log that the decoy writes; it must never appear, because the client has to be started by
    // its absolute path.
    QString decoyLog() const { return folders_->path(QStringLiteral("decoy/started.log")); }

    std::unique_ptr<ReportFolders> folders_;
    std::unique_ptr<TestHttpServer> server_;
    // PATH as it was before init prepended the decoy folder; cleanup puts it back.
    QByteArray savedPath_;
    // Counts the calls to the dialog's quit callback, so the test process itself keeps running.
    int quits_ = 0;
};

void TestFalterbox::init()
{
    folders_ = std::make_unique<ReportFolders>();
    QVERIFY(folders_->isValid());
    server_ = std::make_unique<TestHttpServer>();
    QVERIFY(server_->listen());
    // The report route answers 200 with a small JSON body, so every send in this file succeeds.
    server_->setRoute("/api/crash/report", {"{\"ok\":true}", TestHttpServer::Behaviour::Status, 200});
    quits_ = 0;

    // A program of the client's name found first on PATH: a start by bare name would run it.
    QVERIFY(QDir().mkpath(folders_->path(QStringLiteral("decoy"))));
    QVERIFY(ReportFolders::installStandIn(folders_->path(QStringLiteral("decoy")), kClient));
    savedPath_ = qgetenv("PATH");
    // Prepended with the Unix ':' separator, so the decoy folder is searched before anything
    // already on PATH.
    qputenv("PATH", QFile::encodeName(folders_->path(QStringLiteral("decoy"))) + ':' + savedPath_);
}

void TestFalterbox::cleanup()
{
    // PATH is restored first, so later tests never search a folder that is about to be deleted.
    qputenv("PATH", savedPath_);
    server_.reset();
    folders_.reset();
}

std::unique_ptr<Falterbox> TestFalterbox::makeDialog()
{
    FalterboxOptions options;
    options.programDir = folders_->programDir();
    options.workDir = folders_->workDir();
    options.serviceAddress = QStringLiteral("http://127.0.0.1:%1").arg(server_->port());
    options.requestTimeout = testwaits::kHangCap; // only caps a hang: every service here answers
    // The callback captures this; the dialog must not outlive the test function that made it.
    options.quit = [this] { ++quits_; };
    auto dialog = std::make_unique<Falterbox>(std::move(options));
    // A fixed start position; the drag test measures only how far the window moves from it.
    dialog->move(120, 80);
    dialog->show();
    return dialog;
}

void TestFalterbox::formAsLaidOut()
{
    auto dialog = makeDialog();
    // Waits until the window is exposed, so geometry and the grab below reflect the shown window.
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get(), testwaits::kHangCapMs));

    QCOMPARE(dialog->windowTitle(), QStringLiteral("Corvane崩溃上报"));
    QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(dialog->testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(dialog->graphicsEffect());
    QCOMPARE(dialog->size(), QSize(605, 414));
    QCOMPARE(dialog->minimumSize(), QSize(605, 414));
    QCOMPARE(dialog->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(dialog->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QVERIFY(!dialog->windowIcon().isNull());

    QCOMPARE(child<QLabel>(*dialog, "label")->text(),
             QStringLiteral("柯梵遇到未知错误，对此引起的不便表示抱歉，我们已经产生了一个关于此错误的报告，帮助我们改善柯梵的质量。"));
    QCOMPARE(child<QCheckBox>(*dialog, "cbSendErrorInfo")->text(), QStringLiteral("发送错误报告信息"));
    QCOMPARE(child<QCheckBox>(*dialog, "cbRestart")->text(), QStringLiteral("重启客户端"));
    QCOMPARE(child<QCheckBox>(*dialog, "cbAssist")->text(), QStringLiteral("我愿协助柯梵解决此问题"));
    QCOMPARE(child<QPushButton>(*dialog, "pOK")->text(), QStringLiteral("确认"));
    QCOMPARE(child<QPushButton>(*dialog, "pbClose")->text(), QString());
    QCOMPARE(child<QLineEdit>(*dialog, "leFeedback")->placeholderText(), QStringLiteral("说说您的问题"));
    QCOMPARE(child<QLineEdit>(*dialog, "leFeedback")->text(), QString());
    for (const char* box : {"cbSendErrorInfo", "cbRestart", "cbAssist"})
        QVERIFY2(child<QCheckBox>(*dialog, box)->isChecked(), box);

    // Each rect is relative to the widget's parent. The panel "widget" at (4,4) with size 597x406
    // leaves 4 px on every side of 605x414. pbClose lies in "frame" (checked below), so 558+15=573
    // fits the 597-wide header.
    const struct
    {
        const char* name;
        QRect geometry;
    } places[] = {
        {"widget", {4, 4, 597, 406}},      {"frame", {0, 0, 597, 50}},       {"pbClose", {558, 17, 15, 15}},
        {"frame_2", {23, 81, 35, 32}},     {"label", {84, 80, 474, 37}},     {"frame_3", {24, 138, 549, 1}},
        {"cbSendErrorInfo", {31, 159, 134, 15}}, {"cbRestart", {31, 187, 94, 16}}, {"cbAssist", {31, 217, 202, 16}},
        {"leFeedback", {31, 249, 535, 77}}, {"pOK", {478, 343, 88, 33}},
    };
    for (const auto& place : places)
        QCOMPARE(child<QWidget>(*dialog, place.name)->geometry(), place.geometry);
    QCOMPARE(child<QWidget>(*dialog, "pbClose")->parentWidget()->objectName(), QStringLiteral("frame"));

    // Kept for a look by eye.
    const QString shots = QStringLiteral(CORVANE_BINARY_DIR "/screenshots");
    QVERIFY(QDir().mkpath(shots));
    QVERIFY(dialog->grab().save(shots + QStringLiteral("/falterbox-dialog.png")));
}

// Resource pictures and their pixel sizes. The warning picture matches frame_2 (35x32), and the
// close picture matches pbClose (15x15).
void TestFalterbox::pictures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::newRow("window icon") << "Falterbox.ico" << QSize(32, 32);
    QTest::newRow("warning") << "warning.png" << QSize(35, 32);
    QTest::newRow("close") << "close.png" << QSize(15, 15);
    QTest::newRow("checked") << "checked.png" << QSize(15, 15);
    QTest::newRow("unchecked") << "uncheck.png" << QSize(15, 15);
}

void TestFalterbox::pictures()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    // A missing resource gives a null image; the failure message names the file.
    const QImage image(QStringLiteral(":/Falterbox/Images/") + name);
    QVERIFY2(!image.isNull(), qPrintable(name));
    QCOMPARE(image.size(), size);
}

void TestFalterbox::okPressed_data()
{
    QTest::addColumn<bool>("send");
    QTest::addColumn<bool>("restart");
    QTest::addColumn<bool>("assist");
    QTest::addColumn<bool>("clientPresent");
    QTest::addColumn<QString>("feedback");

    // Two dumps are written in every row, so each row that sends expects two requests; the last
    // row ticks restart but installs no client.
    QTest::newRow("boxes as they start") << true << true << true << true << QStringLiteral("打开场景时崩溃");
    QTest::newRow("send unticked") << false << true << true << true << QString();
    QTest::newRow("both unticked") << false << false << true << true << QString();
    QTest::newRow("restart unticked") << true << false << true << true << QStringLiteral("again");
    QTest::newRow("assist unticked changes nothing") << true << true << false << true << QString();
    QTest::newRow("no client beside the reporter") << true << true << true << false << QString();
}

void TestFalterbox::okPressed()
{
    QFETCH(bool, send);
    QFETCH(bool, restart);
    QFETCH(bool, assist);
    QFETCH(bool, clientPresent);
    QFETCH(QString, feedback);

    folders_->writeDump(QStringLiteral("Corvane.dmp"));
    folders_->writeDump(QStringLiteral("CorvaneSystemTrayIcon.dmp"));
    // Only the program folder gets the client; the decoy from init stays on PATH in every row.
    if (clientPresent)
        QVERIFY(folders_->installStandIn(kClient));

    auto dialog = makeDialog();
    child<QCheckBox>(*dialog, "cbSendErrorInfo")->setChecked(send);
    child<QCheckBox>(*dialog, "cbRestart")->setChecked(restart);
    child<QCheckBox>(*dialog, "cbAssist")->setChecked(assist);
    // Typed through the input method, as Chinese text is.
    QInputMethodEvent typed;
    typed.setCommitString(feedback);
    QApplication::sendEvent(child<QLineEdit>(*dialog, "leFeedback"), &typed);
    // Confirms the commit reached the line edit before OK is pressed.
    QCOMPARE(child<QLineEdit>(*dialog, "leFeedback")->text(), feedback);
    QSignalSpy rejected(dialog.get(), &QDialog::rejected);

    // Only a press is sent, with no release: every check below has to hold after the press alone.
    QTest::mousePress(child<QPushButton>(*dialog, "pOK"), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(rejected.count(), 0);
    // Without sending, the button ends the program; otherwise the sequence does, later.
    QCOMPARE(quits_, send ? 0 : 1);

    // Whether send is ticked has no bearing on the restart.
    const bool started = restart && clientPresent;
    if (started) {
        // Waits for all three lines, since the start and the writing of the log happen after the
        // press returns.
        QTRY_COMPARE_WITH_TIMEOUT(readLines(clientLog()).size(), 3, testwaits::kHangCapMs);
        const QStringList lines = readLines(clientLog());
        // Compared with the program folder joined to the client name, not the bare name that PATH
        // would resolve.
        QCOMPARE(lines.at(0), folders_->programDir() + '/' + kClient); // its absolute path
        QCOMPARE(lines.at(1), QDir::currentPath());                    // the reporter's working folder
        QCOMPARE(lines.at(2), QStringLiteral("0"));                    // no arguments
    }
    if (send) {
        // Quit comes only after the sending sequence ends. Then the two dumps give two requests,
        // each carrying the typed feedback as UTF-8 (empty rows expect an empty field).
        QTRY_COMPARE_WITH_TIMEOUT(quits_, 1, testwaits::kHangCapMs);
        const QVector<ReportRequest> requests = reportRequests(*server_);
        QCOMPARE(requests.size(), 2);
        for (const ReportRequest& request : requests)
            QCOMPARE(request.text("feedback"), feedback.toUtf8());
    } else {
        QCOMPARE(quits_, 1);
        QTest::qWait(200); // long enough for a stray request or start to show
        QCOMPARE(server_->requests().size(), 0);
    }
    if (!started)
        QVERIFY(!QFile::exists(clientLog()));
    QVERIFY2(!QFile::exists(decoyLog()), "a program of the client's name on PATH was started");
}

void TestFalterbox::closePressed_data()
{
    QTest::addColumn<bool>("send");
    QTest::newRow("send ticked: hides and sends") << true;
    QTest::newRow("send unticked: closes") << false;
}

void TestFalterbox::closePressed()
{
    QFETCH(bool, send);

    // One dump, so sending expects exactly one request.
    folders_->writeDump(QStringLiteral("Ostrel.dmp"));
    QVERIFY(folders_->installStandIn(kClient));
    auto dialog = makeDialog();
    child<QCheckBox>(*dialog, "cbSendErrorInfo")->setChecked(send);
    // Restart stays ticked, so the missing client log shows the close button ignores that box.
    QVERIFY(child<QCheckBox>(*dialog, "cbRestart")->isChecked());
    QSignalSpy rejected(dialog.get(), &QDialog::rejected);

    QTest::mousePress(child<QPushButton>(*dialog, "pbClose"), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    if (send) {
        QCOMPARE(rejected.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(quits_, 1, testwaits::kHangCapMs);
        QCOMPARE(server_->requests().size(), 1);
    } else {
        QCOMPARE(rejected.count(), 1); // closed, which ends the program as its last window
        QTest::qWait(200);
        QCOMPARE(server_->requests().size(), 0);
    }
    // The close button never restarts the client.
    QVERIFY(!QFile::exists(clientLog()));
    QVERIFY(!QFile::exists(decoyLog()));
}

void TestFalterbox::dragging_data()
{
    QTest::addColumn<QString>("target"); // the part of the window that is pressed
    QTest::addColumn<int>("button");
    QTest::addColumn<QList<QPoint>>("moves");  // mouse travel of each step
    QTest::addColumn<int>("releaseAfter");     // steps before the button is released; -1: never
    QTest::addColumn<QPoint>("expected");

    // The three moves sum to (30-12+5, 20+40-7) = (23, 53), the expected shift for a full left
    // drag. With release after step 1, only the first move counts: (30, 20). A right press moves
    // nothing.
    const QList<QPoint> moves{{30, 20}, {5, -7}, {-12, 40}};
    QTest::newRow("left press on the panel") << "widget" << int(Qt::LeftButton) << moves << -1 << QPoint(23, 53);
    QTest::newRow("left press on the text") << "label" << int(Qt::LeftButton) << moves << -1 << QPoint(23, 53);
    QTest::newRow("left press on the header") << "frame" << int(Qt::LeftButton) << moves << -1 << QPoint(23, 53);
    QTest::newRow("right press") << "widget" << int(Qt::RightButton) << moves << -1 << QPoint(0, 0);
    QTest::newRow("release ends the drag") << "widget" << int(Qt::LeftButton) << moves << 1 << QPoint(30, 20);
}

void TestFalterbox::dragging()
{
    QFETCH(QString, target);
    QFETCH(int, button);
    QFETCH(QList<QPoint>, moves);
    QFETCH(int, releaseAfter);
    QFETCH(QPoint, expected);

    auto dialog = makeDialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get(), testwaits::kHangCapMs));
    const QPoint start = dialog->pos();
    QWidget* receiver = child<QWidget>(*dialog, target.toLatin1().constData());

    // A point inside every target, so the press lands on that widget itself.
    const QPoint local(5, 5);
    QPoint global = receiver->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::MouseButton(button), Qt::MouseButton(button),
                      Qt::NoModifier);
    QApplication::sendEvent(receiver, &press);
    for (int i = 0; i < moves.size(); ++i) {
        // A releaseAfter of -1 never matches an index, so the button stays down through every
        // move.
        if (i == releaseAfter) {
            QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::MouseButton(button), Qt::NoButton,
                                Qt::NoModifier);
            QApplication::sendEvent(receiver, &release);
        }
        // A move without a held button reaches only widgets that track the mouse.
        global += moves.at(i);
        // Each move still reports the button as held, even after the release. The release row
        // therefore shows that the drag ends on the release event itself.
        QMouseEvent move(QEvent::MouseMove, local, global, Qt::NoButton, Qt::MouseButton(button), Qt::NoModifier);
        QApplication::sendEvent(receiver, &move);
    }
    // Compares the shift from the start position, not the absolute position.
    QCOMPARE(dialog->pos() - start, expected);
}

// QTEST_MAIN creates the application object the widgets need.
QTEST_MAIN(TestFalterbox)
#include "tst_falterbox.moc"
