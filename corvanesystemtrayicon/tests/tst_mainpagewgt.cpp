// The main window against the account session stand-in in the process: the split of pushed task
// lists and the navigation counters, pushes from a worker thread, page switching, the header's
// links and panels, the frame with its size states and the remembered geometry.
#include "CarouselImageWindow.h"
#include "ChildLookup.h"
#include "CustomerWgt.h"
#include "DesktopShell.h"
#include "DownLoadImageTherad.h"
#include "LabelExWgt.h"
#include "MainPageGeometry.h"
#include "MainPageWgt.h"
#include "ProgramFolder.h"
#include "MessageBoxExCus.h"
#include "ServiceUrl.h"
#include "Session.h"
#include "TaskNumberWgt.h"
#include "TaskSplit.h"
#include "TestHttpServer.h"
#include "TestWaits.h"
#include "ToolButton.h"
#include "UpdateNotifyWgt.h"
#include "VersionChangeWidget.h"
#include "WidgetShots.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <atomic>
#include <memory>


namespace {

// The navigation buttons that selectedButtons() reads, in the order whose texts construction()
// compares. btnSetting is not in this list, so selecting the settings page leaves
// selectedButtons() empty.
const QStringList kNavButtons = {"btnRender", "btnFinished", "btnChangeVer", "btnToolBox", "btnPrize", "btnHelp"};
// shownPage() joins the names of the pages that are not hidden, in this order.
// "wgtRandering,wgtToolBox" therefore means both of those pages are showing at once.
const QStringList kPages = {"wgtRandering", "wgtFinished", "wgtMxzh", "wgtToolBox", "wgtPrize", "wgtSetting"};
// A token that only survives the trip when the query is percent-encoded.
const std::string kJumpToken = "j&k=1+2/é";
// Comes back as the "uid" query item in the lottery, link and top-up addresses, compared as
// QString::number(kUserId).
constexpr int kUserId = 4711;

// Builds a task whose id is derived from its state and which has `entries` result entries keyed
// cam0, cam1 and so on. The render badge sums these entries over running tasks. For example,
// states {17, 22, 4} with entries {3, 5, 2} give 3 + 2 = 5, because 22 counts as finished.
taskMessage task(int state, int entries)
{
    taskMessage t;
    t.taskId = "t" + std::to_string(state);
    t.state = state;
    for (int i = 0; i < entries; ++i)
        t.results["cam" + std::to_string(i)] = taskResultEntry();
    return t;
}

QVector<taskMessage> finishedTasks(int n)
{
    // n identical copies of one finished task with a single entry. Every copy shares the id "t"
    // plus the state, so only the count of finished tasks differs between pushes.
    return QVector<taskMessage>(n, task(Finished, 1));
}

// The session always holds this one account. Only loggedInAccount decides whether someone is
// logged in. The jump token and user id set here are what every address check later decodes.
void setLoggedIn(bool loggedIn)
{
    SessionState state;
    SessionAccount account;
    account.account = QStringLiteral("13800138000");
    account.userId = kUserId;
    account.jumpToken = kJumpToken;
    state.accounts = {account};
    // When logged out, loggedInAccount keeps its default value while the account stays listed.
    if (loggedIn)
        state.loggedInAccount = account.account;
    Session::instance()->setState(state);
}

template <typename T>
T* topLevel()
{
    // Returns the first top-level widget of type T, or nullptr if there is none. cleanup() relies
    // on the nullptr to check that the carousel went away with the window.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<T*>(widget))
            return found;
    return nullptr;
}

CarouselImageWindow* carousel()
{
    return topLevel<CarouselImageWindow>();
}

// The top-left corner that centres child over window, with integer division. Example: a 1112x692
// window at (100, 50) and an 800x500 child give (100 + 156, 50 + 96) = (256, 146).
QPoint centredOver(const QWidget* window, const QWidget* child)
{
    return window->pos() + QPoint((window->width() - child->width()) / 2, (window->height() - child->height()) / 2);
}

// The geometry the window last recorded in the global mainPageRect, as a QRect so it compares
// directly with window->geometry().
QRect remembered()
{
    return QRect(mainPageRect.x, mainPageRect.y, mainPageRect.width, mainPageRect.height);
}

// Shared data rows, so that updateNotice and close each run once with a logged-in session and once
// without one.
void loginRows()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("logged in") << true;
    QTest::newRow("nobody logged in") << false;
}

// Synthesises one step of a left-button drag. The button counts as held on press and move and as
// released on release. sendEvent delivers synchronously, so drag() can check positions right after
// the three calls.
void send(QWidget* window, QEvent::Type type, const QPoint& local, const QPoint& global)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, global, Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(window, &event);
}

// Every event a widget receives in a thread other than the GUI thread, and every warning Qt
// gives about threads, while it is installed.
class OffThreadWatch final : public QObject
{
public:
    // The filter is installed on the application, so it sees events for every object. The message
    // handler must be a captureless lambda to convert to QtMessageHandler, so it reaches the
    // instance through the static self. Only one watch may exist at a time.
    OffThreadWatch()
    {
        qApp->installEventFilter(this);
        self = this;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            // Counts non-debug messages that mention "thread" in any case, or "Timers" with that
            // exact case. It then passes every message on to the previous handler, so the output
            // still appears.
            if (type != QtDebugMsg && (text.contains("thread", Qt::CaseInsensitive) || text.contains("Timers")))
                ++self->warnings;
            self->previous(type, context, text);
        });
    }
    // Undoes the constructor in reverse order. Clearing self means no later message can reach a
    // destroyed watch.
    ~OffThreadWatch() override
    {
        qInstallMessageHandler(previous);
        qApp->removeEventFilter(this);
        self = nullptr;
    }

    // The filter runs in the thread that delivers the event. It counts only widget receivers seen
    // outside the GUI thread, and it returns false so that every event still reaches its target.
    bool eventFilter(QObject* watched, QEvent*) override
    {
        if (watched->isWidgetType() && QThread::currentThread() != qApp->thread())
            ++offThreadEvents;
        return false;
    }

    // Both counters are atomic because the worker thread increments them while the GUI thread
    // reads them after the wait.
    std::atomic<int> offThreadEvents{0};
    std::atomic<int> warnings{0};

private:
    // Set by the constructor and cleared by the destructor. Both the message handler and the test
    // read the counters through this one instance.
    static OffThreadWatch* self;
    QtMessageHandler previous = nullptr;
};
OffThreadWatch* OffThreadWatch::self = nullptr;

} // namespace

// init() builds a fresh MainPageWgt for each test function and cleanup() destroys it. The global
// geometry, the shell and the session state are reset in between, so no test sees another test's
// window.
class tst_MainPageWgt final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void construction();
    void splitAndRenderCount_data();
    void splitAndRenderCount();
    void finishedCount_data();
    void finishedCount();
    void pushFromWorkerThread_data();
    void pushFromWorkerThread();
    void navigation_data();
    void navigation();
    void toolBoxClearsItsBadge();
    void jumpFromConversionPage();
    void lotteryPageLoadsMemberAddress();
    void lotteryPageRefusesOtherSchemes();
    void links_data();
    void links();
    void balanceWarning_data();
    void balanceWarning();
    void sessionMessages();
    void accountBadge();
    void customerPanel();
    void noticesAndAdverts();
    void closedCarouselStaysHidden();
    void updateNotice_data();
    void updateNotice();
    void geometryRememberedAfterShowing();
    void maximiseAndRestore();
    void drag_data();
    void drag();
    void minimiseHidesCarousel();
    void close_data();
    void close();
    void geometryRequest_data();
    void geometryRequest();
    void screenshot();

private:
    // Looks up a named descendant of the current window, cast to T, through lookup::child.
    template <typename T = QWidget>
    T* child(const QString& name) const
    {
        return lookup::child<T>(window.get(), name);
    }
    ToolButton* nav(const QString& name) const { return child<ToolButton>(name); }
    // The TaskNumberWgt that sits inside a navigation button, which is where the render, finished
    // and tool box counts show.
    TaskNumberWgt* badge(const QString& navName) const { return nav(navName)->findChild<TaskNumberWgt*>(); }
    // Emits the session's task signal on the calling thread, as the session itself would, with a
    // local copy of the list.
    void push(const QVector<taskMessage>& tasks)
    {
        QVector<taskMessage> list = tasks;
        emit Session::instance()->sglTaskAsset(list);
    }
    // Uses isHidden rather than isVisible. That way, pages still count as shown before the window
    // itself is shown, which construction() needs.
    QString shownPage() const
    {
        QStringList shown;
        for (const QString& page : kPages)
            if (!child(page)->isHidden())
                shown << page;
        return shown.join(',');
    }
    // Shows the window, has the carousel announce its pictures, and waits until the carousel
    // actually appears. Tests that hide or close it therefore start from a visible carousel.
    void showWithCarousel()
    {
        window->showMainWindow(false);
        emit carousel()->sglShow();
        QTRY_VERIFY_WITH_TIMEOUT(carousel()->isVisible(), testwaits::kHangCapMs);
    }
    // The carousel announces its pictures again and still does not show.
    static bool carouselStaysHidden()
    {
        // Announces the pictures again and waits 50 ms, giving a deferred show the chance to
        // happen before the check.
        emit carousel()->sglShow();
        QTest::qWait(50);
        return !carousel()->isVisible();
    }
    // The names from kNavButtons whose ToolButton reports itself selected, in list order.
    QStringList selectedButtons() const
    {
        QStringList selected;
        for (const QString& name : kNavButtons)
            if (nav(name)->isSelected())
                selected << name;
        return selected;
    }
    // Navigation ToolButtons receive only a mouse press. Any other named button is clicked, which
    // takes the second branch when no ToolButton of that name exists.
    void press(const QString& name)
    {
        if (auto* button = window->findChild<ToolButton*>(name))
            QTest::mousePress(button, Qt::LeftButton);
        else
            child<QAbstractButton>(name)->click();
    }

    // Owned here so that cleanup() can destroy the window before it checks that no carousel is
    // left.
    std::unique_ptr<MainPageWgt> window;
    // Records the addresses the window asks the desktop to open. links() reads each request from
    // its fifth character on as the URL.
    FakeDesktopShell shell;
    // Serves the carousel's picture. One server lives for the whole run, so noticesAndAdverts can
    // count its requests for /ad.png.
    TestHttpServer pictures;
};

// Prepares the carousel's download folder and the picture server once for all tests.
void tst_MainPageWgt::initTestCase()
{
    // The carousel's pictures go to this test's own folder, not beside the program.
    const QString programDir = qEnvironmentVariable("CORVANE_TEST_DIR", QDir::tempPath()) + "/program";
    // mkpath also succeeds when the folder already exists, so repeated runs do not fail here.
    QVERIFY(QDir().mkpath(programDir));
    // Must be set before any window is built, because the carousel is created with the window.
    DownLoadImageTherad::setProgramFolder(programDir);
    QVERIFY(pictures.listen());
    // An 80x50 solid red picture. noticesAndAdverts later finds red at a point of the carousel's
    // image.
    QImage red(80, 50, QImage::Format_RGB32);
    red.fill(Qt::red);
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    red.save(&png, "PNG");
    // Every request for /ad.png is answered with the PNG bytes encoded above.
    pictures.setRoute("/ad.png", {png.data()});
}

// Resets every piece of global state the window reads and only then builds the window. The
// constructor writes mainPageRect, which construction() checks.
void tst_MainPageWgt::init()
{
    // The pages keep their files (corvane.ini) in the program folder: give them one of the test's.
    QDir().mkpath(QDir::temp().filePath(QStringLiteral("program")));
    ProgramFolder::setPathForTests(QDir::temp().filePath(QStringLiteral("program")));
    mainPageRect = MainPageRect();
    mainPageMaximized = false;
    // Assigns a fresh recorder in place. The object's address does not change, so the pointer
    // passed to setCurrent stays valid across tests.
    shell = FakeDesktopShell();
    DesktopShell::setCurrent(&shell);
    // Without the site key every test starts from the default address. Tests that need a
    // particular site set the key themselves.
    QSettings().remove(QLatin1String(ServiceUrl::kSiteKey));
    setLoggedIn(true);
    // Built after the login, so the window sees a logged-in session from its first moment.
    window = std::make_unique<MainPageWgt>();
}

// Observers capture locals of the finished test by reference. They are dropped before the window
// is destroyed, so no box shown during teardown can reach them.
void tst_MainPageWgt::cleanup()
{
    MessageBoxExCus::setObserver({});
    window.reset();
    // The carousel is a top-level widget, yet it must disappear together with the window.
    QVERIFY(!carousel());
    // Clears the pointer to the shell, which init() sets again for the next test.
    DesktopShell::setCurrent(nullptr);
}

// Checks the state right after construction and after the first showing.
void tst_MainPageWgt::construction()
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The remembered geometry is the fixed 1112x692 size centred on the available area. Example:
    // an available area of 1920x1040 gives (960 - 556, 520 - 346) = (404, 174).
    QCOMPARE(remembered(), QRect(available.width() / 2 - 556, available.height() / 2 - 346, 1112, 692));
    QCOMPARE(window->size(), QSize(1112, 692));
    QCOMPARE(window->minimumSize(), QSize(1112, 692));
    QCOMPARE(window->windowTitle(), QStringLiteral("柯梵"));
    QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // Hidden until a session state asks for the sibling logo, as noticesAndAdverts shows.
    QVERIFY(child("labTlm")->isHidden());

    QStringList texts;
    for (const QString& name : kNavButtons)
        texts << nav(name)->text();
    // The six texts in kNavButtons order, left as they appear in the window.
    QCOMPARE(texts, QStringList({"渲染中", "已完成", "模型转换", "优化工具箱", "抽奖", "活动中心"}));
    QCOMPARE(selectedButtons(), QStringList({"btnRender"}));
    // The tool box badge starts out with a label and a fixed 32x14 size, before any task is
    // pushed.
    QCOMPARE(badge("btnToolBox")->shownLabel(), QStringLiteral("New"));
    QCOMPARE(badge("btnToolBox")->size(), QSize(32, 14));
    QCOMPARE(child<QAbstractButton>("btnDeposit")->text(), QStringLiteral("立即充值"));
    QCOMPARE(child<QAbstractButton>("tbtnCustomer")->text(), QStringLiteral("客服"));
    QCOMPARE(child<QAbstractButton>("tbtnRule")->text(), QStringLiteral("用户须知"));
    // The tool box is hidden by the first showing, which selects the rendering page.
    QCOMPARE(shownPage(), QStringLiteral("wgtRandering,wgtToolBox"));
    // The false argument is used for an ordinary showing. Tests pass true where the window is
    // shown again after a login.
    window->showMainWindow(false);
    QCOMPARE(shownPage(), QStringLiteral("wgtRandering"));
    QVERIFY(window->isVisible());
    // The web view waits for the lottery page to start the web engine: it has no page yet.
    QVERIFY(!child("webEngineView")->findChild<QWebEnginePage*>());
}

// Rows pin the split rule. States 22 to 24, 26 and 100 count as finished, while negatives, 0, 4,
// 17, 21 and 25 run. The render count is the sum of result entries over running tasks.
void tst_MainPageWgt::splitAndRenderCount_data()
{
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<QList<int>>("entries");
    QTest::addColumn<int>("running");
    QTest::addColumn<int>("renderCount");

    // With no running task at all, the badge shows no number rather than 0.
    QTest::newRow("empty list") << QList<int>{} << QList<int>{} << 0 << TaskNumberWgt::kNoNumber;
    // A running task with no entries still counts as running but adds nothing, so the badge shows
    // 0, not kNoNumber.
    QTest::newRow("running without entries counts 0") << QList<int>{17} << QList<int>{0} << 1 << 0;
    QTest::newRow("entries of running tasks only") << QList<int>{17, 22, 4} << QList<int>{3, 5, 2} << 2 << 5;
    QTest::newRow("negative, 0, 21 and 25 run") << QList<int>{-7, 0, 21, 25} << QList<int>{1, 1, 1, 1} << 4 << 4;
    QTest::newRow("22 to 24, 26 and 100 are finished") << QList<int>{22, 23, 24, 26, 100} << QList<int>{1, 1, 1, 1, 1}
                                                       << 0 << TaskNumberWgt::kNoNumber;
}

// Checks TaskSplit directly and then through a push, which shows that the window's render badge
// agrees with the split.
void tst_MainPageWgt::splitAndRenderCount()
{
    QFETCH(QList<int>, states);
    QFETCH(QList<int>, entries);
    QFETCH(int, running);
    QFETCH(int, renderCount);

    QVector<taskMessage> tasks;
    for (int i = 0; i < states.size(); ++i)
        tasks << task(states[i], entries[i]);

    const TaskSplit split = TaskSplit::of(tasks);
    QCOMPARE(split.running.size(), running);
    // The finished side holds the rest, so every task lands on exactly one side.
    QCOMPARE(split.finished.size(), tasks.size() - running);
    // The order of the pushed list is kept on both sides.
    for (int i = 1; i < split.running.size(); ++i)
        QVERIFY(states.indexOf(split.running[i - 1].state) < states.indexOf(split.running[i].state));

    // Preset to 99, so that a push leaving the badge untouched fails every row, including those
    // that expect kNoNumber.
    badge("btnRender")->setNumber(99);
    push(tasks);
    QCOMPARE(badge("btnRender")->shownNumber(), renderCount);
}

// Each step pushes a list with that many finished tasks, or opens the finished page ("open");
// the counts are what the finished button shows after each step.
void tst_MainPageWgt::finishedCount_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("counts");
    // Shorthand for the badge showing no number.
    const int none = TaskNumberWgt::kNoNumber;

    // The first push sets the baseline: its 7 never count. The second push shows 9 - 7 = 2.
    // Opening the page clears the badge and takes 9 as seen, so pushing 9 again shows nothing.
    QTest::newRow("finished at login never count") << QStringList{"7", "9", "open", "9"} << QList<int>{none, 2, none, none};
    QTest::newRow("new after opening") << QStringList{"7", "9", "open", "10"} << QList<int>{none, 2, none, 1};
    // A drop to 5 keeps the 2 on show but lowers the baseline, so a later 6 shows 6 - 5 = 1.
    QTest::newRow("shrinking list lowers the seen count") << QStringList{"7", "9", "5", "6"} << QList<int>{none, 2, 2, 1};
    // A list with no finished tasks leaves the baseline at 7, so 8 shows 1.
    QTest::newRow("empty list keeps the counts") << QStringList{"7", "0", "8"} << QList<int>{none, none, 1};
    // A first list with no finished tasks still counts as the baseline of 0, so 3 shows 3.
    QTest::newRow("first push empty still ends the first push") << QStringList{"0", "3"} << QList<int>{none, 3};
    QTest::newRow("same number shows nothing") << QStringList{"4", "4"} << QList<int>{none, none};
}

void tst_MainPageWgt::finishedCount()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, counts);

    // Each step is checked before the next one, so the row's counts follow the badge over time.
    for (int i = 0; i < steps.size(); ++i) {
        if (steps[i] == "open") {
            press("btnFinished");
            QCOMPARE(shownPage(), QStringLiteral("wgtFinished"));
        } else {
            // Each pushed list also carries one rendering task. A "0" step therefore pushes one
            // running task and no finished ones, not an empty list.
            push(finishedTasks(steps[i].toInt()) << task(Rendering, 1));
        }
        // On failure, the message gives the step index and the count actually shown.
        QVERIFY2(badge("btnFinished")->shownNumber() == counts[i],
                 qPrintable(QString("step %1: %2").arg(i).arg(badge("btnFinished")->shownNumber())));
    }
}

void tst_MainPageWgt::pushFromWorkerThread_data()
{
    QTest::addColumn<bool>("shown");
    QTest::newRow("hidden window") << false;
    QTest::newRow("shown window") << true;
}

void tst_MainPageWgt::pushFromWorkerThread()
{
    QFETCH(bool, shown);
    // Runs both hidden and shown, because a shown window may get paint and timer events that a
    // hidden one does not.
    if (shown)
        window->showMainWindow(false);
    // Baseline of 2 finished tasks, so that the worker's 5 later show as 3.
    push(finishedTasks(2));

    // Installed only after the setup, so it counts nothing but the worker's emission and what
    // follows from it.
    OffThreadWatch watch;
    // 5 finished, plus running tasks with 3 and 2 entries. A render count of 5 = 3 + 2 means the
    // Uploading task counts as running.
    QVector<taskMessage> sessionList = finishedTasks(5) << task(Rendering, 3) << task(Uploading, 2);
    // The lambda captures the list by reference and overwrites it right after emitting. The window
    // must keep what it received during the emission, not read the list later.
    std::unique_ptr<QThread> worker(QThread::create([&sessionList] {
        emit Session::instance()->sglTaskAsset(sessionList);
        // The session reuses its list as soon as the emission returns.
        sessionList.clear();
        sessionList << task(Rendering, 40);
    }));
    worker->start();
    // The wait is capped so that a hang fails the test instead of blocking the run.
    QVERIFY(worker->wait(testwaits::kHangCapMs));

    // Nothing of the window was touched in the worker: the GUI thread has not run since.
    QCOMPARE(badge("btnRender")->shownNumber(), TaskNumberWgt::kNoNumber);
    // 5 comes from the list as it was at emission. The 40 entries written afterwards must never
    // appear.
    QTRY_COMPARE_WITH_TIMEOUT(badge("btnRender")->shownNumber(), 5, testwaits::kHangCapMs);
    // 5 - 2 = 3 new finished tasks since the baseline.
    QCOMPARE(badge("btnFinished")->shownNumber(), 3);
    // No widget received an event in the worker, and Qt logged no thread or timer warnings.
    QCOMPARE(watch.offThreadEvents.load(), 0);
    QCOMPARE(watch.warnings.load(), 0);
}

void tst_MainPageWgt::navigation_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("selected");

    QTest::newRow("rendering") << "btnRender" << "wgtRandering" << QStringList{"btnRender"};
    QTest::newRow("finished") << "btnFinished" << "wgtFinished" << QStringList{"btnFinished"};
    QTest::newRow("conversion") << "btnChangeVer" << "wgtMxzh" << QStringList{"btnChangeVer"};
    QTest::newRow("tool box") << "btnToolBox" << "wgtToolBox" << QStringList{"btnToolBox"};
    QTest::newRow("lottery") << "btnPrize" << "wgtPrize" << QStringList{"btnPrize"};
    // Settings opens its page but selects none of the six buttons in kNavButtons.
    QTest::newRow("settings: all six back to normal") << "btnSetting" << "wgtSetting" << QStringList{};
    // Activity centre leaves the page that was open and keeps its button selected. Its own action
    // is an address opened through the shell, as links() checks.
    QTest::newRow("activity centre: page kept, button normal") << "btnHelp" << "wgtMxzh" << QStringList{"btnChangeVer"};
}

void tst_MainPageWgt::navigation()
{
    QFETCH(QString, button);
    QFETCH(QString, page);
    QFETCH(QStringList, selected);

    // Shown first, so that switching pages happens on a live window.
    window->showMainWindow(false);
    // Starting from the conversion page makes a kept page distinguishable from the default
    // rendering page.
    press("btnChangeVer");
    QCOMPARE(shownPage(), QStringLiteral("wgtMxzh"));
    press(button);
    QCOMPARE(shownPage(), page);
    QCOMPARE(selectedButtons(), selected);
}

void tst_MainPageWgt::toolBoxClearsItsBadge()
{
    // A push alone does not clear the label: only opening the tool box does.
    push({task(Rendering, 1)});
    QCOMPARE(badge("btnToolBox")->shownLabel(), QStringLiteral("New"));
    press("btnToolBox");
    QCOMPARE(badge("btnToolBox")->shownLabel(), QString());
    // The label empties while the badge keeps its fixed size.
    QCOMPARE(badge("btnToolBox")->size(), QSize(32, 14));
}

void tst_MainPageWgt::jumpFromConversionPage()
{
    press("btnChangeVer");
    // The conversion page's jump signal switches to rendering, just as pressing btnRender would.
    emit child<VersionChangeWidget>("wgtMxzh")->sglJumpPage();
    QCOMPARE(shownPage(), QStringLiteral("wgtRandering"));
    QCOMPARE(selectedButtons(), QStringList({"btnRender"}));
}

void tst_MainPageWgt::lotteryPageLoadsMemberAddress()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    // Points the site at a local server, so the web engine's requests can be inspected.
    QSettings().setValue(QLatin1String(ServiceUrl::kSiteKey), server.url("/").toString());

    auto* view = child<QWebEngineView>("webEngineView");
    // Keeps only the requests under /member/. Any other request the page triggers does not disturb
    // the counts.
    auto pageRequests = [&server] {
        QVector<TestHttpServer::Request> found;
        for (const auto& request : server.requests())
            if (request.path.startsWith("/member/"))
                found << request;
        return found;
    };
    // Two presses must produce two requests, which shows that an open page is not reused.
    for (int click = 1; click <= 2; ++click) {
        press("btnPrize");
        // Loaded again on every click.
        QTRY_COMPARE_WITH_TIMEOUT(pageRequests().size(), click, testwaits::kHangCapMs);
    }
    // The recorded path includes the query, so resolving it against the server gives back the full
    // requested address.
    const QUrl asked(server.url(QString::fromLatin1(pageRequests().last().path)));
    QCOMPARE(asked.path(), QStringLiteral("/member/passport/auth"));
    const QUrlQuery query(asked);
    QCOMPARE(query.queryItemValue("redirect", QUrl::FullyDecoded), QStringLiteral("/member/activity"));
    QCOMPARE(query.queryItemValue("uid", QUrl::FullyDecoded), QString::number(kUserId));
    // The fully decoded token equals kJumpToken, so its '&', '+', '/' and non-ASCII character were
    // percent-encoded on the way.
    QCOMPARE(query.queryItemValue("token", QUrl::FullyDecoded), QString::fromStdString(kJumpToken));
    // The view takes the address once the navigation commits, which may follow the request.
    QTRY_COMPARE_WITH_TIMEOUT(view->url().path(), QStringLiteral("/member/passport/auth"), testwaits::kHangCapMs);
    // The page switch happens together with the load.
    QCOMPARE(shownPage(), QStringLiteral("wgtPrize"));
}

void tst_MainPageWgt::lotteryPageRefusesOtherSchemes()
{
    // A file: address must not be loaded in the view.
    QSettings().setValue(QLatin1String(ServiceUrl::kSiteKey), QStringLiteral("file:///etc"));
    auto* view = child<QWebEngineView>("webEngineView");
    // QTest fails the test if this exact warning is not printed, so the refusal is checked as well
    // as the absence of a page.
    QTest::ignoreMessage(QtWarningMsg, "The lottery page was not loaded: the site address is not http or https");
    press("btnPrize");
    // The page still switches; only the load is refused.
    QCOMPARE(shownPage(), QStringLiteral("wgtPrize"));
    // Nothing was loaded: the view never even got a page.
    QVERIFY(!view->findChild<QWebEnginePage*>());
}

void tst_MainPageWgt::links_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("path");
    // Every decoded item as name=value, joined with '|' in query order. An empty string means the
    // address has no query.
    QTest::addColumn<QString>("query"); // decoded, in order

    const QString uid = QString::number(kUserId);
    const QString token = QString::fromStdString(kJumpToken);
    QTest::newRow("activity centre") << "btnHelp" << "/index/index/activity" << "";
    QTest::newRow("top-up") << "btnDeposit" << "/member/passport/toPage"
                            << QString("uid=%1|sessionToken=%2|page=userPay").arg(uid, token);
    QTest::newRow("notices") << "tbtnRule" << "/member/passport/toPage"
                             << QString("uid=%1|sessionToken=%2|page=userNotice").arg(uid, token);
    // The logo is a label, so links() clicks it with the mouse instead of pressing it.
    QTest::newRow("product logo") << "labMainIco" << "/" << "";
}

void tst_MainPageWgt::links()
{
    QFETCH(QString, trigger);
    QFETCH(QString, path);
    QFETCH(QString, query);

    // A non-default port checks that host and port are carried over from the site key and not
    // rebuilt.
    QSettings().setValue(QLatin1String(ServiceUrl::kSiteKey), QStringLiteral("http://site.test:8080"));
    // Labels respond to a mouse click. Buttons go through press().
    if (trigger.startsWith("lab"))
        QTest::mouseClick(child(trigger), Qt::LeftButton);
    else
        press(trigger);

    // Exactly one address per trigger, with nothing opened twice.
    QCOMPARE(shell.requests.size(), 1);
    const QUrl opened(shell.requests.first().mid(4));
    QCOMPARE(opened.host(), QStringLiteral("site.test"));
    QCOMPARE(opened.port(), 8080);
    QCOMPARE(opened.path(), path);
    QStringList items;
    // QUrlQuery keeps item order, which the '|'-joined comparison depends on.
    for (const auto& item : QUrlQuery(opened).queryItems(QUrl::FullyDecoded))
        items << item.first + '=' + item.second;
    QCOMPARE(items.join('|'), query);
}

void tst_MainPageWgt::balanceWarning_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("top up now") << true;
    QTest::newRow("noted") << false;
}

void tst_MainPageWgt::balanceWarning()
{
    QFETCH(bool, accept);
    // Shown first, so that hiding after a top-up can be observed.
    window->showMainWindow(false);
    QString title;
    QString text;
    // The observer answers the box as soon as it is shown, so the emission below completes without
    // user input.
    MessageBoxExCus::setObserver([&](MessageBoxExCus* box) {
        title = box->findChild<QLabel*>("labTitle")->text();
        text = box->findChild<QLabel*>("labMessage")->text();
        QCOMPARE(box->findChild<QPushButton*>("btnSure")->text(), QStringLiteral("立即充值"));
        QCOMPARE(box->findChild<QPushButton*>("btnCancel")->text(), QStringLiteral("我已知晓"));
        box->findChild<QPushButton*>(accept ? "btnSure" : "btnCancel")->click();
    });
    // Title and text are compared right after this line, so the box is shown and answered before
    // the emission returns.
    emit Session::instance()->sglBalanceNotify();
    QCOMPARE(title, QStringLiteral("余额预警提醒"));
    QCOMPARE(text, QStringLiteral("请保证余额充足，欠费或超出信用额度，系统将终止所有渲染中任务"));
    // Choosing top-up hides the window, while acknowledging keeps it on screen.
    QCOMPARE(window->isVisible(), !accept);
    QCOMPARE(shell.requests.size(), accept ? 1 : 0);
    if (accept) {
        const QUrl opened(shell.requests.first().mid(4));
        QCOMPARE(opened.path(), QStringLiteral("/member/passport/auth"));
        QCOMPARE(QUrlQuery(opened).queryItemValue("token", QUrl::FullyDecoded), QString::fromStdString(kJumpToken));
        QCOMPARE(QUrlQuery(opened).queryItemValue("uid", QUrl::FullyDecoded), QString::number(kUserId));
        // The top-up address goes through the same auth path as the lottery, with this page as the
        // redirect.
        QCOMPARE(QUrlQuery(opened).queryItemValue("redirect", QUrl::FullyDecoded), QStringLiteral("/member/acount/pay"));
    }
}

void tst_MainPageWgt::sessionMessages()
{
    QStringList seen;
    // Every box is answered with its confirm button, and its title and message are recorded in
    // order.
    MessageBoxExCus::setObserver([&](MessageBoxExCus* box) {
        seen << box->findChild<QLabel*>("labTitle")->text() + ": " + box->findChild<QLabel*>("labMessage")->text();
        box->findChild<QPushButton*>("btnSure")->click();
    });
    Session* session = Session::instance();
    emit session->sglShowSceneErrorMsg(QStringLiteral("贴图丢失"));
    emit session->sglShowInfomation(QStringLiteral("已提交"));
    // The third argument appears neither in the title nor in the message.
    emit session->sglShowErrorMsg(QStringLiteral("任务错误"), QStringLiteral("上传失败"), QStringLiteral("42"));
    // A pushed message shows no box, which is why only three entries are expected.
    emit session->sglPushMessage(QStringLiteral("ignored"));
    // QTRY allows boxes that appear after the emissions. The order must match the emissions.
    QTRY_COMPARE_WITH_TIMEOUT(seen, QStringList({"场景错误提示: 贴图丢失", "提示: 已提交", "任务错误: 上传失败"}), testwaits::kHangCapMs);
}

void tst_MainPageWgt::customerPanel()
{
    window->showMainWindow(false);
    // A known position makes the panel's place predictable.
    window->move(40, 30);
    child<QAbstractButton>("tbtnCustomer")->click();
    auto* panel = topLevel<CustomerWgt>();
    QVERIFY(panel && panel->isVisible());
    // Aligned to the window's right edge and 74 px down. With the window at (40, 30), that is (40
    // + 1112 - 239, 104) = (913, 104).
    QCOMPARE(panel->pos(), QPoint(40 + window->width() - 239, 30 + 74));
    // 692 - 83 = 609 px tall.
    QCOMPARE(panel->height(), window->height() - 83);
}

void tst_MainPageWgt::noticesAndAdverts()
{
    SessionState state = Session::instance()->state();
    // The third field of a notice is the text the ticker shows.
    state.notices = {{"http://a.test/1", "", "第一条"}, {"http://a.test/2", "", "第二条"}};
    // The advert's picture comes from the local server, so the request count and the pixel colour
    // can be checked.
    state.adverts = {{"http://a.test/ad", pictures.url("/ad.png").toString(), ""}};
    state.showSiblingLogo = true;
    Session::instance()->setState(state);
    auto* ticker = child<LabelExWgt>("labelEx");

    // A login showing, which starts the notice rotation and the carousel.
    window->showMainWindow(true);
    // Right after showing, the ticker holds its idle text. The first notice arrives later.
    QCOMPARE(ticker->currentText(), QString(LabelExWgt::kIdleNotice));
    QTRY_COMPARE_WITH_TIMEOUT(ticker->currentText(), QStringLiteral("第一条"), testwaits::kHangCapMs);
    QVERIFY(!child("labTlm")->isHidden());
    // The carousel shows by itself once the advert picture has loaded, without any sglShow from
    // the test.
    QTRY_VERIFY_WITH_TIMEOUT(carousel()->isVisible(), testwaits::kHangCapMs);
    QCOMPARE(carousel()->pos(), centredOver(window.get(), carousel()));
    QCOMPARE(carousel()->pictureCount(), 1);
    // The red picture is drawn over the point (400, 100) of the carousel.
    QCOMPARE(shots::image(carousel()).pixel(400, 100), QColor(Qt::red).rgb());

    // A second login: the rotation starts again at its first notice; the sibling logo goes.
    state.notices = {{"http://a.test/3", "", "第三条"}};
    state.adverts.clear();
    state.showSiblingLogo = false;
    Session::instance()->setState(state);
    // Showing again with new notices restarts the rotation at the first of them.
    window->showMainWindow(true);
    QTRY_COMPARE_WITH_TIMEOUT(ticker->currentText(), QStringLiteral("第三条"), testwaits::kHangCapMs);
    QVERIFY(child("labTlm")->isHidden());

    // No notices: the ticker keeps what it had.
    state.notices.clear();
    Session::instance()->setState(state);
    window->showMainWindow(true);
    // Long enough for a rotation step to have replaced the text, had one been scheduled.
    QTest::qWait(700);
    QCOMPARE(ticker->currentText(), QStringLiteral("第三条"));
    // Nor did an empty advertisement list fetch anything.
    QCOMPARE(pictures.requestsFor("/ad.png").size(), 1);
}

void tst_MainPageWgt::accountBadge()
{
    // The header's badge is the real one, fed by the session.
    auto* badge = child("BasicAssetWidget");
    // A negative balance string. The label shows it unchanged and turns red.
    emit Session::instance()->sglFlushBasicAssets(QStringLiteral("小柯"), QString(), QStringLiteral("-3.20"), 2, 1, 0);
    QCOMPARE(badge->findChild<QLabel*>("labNickName")->text(), QStringLiteral("小柯"));
    QCOMPARE(badge->findChild<QLabel*>("labBalance")->text(), QStringLiteral("-3.20"));
    QVERIFY(badge->findChild<QLabel*>("labBalance")->styleSheet().contains("#ff0000"));
}

void tst_MainPageWgt::closedCarouselStaysHidden()
{
    showWithCarousel();
    // Closing the widget and announcing the close together mark the carousel as closed by the
    // user.
    carousel()->close();
    emit carousel()->sglIsClose();

    // A later showing, announcement or maximise-and-restore must not bring it back.
    window->showMainWindow(false);
    QVERIFY(!carousel()->isVisible());
    QVERIFY(carouselStaysHidden());
    press("btnMaxSize");
    press("btnMaxSize");
    QVERIFY(!carousel()->isVisible());
}

void tst_MainPageWgt::updateNotice_data()
{
    loginRows();
}

void tst_MainPageWgt::updateNotice()
{
    QFETCH(bool, loggedIn);
    // Set before showing, because the notice depends on the login state at announcement time.
    setLoggedIn(loggedIn);
    showWithCarousel();
    window->move(20, 10);

    emit Session::instance()->sglShowUpdateWindow(QStringLiteral("修复了若干问题"));
    auto* notice = topLevel<UpdateNotifyWgt>();
    QVERIFY(notice);
    // Logged in, the notice shows and the carousel is hidden. Logged out, no notice shows and the
    // carousel stays.
    QCOMPARE(notice->isVisible(), loggedIn);
    QCOMPARE(carousel()->isVisible(), !loggedIn);
    if (loggedIn) {
        QCOMPARE(notice->findChild<QLabel*>("labUpMsg")->text(), QStringLiteral("修复了若干问题"));
        // Centred on the remembered size, offset from the window's position. Example: (20 + 556 -
        // 150, 10 + 346 - 100) = (426, 256).
        QCOMPARE(notice->pos(), QPoint(20 + mainPageRect.width / 2 - 150, 10 + mainPageRect.height / 2 - 100));
        // "稍后重启" closes it; the next announcement shows the same window with its new text.
        notice->findChild<QPushButton*>("btnWaitRestart")->click();
        QVERIFY(!notice->isVisible());
        emit Session::instance()->sglShowUpdateWindow(QStringLiteral("新增渲染器"));
        // The same window object is reused for the second announcement.
        QCOMPARE(topLevel<UpdateNotifyWgt>(), notice);
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->findChild<QLabel*>("labUpMsg")->text(), QStringLiteral("新增渲染器"));
    }
}

void tst_MainPageWgt::geometryRememberedAfterShowing()
{
    // Started before the window starts its timer: it reads late, never early.
    QElapsedTimer clock;
    // The clock starts before the window's timer, so the measured time can only be longer than the
    // timer's interval.
    clock.start();
    window->showMainWindow(false);
    // The single-shot timer that records the geometry after showing.
    const QTimer& recording = window->shownGeometryTimer();
    QVERIFY(recording.isActive());
    QVERIFY(recording.isSingleShot());
    QCOMPARE(recording.interval(), 2000);
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), testwaits::kHangCapMs));
    window->move(60, 45);
    // An unrelated rectangle, so that only the timer firing after the move can make it equal the
    // geometry.
    mainPageRect = MainPageRect{1, 2, 3, 4};
    QTRY_COMPARE_WITH_TIMEOUT(remembered(), window->geometry(), testwaits::kHangCapMs);
    // Two seconds after showing.
    QVERIFY2(clock.elapsed() >= testwaits::earliest(2000), qPrintable(QString::number(clock.elapsed())));
    // Recording the geometry does not move the window.
    QCOMPARE(window->pos(), QPoint(60, 45));
}

void tst_MainPageWgt::maximiseAndRestore()
{
    window->showMainWindow(false);
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), testwaits::kHangCapMs));
    // The outer layout, whose margins frame the content with the painted border.
    auto* outer = window->layout();
    auto* back = child("widgetBack");
    auto* bar = child("widget_2");

    press("btnMaxSize");
    // The button maximises the window and sets the global flag.
    QCOMPARE(window->windowState(), Qt::WindowMaximized);
    QVERIFY(mainPageMaximized);
    // Maximised, the border margins drop to 0 and the height caps are lifted to QWIDGETSIZE_MAX.
    QCOMPARE(outer->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(back->maximumHeight(), 16777215);
    QCOMPARE(bar->maximumHeight(), 16777215);
    // The maximised geometry is recorded too.
    QTRY_COMPARE_WITH_TIMEOUT(remembered(), window->geometry(), testwaits::kHangCapMs);

    // Shown again later, the window comes back maximised on the rendering page.
    press("btnSetting");
    window->hide();
    window->showMainWindow(true);
    QCOMPARE(window->windowState(), Qt::WindowMaximized);
    QCOMPARE(shownPage(), QStringLiteral("wgtRandering"));

    press("btnMaxSize");
    QCOMPARE(window->windowState(), Qt::WindowNoState);
    QVERIFY(!mainPageMaximized);
    // Restored, the 1 px margins and the 692 px caps come back.
    QCOMPARE(outer->contentsMargins(), QMargins(1, 1, 1, 1));
    QCOMPARE(back->maximumHeight(), 692);
    QCOMPARE(bar->maximumHeight(), 692);
    // Cleared so that the restored geometry must be recorded afresh.
    mainPageRect = MainPageRect();
    QTRY_COMPARE_WITH_TIMEOUT(remembered(), window->geometry(), testwaits::kHangCapMs);

    // Maximised by the system rather than by the button, the button still restores it.
    window->setWindowState(Qt::WindowMaximized);
    press("btnMaxSize");
    QCOMPARE(window->windowState(), Qt::WindowNoState);
    QVERIFY(!mainPageMaximized);
}

void tst_MainPageWgt::drag_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("moves");
    QTest::newRow("normal") << "normal" << true;
    QTest::newRow("carousel closed: only the window moves") << "carouselClosed" << true;
    QTest::newRow("maximised by the system") << "systemMaximised" << true;
    // Only a button maximise blocks dragging. A system maximise still lets the window move.
    QTest::newRow("maximised by the button") << "buttonMaximised" << false;
}

void tst_MainPageWgt::drag()
{
    QFETCH(QString, state);
    QFETCH(bool, moves);

    window->showMainWindow(false);
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), testwaits::kHangCapMs));
    // Moved away from the screen edge, so the drag's delta is not clipped.
    window->move(100, 50);
    emit carousel()->sglShow();
    QTRY_VERIFY_WITH_TIMEOUT(carousel()->isVisible(), testwaits::kHangCapMs);
    // Where the carousel sat before the drag, for the closed-carousel row.
    const QPoint carouselStart = carousel()->pos();
    if (state == "carouselClosed")
        emit carousel()->sglIsClose();
    else if (state == "systemMaximised")
        window->setWindowState(Qt::WindowMaximized);
    else if (state == "buttonMaximised")
        press("btnMaxSize");
    // The window system's new geometry reaches the widget as an event; after the button, the
    // geometry it records shortly after is in.
    QTRY_COMPARE_WITH_TIMEOUT(window->geometry(), window->windowHandle()->geometry(), testwaits::kHangCapMs);
    if (state == "buttonMaximised")
        QTRY_COMPARE_WITH_TIMEOUT(remembered(), window->geometry(), testwaits::kHangCapMs);
    // An unrelated rectangle, so that only the drag can update it.
    mainPageRect = MainPageRect{1, 2, 3, 4};

    // Counts the position signals the drag emits.
    QSignalSpy moved(window.get(), &MainPageWgt::sglPosChange);
    const QPoint start = window->pos();
    // A point in the header, away from the buttons, where a press starts a drag.
    const QPoint grip(300, 30);
    const QPoint globalGrip = window->mapToGlobal(grip);
    const QPoint delta(40, 25);
    send(window.get(), QEvent::MouseButtonPress, grip, globalGrip);
    send(window.get(), QEvent::MouseMove, grip + delta, globalGrip + delta);
    // The release carries the moved global point. The move is read from global coordinates.
    send(window.get(), QEvent::MouseButtonRelease, grip, globalGrip + delta);

    // A button-maximised window neither moves, signals nor records a geometry.
    if (!moves) {
        QCOMPARE(window->pos(), start);
        QCOMPARE(moved.count(), 0);
        QCOMPARE(remembered(), QRect(1, 2, 3, 4));
        return;
    }
    // Moved by exactly (40, 25).
    QCOMPARE(window->pos(), start + delta);
    QCOMPARE(moved.count(), 1);
    // The geometry is recorded as soon as the drag moves the window.
    QCOMPARE(remembered(), window->geometry());
    // A closed carousel stays where it was. An open one is centred again over the moved window.
    if (state == "carouselClosed")
        QCOMPARE(carousel()->pos(), carouselStart);
    else
        QCOMPARE(carousel()->pos(), centredOver(window.get(), carousel()));
}

void tst_MainPageWgt::minimiseHidesCarousel()
{
    showWithCarousel();
    // Minimising also hides the carousel, which a new announcement then does not bring back.
    press("btnMiniSize");
    QCOMPARE(window->windowState(), Qt::WindowMinimized);
    QVERIFY(!carousel()->isVisible());
    QVERIFY(carouselStaysHidden());
}

void tst_MainPageWgt::close_data()
{
    loginRows();
}

void tst_MainPageWgt::close()
{
    QFETCH(bool, loggedIn);
    setLoggedIn(loggedIn);
    showWithCarousel();

    // Counts exit requests from the session.
    QSignalSpy exit(Session::instance(), &Session::requireExit);
    press("btnClose");
    QVERIFY(!window->isVisible());
    QVERIFY(!carousel()->isVisible());
    QCOMPARE(exit.count(), 1);
    // The single argument equals the login state at the time of closing.
    QCOMPARE(exit.first().first().toBool(), loggedIn);

    // Only hidden: it comes back.
    window->showMainWindow(false);
    QVERIFY(window->isVisible());
}

void tst_MainPageWgt::geometryRequest_data()
{
    QTest::addColumn<bool>("fromWorker");
    QTest::addColumn<bool>("shown");
    QTest::newRow("GUI thread, never shown") << false << false;
    QTest::newRow("GUI thread, moved") << false << true;
    QTest::newRow("worker thread, never shown") << true << false;
    QTest::newRow("worker thread, moved") << true << true;
}

void tst_MainPageWgt::geometryRequest()
{
    QFETCH(bool, fromWorker);
    QFETCH(bool, shown);
    if (shown) {
        window->showMainWindow(false);
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), testwaits::kHangCapMs));
        window->move(70, 40);
        QTRY_COMPARE_WITH_TIMEOUT(window->pos(), QPoint(70, 40), testwaits::kHangCapMs);
    }

    QRect rect;
    // The rect is passed by reference and filled by the receiver.
    auto ask = [&rect] { emit Session::instance()->sglGetMainPageGeometry(rect); };
    if (fromWorker) {
        // Counts widget events delivered in the worker during the request.
        OffThreadWatch watch;
        std::unique_ptr<QThread> worker(QThread::create(ask));
        worker->start();
        QVERIFY(worker->wait(testwaits::kHangCapMs));
        // The rect was filled in time without any widget being touched in the worker.
        QCOMPARE(watch.offThreadEvents.load(), 0);
    } else {
        ask();
    }
    // Even a window that was never shown answers with its geometry at its fixed size.
    QCOMPARE(rect, window->geometry());
    QCOMPARE(rect.size(), QSize(1112, 692));
}

void tst_MainPageWgt::screenshot()
{
    SessionState state = Session::instance()->state();
    state.notices = {{"http://a.test/1", "", "新版渲染节点已上线，欢迎体验"}};
    state.showSiblingLogo = true;
    Session::instance()->setState(state);
    emit Session::instance()->sglFlushBasicAssets(QStringLiteral("小柯"), QString(), QStringLiteral("1288.50"), 5, 2, 3);
    // Two pushes: the first sets the finished baseline at 3, the second shows 5 - 3 = 2.
    push(finishedTasks(3) << task(Rendering, 2) << task(Packing, 1));
    push(finishedTasks(5) << task(Rendering, 2) << task(Packing, 1));
    window->showMainWindow(true);
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), testwaits::kHangCapMs));
    QTRY_COMPARE_WITH_TIMEOUT(child<LabelExWgt>("labelEx")->currentText(), QStringLiteral("新版渲染节点已上线，欢迎体验"), testwaits::kHangCapMs);
    // Waits for the ticker's animation to stop, so the saved frame is stable.
    QTRY_VERIFY_WITH_TIMEOUT(testwaits::animationsStopped(child<LabelExWgt>("labelEx")), testwaits::kHangCapMs);
    const QString path = shots::save(window.get(), "mainpagewgt");
    const QImage image = shots::image(window.get());
    // The navigation column's dark blue-grey and the header's white are there.
    QVERIFY(shots::count(image, QColor(38, 50, 56), QRect(1, 300, 95, 200)) > 5000);
    QVERIFY(shots::count(image, Qt::white, QRect(400, 1, 200, 60)) > 5000);
    // The badge's crown pill, in its yellow.
    auto* badge = child("BasicAssetWidget");
    // Counted only inside the badge's rectangle, mapped into window coordinates.
    QVERIFY(shots::count(image, QColor("#ffe300"), QRect(badge->mapTo(window.get(), QPoint()), badge->size())) > 500);
    // The painted border shows in the 1 px margin around the content.
    for (const QPoint& edge : {QPoint(0, 300), QPoint(600, image.height() - 1), QPoint(image.width() - 1, 300)})
        QVERIFY2(qGray(image.pixel(edge)) < 235, qPrintable(QString("%1,%2").arg(edge.x()).arg(edge.y())));
    qInfo("screenshot: %s", qPrintable(path));
}

int main(int argc, char** argv)
{
    // The embedded web page runs its renderer without the sandbox, which refuses to start as root.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Qt WebEngine needs this attribute set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // A fixed 96 DPI keeps font sizes, and so the screenshot's pixel checks, the same on any
    // screen.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    // These names decide where QSettings() stores values, which is where the tests set and remove
    // the site key.
    QCoreApplication::setOrganizationName(QStringLiteral("Brisol"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    tst_MainPageWgt test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainpagewgt.moc"
