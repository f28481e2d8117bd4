// Every page, pop-up and box of the desktop program and the crash reporter, shown at the size its
// form gives on a virtual X server of the test's own, with the CJK font and without a compositing
// manager, as on many Linux desktops. Each picture is saved under test-shots/windows/ of the build
// folder (or $CORVANE_SCREENSHOT_DIR) for a look by eye, and what can be checked is checked: texts
// that do not fit, children outside their parents, overlapping siblings, and no black where a
// window is meant to be see-through.

#include "AccountLoginWgt.h"
#include "AutoMessageWgt.h"
#include "BasicAssetExWgt.h"
#include "CarouselImageWindow.h"
#include "ChildLookup.h"
#include "ClientStartup.h"
#include "CorvaneSystemTrayIconContextMenu.h"
#include "CustomMenuWgt.h"
#include "CustomerWgt.h"
#include "DesktopShell.h"
#include "EmailInputWgt.h"
#include "Falterbox.h"
#include "FinishTaskWgt.h"
#include "FinishedTestSupport.h"
#include "FinishedWidget.h"
#include "FinishedTaskNotifyWgt.h"
#include "FullViewWgt.h"
#include "LoginWidget.h"
#include "MXZHOFD.h"
#include "MainPageGeometry.h"
#include "MainPageWgt.h"
#include "MessageBoxExCus.h"
#include "NotifyPicWgt.h"
#include "PluginFixedByManualWgt.h"
#include "PluginFixedWgt.h"
#include "PluginMessageWgt.h"
#include "PreviewWidget.h"
#include "ProgramFolder.h"
#include "RenderTaskWgt.h"
#include "RenderWidget.h"
#include "ScreenReview.h"
#include "ServiceUrl.h"
#include "Session.h"
#include "SessionControl.h"
#include "SettingWgt.h"
#include "TestHttpServer.h"
#include "TestWaits.h"
#include "ToolButton.h"
#include "UpdateNotifyWgt.h"
#include "UserTipsWgt.h"
#include "VerChangeWgt.h"
#include "VirtualDisplay.h"
#include "WeChatWidget.h"
#include "WidgetShots.h"
#include "WindowCompositing.h"
#include "modelUpdateWgt.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QMap>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSettings>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QToolButton>
#include <QTranslator>
#include <QTreeView>
#include <QWebEngineView>
#include <QX11Info>

#include <xcb/xcb.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <memory>

namespace {

using testwaits::kHangCapMs;

const QPoint kMainAt(20, 20);

// A task made minutesAgo, of the shared finished-task record with its one result.
taskMessage task(const std::string& name, int minutesAgo, int state, int type = VRayRender)
{
    taskMessage t = finished::task(name, QDateTime::currentMSecsSinceEpoch() - qint64(minutesAgo) * 60000, state, type);
    taskResultEntry& result = t.results.at("a");
    result.paidPrice = 8.5f;
    result.photonRatio = 0.5f;
    result.savePath = "D:/渲染结果/" + name;
    return t;
}

QByteArray picture(const QSize& size, const QColor& from, const QColor& to)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The notices are those of the demo account, the first one longer than the header has room for.
SessionState reviewState(const TestHttpServer& server)
{
    SessionState state;
    SessionAccount account;
    account.account = QStringLiteral("13800138000");
    account.password = QStringLiteral("corvane2026");
    account.userId = 10086;
    account.balance = 268.5f;
    account.vipLevel = 2;
    account.nickName = QStringLiteral("设计师小王");
    account.jumpToken = "jump";
    account.renderTicket = 3;
    account.payTicket = 5;
    state.accounts << account;
    state.loggedInAccount = account.account;
    state.showSiblingLogo = true;
    state.notices = {{QStringLiteral("https://www.example.test/n1"), QString(),
                      QStringLiteral("【公告】12月20日凌晨2:00-4:00系统维护升级，期间暂停任务提交")},
                     {QStringLiteral("https://www.example.test/n2"), QString(),
                      QStringLiteral("双十二充值狂欢：充500送120，渲染券限时领取")}};
    state.adverts = {{QStringLiteral("https://www.example.test/a1"), server.url("/ad1.png").toString(), QString()},
                     {QStringLiteral("https://www.example.test/a2"), server.url("/ad2.png").toString(), QString()}};
    state.settings.downloadDir = QStringLiteral("/home/designer/渲染结果");
    state.settings.downloadWay = 1;
    state.tasks << task("客厅_日景.max", 10, 17) << task("客厅_夜景.max", 11, 5) << task("餐厅.max", 12, 3)
                << task("卧室全景.max", 30, 25, ModelConversion);
    for (int i = 0; i < 12; ++i)
        state.tasks << task("书房_" + std::to_string(i) + ".max", 100 + i, 22 + (i % 3));
    state.tasks << task("别墅外观.max", 200, 22, ModelConversion);
    // Nothing moves on by itself while the pictures are taken.
    state.timing.downloadStepMs = 600000;
    state.timing.renderStepMs = 600000;
    return state;
}

template <typename T>
T* topLevel(bool shownOnly = false)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<T*>(w); found && (!shownOnly || found->isVisible()))
            return found;
    return nullptr;
}

template <typename T>
T* shownTopLevel()
{
    return topLevel<T>(true);
}

} // namespace

class tst_ScreenReview final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void compositingFollowsTheManager();
    void loginWindow();
    void advertisementCarousel();
    void mainWindowPages_data();
    void mainWindowPages();
    void lotteryPage();
    void navigationTagClearOfItsIcon();
    void downloadLabelInTheFinishedPage();
    void finishedRowAtItsFormSize();
    void renderRowAtItsFormSize();
    void settingsPageAtItsFormSize();
    void popupMenus_data();
    void popupMenus();
    void accountCard();
    void customerPanel();
    void messageBoxes_data();
    void messageBoxes();
    void smallWindows_data();
    void smallWindows();
    void crashReporter();
    void siblingLogo();
    void closeCrossStandsOut_data();
    void closeCrossStandsOut();
    void transferRowsInLine();
    void finishedRowPrices_data();
    void finishedRowPrices();
    void textFieldsPadTheirText();
    void folderChooserAtTheDownloadFolder();
    void toolBoxCaptionsWhole();
    void tipLineAroundItsIcon_data();
    void tipLineAroundItsIcon();
    void windowButtonsAlike();
    void navigationHoverWholeItem_data();
    void navigationHoverWholeItem();
    void loginFormGoneWhileLoggedIn_data();
    void loginFormGoneWhileLoggedIn();

private:
    // Shows window, saves what the screen shows around it and checks root (the window itself by
    // default).
    void review(QWidget* window, const QString& name, QWidget* root = nullptr);
    // Lets the X server and the program catch up, so the screen shows what the windows hold.
    void settle(QWidget* window = nullptr);
    QString save(const QRect& area, const QString& name);
    // Outside panel, window changed nothing on the screen: no black around a see-through window.
    void checkNoBlackAround(QWidget* window, QWidget* panel, const QImage& before, const QRect& area);
    void answerUnexpectedBoxes();
    // Faults of the titles of windows the program shows on their own.
    static QStringList titlesOf(std::initializer_list<const QWidget*> windows)
    {
        QStringList faults;
        for (const QWidget* window : windows)
            faults << review::titleFaults(window);
        return faults;
    }
    QImage screenOf(const QRect& area)
    {
        settle();
        return review::screen(area);
    }

    QString shots_;
    review::Forms forms_{{QStringLiteral(CORVANE_SOURCE_DIR "/corvanesystemtrayicon"),
                          QStringLiteral(CORVANE_SOURCE_DIR "/falterbox")}};
    FakeDesktopShell shell_;
    QTemporaryDir programDir_;
    TestHttpServer server_;
    std::unique_ptr<LoginWidget> login_;
    MainPageWgt* main_ = nullptr;
    QStringList unexpectedBoxes_;
};

void tst_ScreenReview::initTestCase()
{
    shots_ = qEnvironmentVariable("CORVANE_SCREENSHOT_DIR", QStringLiteral(CORVANE_BINARY_DIR "/test-shots/windows"));
    QDir(shots_).removeRecursively();
    QVERIFY(QDir().mkpath(shots_));
    // The pointer rests in a corner, where it hovers over nothing.
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());

    // A program folder as the user's: the tool box previews beside the program.
    QVERIFY(programDir_.isValid());
    QVERIFY(QFile::link(QStringLiteral(CORVANE_PROGRAM_DIR "/toolbox"), programDir_.filePath("toolbox")));
    ProgramFolder::setPathForTests(programDir_.path());
    DesktopShell::setCurrent(&shell_);

    QVERIFY(server_.listen());
    server_.setRoute("/ad1.png", {picture({600, 400}, QColor(62, 142, 247), QColor(17, 194, 109))});
    server_.setRoute("/ad2.png", {picture({600, 400}, QColor(255, 76, 82), QColor(255, 183, 77))});
    Session::instance()->reset(reviewState(server_));
    answerUnexpectedBoxes();

    login_ = std::make_unique<LoginWidget>();
    main_ = &login_->mainPage();
    main_->move(kMainAt);
    main_->showMainWindow(true);
    settle(main_);
    mainPageRect = {main_->x(), main_->y(), main_->width(), main_->height()};
    Session::instance()->pushTasks();
    emit Session::instance()->sglZipTask("Z-1", QStringLiteral("餐厅_2.max"), QDateTime::currentMSecsSinceEpoch(), 1, 40);
    emit Session::instance()->sglFlushBasicAssets(QStringLiteral("设计师小王"), QString(), QStringLiteral("268.50"), 2,
                                                   3, 5);
    // The notices, the sibling logo and the advertisements arrive a moment after the window shows;
    // the first notice slides in.
    QTRY_VERIFY_WITH_TIMEOUT(lookup::child<QWidget>(main_, "labTlm")->isVisible(), kHangCapMs);
    QWidget* ticker = lookup::child<QWidget>(main_, "labelEx");
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(ticker->children().cbegin(), ticker->children().cend(), [ticker](QObject* o) {
        auto* line = qobject_cast<QLabel*>(o);
        return !line || !line->isVisible() || line->y() == 0 || line->y() <= -ticker->height();
    }), kHangCapMs);
    // It stays on that notice: pictures taken before and after a window shows are compared.
    for (QTimer* rotation : ticker->findChildren<QTimer*>())
        rotation->stop();
    // The advertisements fade from one picture to the next on their own: they are reviewed in
    // their own cases and hidden otherwise, so nothing behind a window changes while it shows.
    QTRY_VERIFY_WITH_TIMEOUT(shownTopLevel<CarouselImageWindow>(), kHangCapMs);
    shownTopLevel<CarouselImageWindow>()->hide();
}

// Nothing but the box tests should raise a box; one that comes up anyway is answered, and fails
// the test that raised it.
void tst_ScreenReview::answerUnexpectedBoxes()
{
    MessageBoxExCus::setObserver([this](MessageBoxExCus* box) {
        unexpectedBoxes_ << box->findChild<QLabel*>("labTitle")->text();
        box->reject();
    });
}

void tst_ScreenReview::cleanup()
{
    const QStringList boxes = std::exchange(unexpectedBoxes_, {});
    QVERIFY2(boxes.isEmpty(), qPrintable(QStringLiteral("unexpected boxes: ") + boxes.join(QStringLiteral(", "))));
}

void tst_ScreenReview::cleanupTestCase()
{
    MessageBoxExCus::setObserver({});
    login_.reset();
    DesktopShell::setCurrent(nullptr);
    ProgramFolder::setPathForTests(QString());
}

void tst_ScreenReview::settle(QWidget* window)
{
    if (window)
        QVERIFY(QTest::qWaitForWindowExposed(window, kHangCapMs));
    QCoreApplication::processEvents();
    // Without a compositing manager the server keeps no copy of covered windows: what a closed
    // window uncovers is drawn again when its expose reaches the program, which the test cannot
    // wait for. The windows draw themselves now instead; a round trip then makes sure the server
    // holds every picture sent.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            w->repaint();
    xcb_connection_t* connection = QX11Info::connection();
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

QString tst_ScreenReview::save(const QRect& area, const QString& name)
{
    const QString path = shots_ + QLatin1Char('/') + name + QStringLiteral(".png");
    review::screen(area).save(path);
    return path;
}

void tst_ScreenReview::review(QWidget* window, const QString& name, QWidget* root)
{
    // A window keeps the size its form gave it, or what its own code made of it since.
    if (!window->isVisible())
        window->show();
    settle(window);
    const QRect area = window->frameGeometry().adjusted(-12, -12, 12, 12) & QGuiApplication::primaryScreen()->geometry();
    save(area, name);
    const QStringList faults = review::widgetFaults(root ? root : window, forms_);
    for (const QString& fault : faults)
        qWarning("%s: %s", qPrintable(name), qPrintable(fault));
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1: %2 faults").arg(name).arg(faults.size())));
}

void tst_ScreenReview::checkNoBlackAround(QWidget* window, QWidget* panel, const QImage& before, const QRect& area)
{
    const QImage after = screenOf(area);
    const QRect panelOnScreen(panel->mapToGlobal(QPoint(0, 0)) - area.topLeft(), panel->size());
    const QRect windowOnScreen(window->mapToGlobal(QPoint(0, 0)) - area.topLeft(), window->size());
    const QStringList faults = review::aroundFaults(before, after, windowOnScreen, panelOnScreen);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

// A bare X server has no compositing manager: see-through windows are cut to their panels. Once
// a manager holds its selection, they get their translucent backgrounds again.
void tst_ScreenReview::compositingFollowsTheManager()
{
    QVERIFY(QX11Info::isPlatformX11());
    LinuxWindowCompositing compositing;
    QVERIFY(!compositing.seeThrough());
    QVERIFY(!WindowCompositing::current().seeThrough());

    xcb_connection_t* connection = QX11Info::connection();
    const xcb_window_t owner = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, owner, QX11Info::appRootWindow(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(QX11Info::appScreen());
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, false, quint16(name.size()), name.constData()), nullptr);
    QVERIFY(atom);
    xcb_set_selection_owner(connection, owner, atom->atom, XCB_CURRENT_TIME);
    xcb_flush(connection);
    QTRY_VERIFY_WITH_TIMEOUT(compositing.seeThrough(), kHangCapMs);
    {
        CustomMenuWgt menu;
        QVERIFY(menu.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(menu.mask().isEmpty());
    }
    xcb_destroy_window(connection, owner);
    free(atom);
    xcb_flush(connection);
    QTRY_VERIFY_WITH_TIMEOUT(!compositing.seeThrough(), kHangCapMs);
    CustomMenuWgt menu;
    QVERIFY(!menu.testAttribute(Qt::WA_TranslucentBackground));
}

void tst_ScreenReview::loginWindow()
{
    // Behind it, a page where nothing moves (the rendering rows' bars do).
    QVERIFY(QMetaObject::invokeMethod(main_, "slotBtnFinished"));
    // The page fits its rows to its width 100 ms after it is chosen: the picture behind is taken
    // once it has.
    QWidget* finished = lookup::child<QWidget>(main_, "wgtFinished");
    QTRY_VERIFY_WITH_TIMEOUT(finished->isVisible(), kHangCapMs);
    QWidget* content = lookup::child<QWidget>(finished, "centerWgt");
    QWidget* bar = lookup::child<QWidget>(finished, "verticalScrollBar");
    QTRY_COMPARE_WITH_TIMEOUT(content->width(), bar->x(), kHangCapMs);
    LoginWidget window;
    window.move(kMainAt + QPoint(300, 80));
    const QRect area = QRect(window.pos(), window.size()).adjusted(-12, -12, 12, 12);
    const QImage before = screenOf(area);
    review(&window, "login-form");
    QCOMPARE(titlesOf({&window, main_}), QStringList());
    checkNoBlackAround(&window, lookup::child<QWidget>(&window, "widgetBack"), before, area);
    lookup::child<QWidget>(&window, "configWidget")->hide();
    lookup::child<QWidget>(&window, "AnimitionWgt")->show();
    review(&window, "login-waiting");
    QVERIFY(QMetaObject::invokeMethod(&window, "slotLoginFailed", Q_ARG(int, 7), Q_ARG(QString, QString())));
    review(&window, "login-refused");
}

void tst_ScreenReview::advertisementCarousel()
{
    CarouselImageWindow* carousel = topLevel<CarouselImageWindow>();
    QVERIFY(carousel);
    review(carousel, "carousel");
    QCOMPARE(titlesOf({carousel}), QStringList());
    carousel->hide();
}

void tst_ScreenReview::mainWindowPages_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("page");
    QTest::newRow("render") << "slotBtnRander" << "wgtRandering";
    QTest::newRow("finished") << "slotBtnFinished" << "wgtFinished";
    QTest::newRow("conversion") << "slotBtnChangeVer" << "wgtMxzh";
    QTest::newRow("toolbox") << "slotBtnToolBox" << "wgtToolBox";
    QTest::newRow("settings") << "slotBtnSetting" << "wgtSetting";
}

void tst_ScreenReview::mainWindowPages()
{
    QFETCH(QString, slot);
    QFETCH(QString, page);
    QVERIFY(QMetaObject::invokeMethod(main_, qPrintable(slot)));
    QWidget* shown = lookup::child<QWidget>(main_, page);
    QTRY_VERIFY_WITH_TIMEOUT(shown->isVisible(), kHangCapMs);
    // The task pages fit their rows to their width 100 ms after they are chosen.
    if (page == "wgtRandering" || page == "wgtFinished") {
        QWidget* content = lookup::child<QWidget>(shown, "centerWgt");
        QWidget* bar = lookup::child<QWidget>(shown, "verticalScrollBar");
        QTRY_COMPARE_WITH_TIMEOUT(content->width(), bar->x(), kHangCapMs);
    }
    review(main_, "main-" + QString::fromLatin1(QTest::currentDataTag()));
}

// 抽奖 shows the service's lottery page, here from the web stand-in on this machine: its title and
// the prizes its script fetched, not the web engine's error page.
void tst_ScreenReview::lotteryPage()
{
    QTemporaryDir logDir;
    QVERIFY(logDir.isValid());
    QProcess site;
    site.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    site.start(QStringLiteral("node"), {QStringLiteral(CORVANE_SOURCE_DIR "/testpeers/web/site.js"), QStringLiteral("--log"),
                                        logDir.filePath(QStringLiteral("requests.log"))});
    const auto stopSite = qScopeGuard([&site] {
        site.closeWriteChannel();
        if (!site.waitForFinished(10000))
            site.kill();
    });
    QTRY_VERIFY_WITH_TIMEOUT(site.canReadLine(), testwaits::kHangCapMs);
    const int port = QJsonDocument::fromJson(site.readLine()).object().value(QStringLiteral("port")).toInt();
    QVERIFY(port > 0);
    // The user's settings store, which ServiceUrl reads.
    const auto userSettings = [] {
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Brisol"),
                                           QStringLiteral("Corvane"));
    };
    userSettings()->setValue(QLatin1String(ServiceUrl::kSiteKey), QStringLiteral("http://127.0.0.1:%1").arg(port));
    const auto forgetSite = qScopeGuard([&userSettings] { userSettings()->remove(QLatin1String(ServiceUrl::kSiteKey)); });

    QVERIFY(QMetaObject::invokeMethod(main_, "slotBtnPrize"));
    auto* view = lookup::child<QWebEngineView>(main_, "webEngineView");
    QTRY_VERIFY_WITH_TIMEOUT(view->isVisible(), testwaits::kHangCapMs);
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("每日抽奖 - 柯梵云渲染"), testwaits::kHangCapMs);
    // The page's text is asked for until the prizes are in; an answer may come after the test.
    const auto text = std::make_shared<QString>();
    const auto showsPrizes = [text] { return text->contains(QStringLiteral("渲染券 5 元")); };
    QVERIFY(QTest::qWaitFor([&] {
        view->page()->toPlainText([text](const QString& shown) { *text = shown; });
        return QTest::qWaitFor(showsPrizes, 1000);
    }, testwaits::kHangCapMs));
    QVERIFY2(text->contains(QStringLiteral("开始抽奖")), qPrintable(*text));
    review(main_, QStringLiteral("main-prize"));
    // The page fills its place in the window but for the page's own margin of 20 px below it.
    QWidget* place = lookup::child<QWidget>(main_, "wgtPrize");
    QCOMPARE(view->geometry(), place->rect().adjusted(0, 0, 0, -20));
}

// The "New" tag of the tool box stands above its icon's corner, not on the icon.
void tst_ScreenReview::navigationTagClearOfItsIcon()
{
    ToolButton tile;
    tile.setIconPath(QStringLiteral(":/res/toolsbox.png"));
    tile.setText(QStringLiteral("优化工具箱"));
    tile.setBadgeText(QStringLiteral("New"), 32, 14);
    tile.resize(96, 71);
    tile.move(kMainAt + QPoint(400, 300));
    review(&tile, "navigation-tag");
    QWidget* tag = lookup::child<QWidget>(&tile, "wgtNum");
    QWidget* icon = lookup::child<QWidget>(&tile, "labIco");
    QVERIFY(!tag->geometry().intersects(icon->geometry()));
    QVERIFY(tile.rect().contains(tag->geometry().translated(tag->parentWidget()->pos())));
    // The count comes back at its own place, on the corner.
    tile.setBadgeText(QString(), 17, 17);
    QCOMPARE(tag->pos(), QPoint(50, 10));
}

// A finished row downloading in the finished page shows its whole progress text.
void tst_ScreenReview::downloadLabelInTheFinishedPage()
{
    QVERIFY(QMetaObject::invokeMethod(main_, "slotBtnFinished"));
    QWidget* page = lookup::child<QWidget>(main_, "wgtFinished");
    QTRY_VERIFY_WITH_TIMEOUT(page->isVisible(), kHangCapMs);
    QWidget* view = lookup::child<QWidget>(page, "bkWgt");
    FinishTaskWgt* first = nullptr;
    for (FinishTaskWgt* row : page->findChildren<FinishTaskWgt*>())
        if (row->isVisible() && (!first || row->y() < first->y()))
            first = row;
    QVERIFY(first);
    emit Session::instance()->sglDownloadProVal(first->orderNumber(), 60);
    QLabel* progress = lookup::child<QLabel>(first, "labProVal");
    QCOMPARE(progress->text(), QStringLiteral("下载中:60%"));
    QWidget* content = lookup::child<QWidget>(page, "centerWgt");
    QWidget* bar = lookup::child<QWidget>(page, "verticalScrollBar");
    QTRY_COMPARE_WITH_TIMEOUT(content->width(), bar->x(), kHangCapMs);
    review(main_, "main-finished-downloading");
    const QRect label(progress->mapTo(view, QPoint(0, 0)), progress->size());
    QVERIFY2(view->rect().contains(label), qPrintable(QStringLiteral("label at %1..%2 of a view %3 wide")
                                                          .arg(label.left()).arg(label.right()).arg(view->width())));
    emit Session::instance()->sglDownloadProVal(first->orderNumber(), 100);
    emit Session::instance()->sglUnZipTask(first->orderNumber(), 100, 1);
}

void tst_ScreenReview::finishedRowAtItsFormSize()
{
    for (const char* kind : {"download", "unzip"}) {
        FinishTaskWgt row(nullptr, true);
        const taskMessage t = task("书房_效果图.max", 900, 22);
        row.setTaskData(t, t.results.at("a"));
        row.move(kMainAt + QPoint(6, 150));
        QCOMPARE(row.size(), forms_.size(&row));
        row.show();
        lookup::child<QPushButton>(&row, "btnShowWgt")->click();
        QTRY_COMPARE_WITH_TIMEOUT(row.height(), FinishTaskWgt::kRenderedExpandedHeight, kHangCapMs);
        const QString order = row.orderNumber();
        emit Session::instance()->sglDownloadProVal(order, QByteArray(kind) == "download" ? 60 : 100);
        if (QByteArray(kind) == "unzip")
            emit Session::instance()->sglUnZipTask(order, 60, 1);
        review(&row, QStringLiteral("finished-row-%1").arg(QLatin1String(kind)));
    }
}

void tst_ScreenReview::renderRowAtItsFormSize()
{
    RenderTaskWgt row;
    const taskMessage t = task("客厅_夜景.max", 5, 17);
    row.setRenderTask(t, t.results.at("a"));
    row.move(kMainAt + QPoint(6, 150));
    // The row folds itself as it is built; unfolded it is as tall as its form.
    QCOMPARE(row.width(), forms_.size(&row).width());
    row.show();
    lookup::child<QPushButton>(&row, "btnShowWgt")->click();
    QTRY_COMPARE_WITH_TIMEOUT(row.height(), forms_.size(&row).height(), kHangCapMs);
    review(&row, "render-row");
}

// Every check box of the settings page draws its whole indicator in the 16 px the form gives it.
void tst_ScreenReview::settingsPageAtItsFormSize()
{
    SettingWgt page;
    page.move(kMainAt + QPoint(40, 30));
    review(&page, "settings-page");
    const QList<QCheckBox*> boxes = page.findChildren<QCheckBox*>();
    QVERIFY(!boxes.isEmpty());
    for (QCheckBox* box : boxes) {
        if (!box->isVisible())
            continue;
        for (bool checked : {false, true}) {
            box->setChecked(checked);
            settle();
            QStyleOptionButton option;
            option.initFrom(box);
            const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box) & box->rect();
            const QImage drawn = review::screen(QRect(box->mapToGlobal(indicator.topLeft()), indicator.size()));
            // The box's top and bottom edges are rows painted across most of its width.
            QList<int> edgeRows;
            for (int y = 0; y < drawn.height(); ++y) {
                int painted = 0;
                for (int x = 0; x < drawn.width(); ++x)
                    if (qGray(drawn.pixel(x, y)) < 230)
                        ++painted;
                if (painted >= drawn.width() / 2)
                    edgeRows << y;
            }
            QVERIFY2(!edgeRows.isEmpty() && edgeRows.first() < drawn.height() / 2 && edgeRows.last() >= drawn.height() / 2,
                     qPrintable(QStringLiteral("%1 (%2): the indicator is cut").arg(box->objectName()).arg(checked)));
        }
    }
}

void tst_ScreenReview::popupMenus_data()
{
    QTest::addColumn<int>("mode");
    for (int mode = 0; mode <= 4; ++mode)
        QTest::newRow(qPrintable(QStringLiteral("mode%1").arg(mode))) << mode;
}

void tst_ScreenReview::popupMenus()
{
    QFETCH(int, mode);
    QVERIFY(QMetaObject::invokeMethod(main_, "slotBtnFinished"));
    CustomMenuWgt menu;
    menu.setMenuMode(mode);
    menu.move(kMainAt + QPoint(760, 300));
    const QRect area = QRect(menu.pos(), QSize(188, menu.height())).adjusted(-12, -12, 12, 12);
    const QImage before = screenOf(area);
    review(&menu, QStringLiteral("menu-mode%1").arg(mode));
    checkNoBlackAround(&menu, lookup::child<QWidget>(&menu, "wgtBackground"), before, area);
    // A window manager lists it by the program's name, as it does the other small pop-ups.
    QCOMPARE(menu.windowTitle(), QStringLiteral("柯梵"));
}

void tst_ScreenReview::accountCard()
{
    BasicAssetExWgt card;
    card.setAssets(QStringLiteral("设计师小王"), QStringLiteral("268.50"), QStringLiteral("黄金"), 3, 5);
    card.move(kMainAt + QPoint(660, 70));
    const QRect area = QRect(card.pos(), card.size()).adjusted(-12, -12, 12, 12);
    const QImage before = screenOf(area);
    review(&card, "account-card");
    checkNoBlackAround(&card, lookup::child<QWidget>(&card, "wgtBackground"), before, area);
}

void tst_ScreenReview::customerPanel()
{
    QVERIFY(QMetaObject::invokeMethod(main_, "slotTbtnCustomer"));
    CustomerWgt* panel = shownTopLevel<CustomerWgt>();
    QVERIFY(panel);
    QWidget* inner = lookup::child<QWidget>(panel, "widget");
    QTRY_COMPARE_WITH_TIMEOUT(inner->pos(), QPoint(0, 0), kHangCapMs);
    review(panel, "customer-panel");
    QCOMPARE(titlesOf({panel}), QStringList());
    panel->hide();
}

void tst_ScreenReview::messageBoxes_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("info") << 0;
    QTest::newRow("warning") << 1;
    QTest::newRow("error") << 2;
    QTest::newRow("question") << 3;
    QTest::newRow("question-own-buttons") << 4;
}

// The box over its mask: no black around the box, and the mask darkens the main window beneath it
// as a see-through grey would, without hiding it. A warning comes to rest higher up, and its mask
// is gone by then.
void tst_ScreenReview::messageBoxes()
{
    QFETCH(int, kind);
    const bool warning = kind == 1;
    const QString name = QStringLiteral("box-") + QLatin1String(QTest::currentDataTag());
    const QRect area(mainPageRect.x, mainPageRect.y, mainPageRect.width, mainPageRect.height);
    QVERIFY(QMetaObject::invokeMethod(main_, "slotBtnFinished"));
    settle(main_);
    const QImage before = screenOf(area);
    bool seen = false;
    QStringList faults;
    MessageBoxExCus::setObserver([&](MessageBoxExCus* box) {
        seen = true;
        // Whatever is found, the box is answered, or the test would wait on it for ever.
        const auto answer = qScopeGuard([box] { box->reject(); });
        const QPoint rest = warning ? MessageBoxExCus::raisedPos() : MessageBoxExCus::restingPos();
        const bool masked = !warning;
        if (!QTest::qWaitFor([&] {
                return box->pos() == rest && (masked || !box->maskWidget()->isVisible());
            }, kHangCapMs)) {
            faults << QStringLiteral("the box did not come to rest");
            return;
        }
        if (!QTest::qWaitForWindowExposed(box, kHangCapMs))
            faults << QStringLiteral("the box was not shown");
        const QImage now = screenOf(area);
        save(area, name);
        faults << review::widgetFaults(box, forms_);
        faults << titlesOf({box, box->maskWidget()});
        QWidget* back = lookup::child<QWidget>(box, "widgetBack");
        const QRect panel(back->mapToGlobal(QPoint(0, 0)) - area.topLeft(), back->size());
        // Beneath the mask, the window shows as through a grey of 90 %.
        QImage expected = before;
        if (masked) {
            QPainter painter(&expected);
            painter.fillRect(expected.rect(), QColor(66, 66, 66, qRound(0.9 * 255)));
        }
        faults << review::aroundFaults(expected, now, QRect(QPoint(0, 0), area.size()), panel, 3);
    });
    const QString text = QStringLiteral("请确保当前没有任务处于正在打包中或上传中状态，否则会直接导致上传失败");
    switch (kind) {
    case 0: MessageBoxExCus::showInfo(QStringLiteral("清理成功"), QStringLiteral("已经清空缓存文件")); break;
    case 1:
        MessageBoxExCus::showWarning(QStringLiteral("清空缓存失败"), QStringLiteral("请等待所有任务上传完成后再使用此功能"));
        break;
    case 2:
        MessageBoxExCus::showError(QStringLiteral("下载失败"),
                                   QStringLiteral("可能原因：1.本地网络未连接。2.下载目录被锁定。3.文件超过7天保存期。4.更多原因请联系客服。"));
        break;
    case 3: MessageBoxExCus::showQuestion(QStringLiteral("清空缓存提示"), text); break;
    default:
        MessageBoxExCus::showQuestionEx(QStringLiteral("余额预警提醒"),
                                        QStringLiteral("请保证余额充足，欠费或超出信用额度，系统将终止所有渲染中任务"),
                                        QStringLiteral("立即充值"), QStringLiteral("我已知晓"));
        break;
    }
    QTRY_VERIFY_WITH_TIMEOUT(seen, kHangCapMs);
    answerUnexpectedBoxes();
    for (const QString& fault : faults)
        qWarning("%s: %s", qPrintable(name), qPrintable(fault));
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1: %2 faults").arg(name).arg(faults.size())));
    QTRY_VERIFY_WITH_TIMEOUT(!shownTopLevel<MaskWidget>() && !shownTopLevel<MessageBoxExCus>(), kHangCapMs);
}

void tst_ScreenReview::smallWindows_data()
{
    QTest::addColumn<QString>("which");
    for (const char* w : {"update-notice", "email-prompt", "conversion-dialog", "tray-conversion-dialog",
                          "repair-result", "manual-repair", "notice-low-balance", "notice-task-finished", "tray-menu",
                          "notice-picture", "auto-message", "user-tips", "wechat-login", "preview", "upgrade-page",
                          "walkthrough-page", "walkthrough-tasks", "empty-render-page", "empty-finished-page"})
        QTest::newRow(w) << QString::fromLatin1(w);
}

void tst_ScreenReview::smallWindows()
{
    QFETCH(QString, which);
    std::unique_ptr<QWidget> window;
    QString panel;
    std::function<bool()> ready = [] { return true; };
    if (which == "update-notice") {
        auto* w = new UpdateNotifyWgt;
        w->setUpdateMessage(QStringLiteral("1. 修复已知问题\n2. 渲染速度提升"));
        window.reset(w);
    } else if (which == "email-prompt") {
        window = std::make_unique<EmailInputWgt>();
    } else if (which == "conversion-dialog") {
        window = std::make_unique<VerChangeWgt>();
        panel = "wgtBack";
    } else if (which == "tray-conversion-dialog") {
        window = std::make_unique<MXZHOFD>(nullptr);
        panel = "centerWidget";
    } else if (which == "repair-result") {
        auto* w = new PluginFixedWgt;
        for (const char* v : {"2016", "2018", "2020"}) {
            auto* row = new PluginMessageWgt;
            row->setMessage(QLatin1String(v), QStringLiteral("C:/Program Files/Autodesk/3ds Max %1").arg(QLatin1String(v)),
                            v[3] != '8');
            w->addMessageWgt(row);
        }
        w->finishLayout();
        window.reset(w);
    } else if (which == "manual-repair") {
        window = std::make_unique<PluginFixedByManualWgt>();
    } else if (which.startsWith("notice-") && which != "notice-picture") {
        auto* w = new FinishedTaskNotifyWgt;
        w->setNoticeKind(which == "notice-low-balance" ? FinishedTaskNotifyWgt::LowBalance
                                                       : FinishedTaskNotifyWgt::TaskFinished);
        window.reset(w);
    } else if (which == "tray-menu") {
        window = std::make_unique<CorvaneSystemTrayIconContextMenu>();
        panel = "quickWidget";
    } else if (which == "notice-picture") {
        auto* w = new NotifyPicWgt;
        w->setPicture(server_.url("/ad2.png").toString(), QStringLiteral("https://www.example.test/n"));
        ready = [w] { return w->findChildren<QNetworkAccessManager*>().isEmpty(); };
        window.reset(w);
    } else if (which == "auto-message") {
        window = std::make_unique<AutoMessageWgt>();
    } else if (which == "user-tips") {
        window = std::make_unique<UserTipsWgt>();
    } else if (which == "wechat-login") {
        window = std::make_unique<WeChatWidget>();
    } else if (which == "preview") {
        window = std::make_unique<PreviewWidget>();
    } else if (which == "upgrade-page") {
        window = std::make_unique<modelUpdateWgt>();
    } else if (which.startsWith("walkthrough-")) {
        auto* w = new FullViewWgt;
        QVector<taskMessage> tasks;
        for (int i = 0; i < 3; ++i) {
            taskMessage t = task("别墅_" + std::to_string(i) + ".max", 300 + i, 22, ModelConversion);
            t.results.begin()->second.hasWalkthrough = true;
            tasks << t;
        }
        w->setTaskList(tasks);
        if (which == "walkthrough-tasks")
            w->slotBtnJudge(FullViewWgt::kTaskTab);
        window.reset(w);
    } else if (which == "empty-render-page") {
        window = std::make_unique<RenderWidget>();
    } else if (which == "empty-finished-page") {
        window = std::make_unique<FinishedWidget>();
    }
    QVERIFY(window);
    window->move(kMainAt + QPoint(300, 150));
    const QRect area = QRect(window->pos(), window->size()).adjusted(-12, -12, 12, 12);
    const QImage before = screenOf(area);
    QTRY_VERIFY_WITH_TIMEOUT(ready(), kHangCapMs);
    review(window.get(), which);
    const bool page = which.startsWith("walkthrough-") || which.startsWith("empty-") || which == "upgrade-page";
    if (!page)
        QCOMPARE(titlesOf({window.get()}), QStringList());
    if (!panel.isEmpty())
        checkNoBlackAround(window.get(), lookup::child<QWidget>(window.get(), panel), before, area);
}

void tst_ScreenReview::crashReporter()
{
    FalterboxOptions options;
    options.programDir = programDir_.path();
    options.workDir = programDir_.path();
    options.serviceAddress = server_.url("/").toString();
    options.quit = [] {};
    Falterbox dialog(options);
    dialog.move(kMainAt + QPoint(250, 120));
    const QRect area = QRect(dialog.pos(), dialog.size()).adjusted(-12, -12, 12, 12);
    const QImage before = screenOf(area);
    review(&dialog, "crash-reporter");
    checkNoBlackAround(&dialog, lookup::child<QWidget>(&dialog, "widget"), before, area);
}

// The sibling product's logo is drawn for the room the header gives it: never blown up, never
// squeezed out of shape.
void tst_ScreenReview::siblingLogo()
{
    auto* logo = lookup::child<QLabel>(main_, "labTlm");
    QVERIFY(logo->isVisible());
    const QPixmap picture = logo->pixmap(Qt::ReturnByValue);
    QVERIFY(!picture.isNull());
    const QSize drawn = picture.size() / picture.devicePixelRatio();
    QVERIFY2(drawn.width() >= logo->width() && drawn.height() >= logo->height(),
             qPrintable(QStringLiteral("a %1x%2 picture in a %3x%4 label").arg(drawn.width()).arg(drawn.height())
                            .arg(logo->width()).arg(logo->height())));
    QCOMPARE(drawn.width() * logo->height(), drawn.height() * logo->width());
    settle(main_);
    const QRect area(logo->mapToGlobal(QPoint(0, 0)), logo->size());
    save(area.adjusted(-20, -10, 20, 10), "sibling-logo");
    // Something is drawn on the header's white: the mark and the name.
    QVERIFY(review::standingOut(review::screen(area), 100) > area.width() * area.height() / 10);
}

void tst_ScreenReview::closeCrossStandsOut_data()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("preview") << "preview";
    QTest::newRow("activity") << "activity";
}

// The close cross is seen at once: it stands out from what lies around it, on the preview's blue
// title and on the activity window's pictures alike.
void tst_ScreenReview::closeCrossStandsOut()
{
    QFETCH(QString, which);
    std::unique_ptr<QWidget> preview;
    QWidget* window = nullptr;
    if (which == "preview") {
        preview = std::make_unique<PreviewWidget>();
        window = preview.get();
        window->move(kMainAt + QPoint(40, 40));
    } else {
        window = topLevel<CarouselImageWindow>();
    }
    QVERIFY(window);
    window->show();
    settle(window);
    auto* close = lookup::child<QPushButton>(window, "btnClose");
    QVERIFY(close->isVisible());
    const QRect area(close->mapToGlobal(QPoint(0, 0)), close->size());
    save(area.adjusted(-30, -30, 30, 30), "close-" + which);
    // A cross drawn at 20 px and more covers some 40 pixels; one drawn in the ground's shade, none.
    const int seen = review::standingOut(review::screen(area), 90);
    QVERIFY2(seen >= 40, qPrintable(QStringLiteral("%1 pixels of the cross stand out").arg(seen)));
    window->hide();
}

// Packing and upload rows have no check box; their names still start where every other row's do.
void tst_ScreenReview::transferRowsInLine()
{
    QVERIFY(QMetaObject::invokeMethod(main_, "slotBtnRander"));
    QWidget* page = lookup::child<QWidget>(main_, "wgtRandering");
    QTRY_VERIFY_WITH_TIMEOUT(page->isVisible(), kHangCapMs);
    const auto nameLefts = [page] {
        QMap<QString, int> lefts;
        for (RenderTaskWgt* row : page->findChildren<RenderTaskWgt*>()) {
            auto* name = lookup::child<QLabel>(row, "labTaskName");
            if (row->isVisible() && name->isVisible())
                lefts.insert(name->text(), name->mapTo(page, QPoint(0, 0)).x());
        }
        return lefts;
    };
    const QString packing = QStringLiteral("餐厅_2.max");
    const qint64 at = QDateTime::currentMSecsSinceEpoch() - 1000;
    emit Session::instance()->sglZipTask("Z-2", packing, at, 1, 40);
    settle(main_);
    QMap<QString, int> lefts = nameLefts();
    QVERIFY(lefts.contains(packing) && lefts.contains(QStringLiteral("客厅_日景.max")));
    QCOMPARE(lefts.value(packing), lefts.value(QStringLiteral("客厅_日景.max")));
    // Packed, the row goes on as the upload.
    emit Session::instance()->sglZipTask("Z-2", packing, at, 1, 100);
    emit Session::instance()->sglUploadTask("U-2", 50 << 20, at, 8, 30);
    settle(main_);
    review(main_, "main-render-uploading");
    lefts = nameLefts();
    QCOMPARE(lefts.value(packing), lefts.value(QStringLiteral("客厅_日景.max")));
}

void tst_ScreenReview::finishedRowPrices_data()
{
    QTest::addColumn<QString>("kind");
    for (const char* kind : {"discounted", "activity", "activity-discounted", "real-cost", "conversion", "forced-end"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

// Whatever a finished row shows beside its price, the price keeps its place below the row's top,
// where a plain row has it.
void tst_ScreenReview::finishedRowPrices()
{
    QFETCH(QString, kind);
    const SessionState before = Session::instance()->state();
    const auto restore = qScopeGuard([&before] { Session::instance()->reset(before); });
    const auto priceTop = [this](FinishTaskWgt& row, const QString& shot) {
        row.move(kMainAt + QPoint(6, 150));
        row.show();
        settle(&row);
        save(QRect(row.pos(), QSize(row.width(), 76)).adjusted(-4, -12, 4, 4), shot);
        auto* price = lookup::child<QLabel>(&row, "labCash");
        const QRect column(price->mapTo(&row, QPoint(0, 0)), price->size());
        const QImage drawn = review::screen(QRect(row.mapToGlobal(QPoint(column.x(), 0)), QSize(column.width(), 76)));
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (shots::near(drawn.pixel(x, y), QColor(0x11, 0xC2, 0x6D), 40))
                    return y;
        return -1;
    };

    taskMessage plainTask = task("书房.max", 900, 22);
    FinishTaskWgt plain(nullptr, true);
    plain.setTaskData(plainTask, plainTask.results.at("a"));
    const int expected = priceTop(plain, "finished-price-plain");
    QVERIFY(expected >= 8);
    plain.hide();

    taskMessage t = task("客厅.max", 900, 22, kind == "conversion" ? ModelConversion : VRayRender);
    taskResultEntry& entry = t.results.at("a");
    entry.hasDiscount = kind.endsWith("discounted");
    entry.inActivity = kind.startsWith("activity");
    if (kind == "forced-end") {
        t.state = 23;
        t.arrearsStopped = true;
    }
    if (kind == "real-cost") {
        SessionState state = before;
        state.needShowRealCost = true;
        t.realCost = 2.1f;
        Session::instance()->reset(state);
    }
    FinishTaskWgt row(nullptr, true);
    row.setTaskData(t, entry);
    const int top = priceTop(row, "finished-price-" + kind);
    review(&row, "finished-row-" + kind);
    QVERIFY2(qAbs(top - expected) <= 1, qPrintable(QStringLiteral("the price starts %1 px below the row's top, in a plain row %2")
                                                       .arg(top).arg(expected)));
}

// The text fields keep their texts off their borders, as far in as the choices beside them: the
// search boxes of the task pages and the settings page's download folder.
void tst_ScreenReview::textFieldsPadTheirText()
{
    // Where the cursor stands before the first character.
    const auto inset = [](QLineEdit* box) { return box->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x(); };
    for (const char* slot : {"slotBtnRander", "slotBtnFinished"}) {
        QVERIFY(QMetaObject::invokeMethod(main_, slot));
        QLineEdit* box = nullptr;
        for (QLineEdit* edit : main_->findChildren<QLineEdit*>())
            if (edit->isVisible() && !edit->placeholderText().isEmpty())
                box = edit;
        QVERIFY(box);
        settle(main_);
        QVERIFY2(inset(box) >= 8, qPrintable(QStringLiteral("%1: the text starts %2 px in").arg(slot).arg(inset(box))));
    }
    review(main_, "main-finished-search");

    QVERIFY(QMetaObject::invokeMethod(main_, "slotBtnSetting"));
    QWidget* settings = lookup::child<QWidget>(main_, "wgtSetting");
    QVERIFY(QMetaObject::invokeMethod(settings, "initConfig", Q_ARG(QString, QStringLiteral("/home/designer/渲染结果")),
                                      Q_ARG(bool, true), Q_ARG(bool, false), Q_ARG(int, 1), Q_ARG(int, 0)));
    auto* folder = lookup::child<QLineEdit>(settings, "txtDownloadPath");
    QTRY_VERIFY_WITH_TIMEOUT(folder->isVisible(), kHangCapMs);
    settle(main_);
    const QRect field(folder->mapToGlobal(QPoint(0, 0)), folder->size());
    save(field.adjusted(-20, -10, 200, 10), "settings-download-folder");
    QVERIFY2(inset(folder) >= 8, qPrintable(QStringLiteral("the download folder starts %1 px in").arg(inset(folder))));
    // And so it shows: the first ink stands clear of the left border.
    const QRect ink = review::inkBox(review::screen(field.adjusted(2, 2, -2, -2)), 80);
    QVERIFY2(ink.left() + 2 >= 8, qPrintable(QStringLiteral("the text is drawn %1 px from the border").arg(ink.left() + 2)));
}

// 更改 opens the chooser where results go now, with every column of the folder list whole, the
// dates in Chinese whatever the system's locale, and every place of its side pane in full view,
// the user's home too when its name is longer than "计算机" above it.
void tst_ScreenReview::folderChooserAtTheDownloadFolder()
{
    QTemporaryDir root;
    const QString current = root.filePath(QStringLiteral("渲染结果"));
    for (const char* sub : {"客厅_日景", "卧室全景_最终版本_高清"})
        QVERIFY(QDir().mkpath(current + QLatin1Char('/') + QString::fromUtf8(sub)));
    const QString home = root.filePath(QStringLiteral("designer"));
    QVERIFY(QDir().mkpath(home));
    const QByteArray userHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home));
    const auto restoreHome = qScopeGuard([&userHome] { qputenv("HOME", userHome); });
    // Qt's own texts in Chinese, as the program has them.
    QTranslator qtTexts;
    QVERIFY2(ClientStartup::loadQtTranslation(qtTexts), "Qt's Chinese translations are not installed");
    QCoreApplication::installTranslator(&qtTexts);
    const auto removeTexts = qScopeGuard([&qtTexts] { QCoreApplication::removeTranslator(&qtTexts); });
    SettingWgt page;
    page.move(kMainAt + QPoint(40, 30));
    page.initConfig(current, false, false, 1, 0);
    page.show();
    settle(&page);

    QStringList faults;
    bool seen = false;
    QTimer look;
    look.setInterval(20);
    QDeadlineTimer cap(kHangCapMs);
    connect(&look, &QTimer::timeout, this, [&] {
        auto* dialog = shownTopLevel<QFileDialog>();
        auto* view = dialog ? dialog->findChild<QTreeView*>(QStringLiteral("treeView")) : nullptr;
        const bool listed = view && view->isVisible() && view->model()->rowCount(view->rootIndex()) == 2;
        if (!listed && !cap.hasExpired())
            return;
        look.stop();
        if (!dialog) {
            faults << QStringLiteral("no chooser");
            return;
        }
        const auto answer = qScopeGuard([dialog] { dialog->reject(); });
        seen = listed;
        if (!listed) {
            faults << QStringLiteral("the chooser never listed the download folder");
            return;
        }
        settle(dialog);
        save(dialog->frameGeometry().adjusted(-12, -12, 12, 12), "folder-chooser");
        if (QDir(dialog->directory()).canonicalPath() != QDir(current).canonicalPath())
            faults << QStringLiteral("opened at %1").arg(dialog->directory().absolutePath());
        QHeaderView* header = view->header();
        for (int column = 0; column < header->count(); ++column) {
            if (header->isSectionHidden(column))
                continue;
            const int needed = qMax(static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column),
                                    header->sectionSizeHint(column));
            if (header->sectionSize(column) < needed)
                faults << QStringLiteral("column %1 \"%2\" is %3 px wide, needs %4")
                              .arg(column)
                              .arg(view->model()->headerData(column, Qt::Horizontal).toString())
                              .arg(header->sectionSize(column))
                              .arg(needed);
        }
        if (header->length() > view->viewport()->width())
            faults << QStringLiteral("the columns need %1 px, the list is %2 wide").arg(header->length()).arg(view->viewport()->width());
        // The dates read as the Chinese program reads them: year first, no English month.
        const QRegularExpression chineseDate(QStringLiteral("^%1/\\d{1,2}/\\d{1,2}\\D[^A-Za-z]*$").arg(QDate::currentDate().year()));
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
            const QString date = view->model()->index(row, 3, view->rootIndex()).data().toString();
            if (!chineseDate.match(date).hasMatch())
                faults << QStringLiteral("a date reads \"%1\"").arg(date);
        }
        auto* side = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
        if (!side) {
            faults << QStringLiteral("no side pane");
            return;
        }
        if (side->horizontalScrollBar()->isVisible())
            faults << QStringLiteral("the side pane scrolls sideways");
        QStringList places;
        for (int row = 0; row < side->model()->rowCount(side->rootIndex()); ++row) {
            const QModelIndex place = side->model()->index(row, 0, side->rootIndex());
            places << place.data().toString();
            const QRect shown = side->visualRect(place);
            if (!side->viewport()->rect().contains(shown) || shown.width() < side->sizeHintForIndex(place).width())
                faults << QStringLiteral("\"%1\" is cut: %2 px of %3 shown in a pane %4 wide")
                              .arg(place.data().toString()).arg(shown.width()).arg(side->sizeHintForIndex(place).width())
                              .arg(side->viewport()->width());
        }
        if (!places.contains(QStringLiteral("designer")))
            faults << QStringLiteral("the side pane holds %1").arg(places.join(QStringLiteral(", ")));
    });
    look.start();
    lookup::child<QToolButton>(&page, "btnChangePath")->click();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    QVERIFY(seen);
    // Cancelled: the folder stays.
    QCOMPARE(lookup::child<QLineEdit>(&page, "txtDownloadPath")->text(), current);
}

// Every tool's name shows whole under its icon: "一键ACEScg" with the tail of its g. The
// captions of the tools not chosen are grey on white: on the screen their ink is as tall as the
// same text drawn with room to spare, and stops short of the button's bottom edge.
void tst_ScreenReview::toolBoxCaptionsWhole()
{
    QVERIFY(QMetaObject::invokeMethod(main_, "slotBtnToolBox"));
    QWidget* page = lookup::child<QWidget>(main_, "wgtToolBox");
    QTRY_VERIFY_WITH_TIMEOUT(page->isVisible(), kHangCapMs);
    settle(main_);
    QWidget* row = lookup::child<QWidget>(page, "wgtIdxButton");
    save(QRect(row->mapToGlobal(QPoint(0, 0)), row->size()).adjusted(-10, -10, 10, 10), "toolbox-captions");
    // The grey of the captions, darker than the pale disc of the icons above them.
    const auto caption = [](const QImage& drawn) { return review::boxOf(drawn, [](QRgb pixel) { return qGray(pixel) < 215; }); };
    for (int n = 2; n <= 6; ++n) {
        auto* tool = lookup::child<QToolButton>(page, QStringLiteral("toolButton_%1").arg(n));
        const QRect shown = caption(review::screen(QRect(tool->mapToGlobal(QPoint(0, 0)), tool->size())));
        QImage free(tool->width() * 2, tool->height() * 2, QImage::Format_RGB32);
        free.fill(Qt::white);
        QPainter painter(&free);
        painter.setFont(tool->font());
        painter.setPen(QColor(0xBC, 0xBF, 0xC3));
        painter.drawText(free.rect(), Qt::AlignCenter, tool->text());
        painter.end();
        const QRect whole = caption(free);
        QVERIFY2(shown.height() >= whole.height() && shown.bottom() < tool->height() - 1,
                 qPrintable(QStringLiteral("\"%1\": ink on rows %2 to %3 of %4, the whole text is %5 rows")
                                .arg(tool->text()).arg(shown.top()).arg(shown.bottom()).arg(tool->height()).arg(whole.height())));
    }
}

void tst_ScreenReview::tipLineAroundItsIcon_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("text");
    QTest::newRow("render") << "slotBtnRander" << "wgtRandering" << "widget_14" << "labTips";
    QTest::newRow("finished") << "slotBtnFinished" << "wgtFinished" << "widget_17" << "labFinishedTips";
}

// The tip line at the top of each task page is white from end to end, and its "!" is a round
// mark in the middle of the line's height, not a square patch off to one side.
void tst_ScreenReview::tipLineAroundItsIcon()
{
    QFETCH(QString, slot);
    QFETCH(QString, page);
    QFETCH(QString, line);
    QFETCH(QString, text);
    QVERIFY(QMetaObject::invokeMethod(main_, qPrintable(slot)));
    QWidget* shown = lookup::child<QWidget>(main_, page);
    QTRY_VERIFY_WITH_TIMEOUT(shown->isVisible(), kHangCapMs);
    settle(main_);
    QWidget* band = lookup::child<QWidget>(shown, line);
    const QRect onScreen(band->mapToGlobal(QPoint(0, 0)), band->size());
    save(QRect(onScreen.topLeft(), QSize(360, onScreen.height())).adjusted(-10, -10, 10, 10),
         "tip-line-" + QString::fromLatin1(QTest::currentDataTag()));
    const QImage drawn = review::screen(onScreen);
    const QRect mark = review::boxOf(drawn, [](QRgb pixel) { return shots::near(pixel, QColor(0xF0, 0xAD, 0x4E), 60); });
    QVERIFY(!mark.isEmpty());
    QVERIFY2(qAbs(mark.width() - mark.height()) <= 1,
             qPrintable(QStringLiteral("the mark is %1 x %2").arg(mark.width()).arg(mark.height())));
    QVERIFY2(qAbs(2 * mark.center().y() + 1 - drawn.height()) <= 2,
             qPrintable(QStringLiteral("the mark spans rows %1 to %2 of %3").arg(mark.top()).arg(mark.bottom()).arg(drawn.height())));
    // White everywhere but the mark and the words: around the mark, and above and below the words.
    QWidget* words = lookup::child<QWidget>(band, text);
    const int wordsLeft = words->mapTo(band, QPoint(0, 0)).x();
    QStringList grey;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const bool nearMark = mark.adjusted(-1, -1, 1, 1).contains(x, y);
            const bool words = x >= wordsLeft && y >= 8 && y < drawn.height() - 8;
            const QRgb pixel = drawn.pixel(x, y);
            if (!nearMark && !words && (qRed(pixel) < 250 || qGreen(pixel) < 250 || qBlue(pixel) < 250) && grey.size() < 5)
                grey << QStringLiteral("(%1,%2) #%3").arg(x).arg(y).arg(pixel & 0xFFFFFF, 6, 16, QLatin1Char('0'));
        }
    }
    QVERIFY2(grey.isEmpty(), qPrintable(QStringLiteral("not white: ") + grey.join(QStringLiteral(", "))));
}

// The header's minimise, maximise and close signs are one family: the dash as wide as the box
// and the cross, at the height of their middles.
void tst_ScreenReview::windowButtonsAlike()
{
    settle(main_);
    QMap<QString, QRect> signs;
    for (const char* name : {"btnMiniSize", "btnMaxSize", "btnClose"}) {
        auto* button = lookup::child<QWidget>(main_, name);
        const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
        signs.insert(QLatin1String(name), review::inkBox(review::screen(onScreen), 60));
    }
    QWidget* first = lookup::child<QWidget>(main_, "btnMiniSize");
    save(QRect(first->mapToGlobal(QPoint(0, 0)), QSize(3 * first->width(), first->height())).adjusted(-10, 0, 10, 0),
         "window-buttons");
    const QRect dash = signs.value("btnMiniSize");
    const QRect box = signs.value("btnMaxSize");
    const QRect cross = signs.value("btnClose");
    const auto describe = [&] {
        QStringList parts;
        for (auto it = signs.cbegin(); it != signs.cend(); ++it)
            parts << QStringLiteral("%1 %2x%3 at (%4,%5)").arg(it.key()).arg(it.value().width()).arg(it.value().height())
                         .arg(it.value().x()).arg(it.value().y());
        return parts.join(QStringLiteral("; "));
    };
    QVERIFY2(!dash.isEmpty() && dash.width() >= box.width() - 1 && dash.width() >= cross.width() - 1, qPrintable(describe()));
    QVERIFY2(qAbs(dash.center().y() - box.center().y()) <= 1, qPrintable(describe()));
    QVERIFY2(dash.height() <= 3, qPrintable(describe()));
}

void tst_ScreenReview::navigationHoverWholeItem_data()
{
    QTest::addColumn<QString>("under"); // what the pointer is on
    QTest::newRow("icon") << "labIco";
    QTest::newRow("caption") << "labText";
    QTest::newRow("beside both") << "widget";
}

// Wherever the pointer is on a navigation entry, the whole entry takes the one hover look, behind
// its caption as around its icon; once it leaves, the whole entry is dark again.
void tst_ScreenReview::navigationHoverWholeItem()
{
    QFETCH(QString, under);
    QVERIFY(QMetaObject::invokeMethod(main_, "slotBtnFinished"));
    settle(main_);
    QWidget* entry = lookup::child<QWidget>(main_, "btnChangeVer");
    QWidget* target = under == "widget" ? lookup::child<QWidget>(entry, "widget") : lookup::child<QWidget>(entry, under);
    auto* caption = lookup::child<QLabel>(entry, "labText");
    QWidget* icon = lookup::child<QWidget>(entry, "labIco");
    // Ground only: the top corners, over the icon, and the caption's own margins left of its text.
    const QRect captionRect(caption->mapTo(entry, QPoint(0, 0)), caption->size());
    const QList<QPoint> ground{{3, 3}, {entry->width() - 4, 3}, {icon->mapTo(entry, QPoint(0, 0)).x() + 2, 8},
                               {captionRect.left() + 1, captionRect.center().y()}, {3, captionRect.center().y()}};
    const auto colours = [&] {
        settle(main_);
        const QImage drawn = review::screen(QRect(entry->mapToGlobal(QPoint(0, 0)), entry->size()));
        QStringList seen;
        for (const QPoint& at : ground)
            seen << QColor(drawn.pixel(at)).name();
        return seen;
    };
    const QPoint spot = under == "widget" ? QPoint(6, 6) : target->rect().center();
    QCursor::setPos(target->mapToGlobal(spot));
    QTRY_COMPARE_WITH_TIMEOUT(caption->styleSheet(), QStringLiteral("color:#ffffff"), kHangCapMs);
    const QStringList hovered = colours();
    save(QRect(entry->mapToGlobal(QPoint(0, 0)), entry->size()).adjusted(-4, -4, 4, 4),
         "navigation-hover-" + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
    QTRY_COMPARE_WITH_TIMEOUT(caption->styleSheet(), QStringLiteral("color:#76838f"), kHangCapMs);
    const QStringList resting = colours();
    const QString hover = QColor(42, 54, 60).name();
    const QString dark = QColor(38, 50, 56).name();
    QCOMPARE(hovered, QVector<QString>(ground.size(), hover).toList());
    QCOMPARE(resting, QVector<QString>(ground.size(), dark).toList());
}

void tst_ScreenReview::loginFormGoneWhileLoggedIn_data()
{
    QTest::addColumn<bool>("onTheForm");
    QTest::newRow("logged in on the form") << true;
    QTest::newRow("logged in elsewhere") << false;
}

// However the user got logged in, no window shows the login form while logged in: not beside the
// main window, nor once 立即充值 of the balance warning has put the main window away.
void tst_ScreenReview::loginFormGoneWhileLoggedIn()
{
    QFETCH(bool, onTheForm);
    const QString user = QStringLiteral("13800138000");
    SessionControl control(Session::instance(), nullptr);
    const auto loggedInElsewhere = [&control](const QJsonValue& who) {
        return control.handle({{"op", "set"}, {"state", QJsonObject{{"loggedInAccount", who}}}}).value("ok").toBool();
    };
    // The windows that show the form: the login window, or any other holding a form of its own.
    const auto showingTheForm = [] {
        QStringList shown;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            const QList<AccountLoginWgt*> forms = w->findChildren<AccountLoginWgt*>();
            if (std::any_of(forms.cbegin(), forms.cend(), [](QWidget* f) { return f->isVisible(); }))
                shown << QString::fromLatin1(w->metaObject()->className());
        }
        return shown;
    };
    QWidget* form = login_.get();

    QVERIFY(loggedInElsewhere(QJsonValue::Null));
    QTRY_VERIFY_WITH_TIMEOUT(form->isVisible() && main_->isHidden(), kHangCapMs);
    settle(form);
    if (onTheForm)
        QVERIFY(QMetaObject::invokeMethod(lookup::child<QObject>(form, "configWidget"), "sglLogin", Q_ARG(QString, user),
                                          Q_ARG(QString, QStringLiteral("corvane2026")), Q_ARG(bool, true),
                                          Q_ARG(bool, false)));
    else
        QVERIFY(loggedInElsewhere(user));
    QTRY_VERIFY_WITH_TIMEOUT(main_->isVisible(), kHangCapMs);
    QVERIFY(Session::instance()->isLoggedIn());
    settle(main_);
    QCOMPARE(showingTheForm(), QStringList());
    // The X server took the form off the screen too.
    QTRY_VERIFY_WITH_TIMEOUT(!form->windowHandle() || !form->windowHandle()->isExposed(), kHangCapMs);

    QString asked;
    MessageBoxExCus::setObserver([&asked](MessageBoxExCus* box) {
        asked = box->findChild<QLabel*>("labTitle")->text();
        auto* topUp = box->findChild<QPushButton*>("btnSure");
        if (topUp->text() == QStringLiteral("立即充值"))
            topUp->click();
        else
            box->reject();
    });
    const int opened = shell_.requests.size();
    emit Session::instance()->sglBalanceNotify();
    answerUnexpectedBoxes();
    QCOMPARE(asked, QStringLiteral("余额预警提醒"));
    QCOMPARE(shell_.requests.size(), opened + 1);
    const QString request = QUrl::fromPercentEncoding(shell_.requests.last().toUtf8());
    QVERIFY2(request.contains(QStringLiteral("redirect=/member/acount/pay")), qPrintable(request));
    QVERIFY(main_->isHidden());
    settle();
    QCOMPARE(showingTheForm(), QStringList());
    QVERIFY(form->isHidden());
}

// The X server comes first: the application connects to it as it is made.
int main(int argc, char* argv[])
{
    VirtualDisplay display;
    if (!display.start()) {
        qCritical("no virtual X server");
        return 1;
    }
    qputenv("DISPLAY", display.name().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    tst_ScreenReview review;
    return QTest::qExec(&review, argc, argv);
}

#include "tst_ScreenReview.moc"
