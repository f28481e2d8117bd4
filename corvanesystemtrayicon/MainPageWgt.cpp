/*
 * Runs the main window after login. Navigation buttons switch between stacked pages through
 * showOnly and markNavButton. Session signals feed it task lists, upload and zip rows, notices,
 * errors and update messages. Task lists may arrive on any thread, so they are split at once and
 * the split is applied on the GUI thread. Geometry is kept two ways: recordGeometry writes the
 * shared mainPageRect that other windows centre on, and a mutex-guarded copy serves fillGeometry
 * for other threads. Advertisements load half a second after a login, and the carousel follows the
 * window while it is dragged, until it has been closed.
 */
#include "MainPageWgt.h"
#include "ui_MainPageWgt.h"

#include "InheritedDescriptors.h"
#include "MainPageGeometry.h"
#include "MemberPage.h"
#include "MessageBoxExCus.h"
#include "ServiceUrl.h"
#include "Session.h"
#include "TaskNumberWgt.h"
#include "TaskSplit.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <memory>

namespace {

// These texts also identify the buttons: markNavButton matches buttons by their text.
const QString kRenderText = QStringLiteral("渲染中");
const QString kFinishedText = QStringLiteral("已完成");
const QString kChangeVerText = QStringLiteral("模型转换");
const QString kToolBoxText = QStringLiteral("优化工具箱");
const QString kPrizeText = QStringLiteral("抽奖");
const QString kHelpText = QStringLiteral("活动中心");
// Borne by no navigation button, so marking with it returns all six to normal.
const QString kSettingText = QStringLiteral("设置");

const QString kNewBadge = QStringLiteral("New");
// This badge size is used both to show the toolbox badge and to clear it.
constexpr int kBadgeWidth = 32;
constexpr int kBadgeHeight = 14;
// This is the height that widgetBack and widget_2 return to when the window is restored. It
// matches the default height in mainPageRect.
constexpr int kFormHeight = 692;
// This is Qt's largest widget size, 2^24 − 1. Setting it as a maximum height lifts the limit.
constexpr int kNoLimit = 16777215;
// With a width of 1 the border loop in paintEvent runs once: inset 1, alpha 150.
constexpr int kShadowWidth = 1;

// Delays in milliseconds: 500 for the advertisements after a login, 2000 before recording geometry
// after a show, 300 after maximise or restore, and 100 before the rows are resized.
constexpr int kAdvertDelayMs = 500;
constexpr int kShowGeometryDelayMs = 2000;
constexpr int kResizeGeometryDelayMs = 300;
constexpr int kRowsDelayMs = 100;

// This gives a Qt resource path. For example, "win_max.png" becomes ":/res/win_max.png".
QString res(const char* name)
{
    return QStringLiteral(":/res/") + QLatin1String(name);
}

} // namespace

MainPageWgt::MainPageWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::MainPageWgt>())
{
    // Before the form: changing the flags of a window that already holds its children restyles
    // every one of them.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    ui->setupUi(this);

    connect(&carousel, &CarouselImageWindow::sglShow, this, &MainPageWgt::slotShowAdvWgt);
    // This runs directly, so the flag is set before anything else reacts to the close. From then
    // on slotShowAdvWgt hides the carousel and dragging no longer centres it.
    connect(&carousel, &CarouselImageWindow::sglIsClose, &carousel, [this] { advertClosed = true; },
            Qt::DirectConnection);

    // Where the message boxes centre themselves until the window has been shown.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // For example, a screen 1920 wide and a window 1112 wide give x = 960 − 556 = 404.
        mainPageRect.x = available.width() / 2 - width() / 2;
        mainPageRect.y = available.height() / 2 - height() / 2;
    }

    ui->labTlm->hide();

    // text refers to the file-level strings above, which outlive the array.
    struct Nav { ToolButton* button; const QString& text; const char* icon; const char* hover; };
    const Nav navigation[] = {
        {ui->btnRender, kRenderText, "Render.png", "Render_hover.png"},
        {ui->btnFinished, kFinishedText, "Finished.png", "Finished_hover.png"},
        {ui->btnToolBox, kToolBoxText, "toolsbox.png", "toolbox_hover.png"},
        {ui->btnChangeVer, kChangeVerText, "mxzh.png", "mxzh_hover.png"},
        {ui->btnPrize, kPrizeText, "prize.png", "prize_hover.png"},
        {ui->btnHelp, kHelpText, "help.png", "help_hover.png"},
    };
    ui->btnRender->setIconMode(1);
    for (const Nav& nav : navigation) {
        nav.button->setText(nav.text);
        nav.button->setIconPath(res(nav.icon));
        nav.button->setSelectedIconPath(res(nav.hover));
        // Every button starts normal, then only the rendering button is selected.
        nav.button->setNormalState();
    }
    ui->btnRender->setSelectedState();

    // The form leaves the rendering page showing; showing it again here, while the window is
    // hidden, would only style all its rows long before anyone sees them.
    ui->wgtFinished->hide();
    ui->wgtMxzh->hide();
    ui->wgtPrize->hide();
    ui->wgtSetting->hide();

    connect(ui->btnHelp, &ToolButton::btnClicked, this, &MainPageWgt::slotBtnHelp);
    connect(ui->btnPrize, &ToolButton::btnClicked, this, &MainPageWgt::slotBtnPrize);
    connect(ui->btnClose, &QPushButton::clicked, this, &MainPageWgt::slotMainBtnClose);
    connect(ui->btnSetting, &QPushButton::clicked, this, &MainPageWgt::slotBtnSetting);
    connect(ui->btnMiniSize, &QPushButton::clicked, this, &MainPageWgt::slotBtnMinSize);
    connect(ui->btnRender, &ToolButton::btnClicked, this, &MainPageWgt::slotBtnRander);
    connect(ui->btnFinished, &ToolButton::btnClicked, this, &MainPageWgt::slotBtnFinished);
    connect(ui->btnToolBox, &ToolButton::btnClicked, this, &MainPageWgt::slotBtnToolBox);
    connect(ui->btnChangeVer, &ToolButton::btnClicked, this, &MainPageWgt::slotBtnChangeVer);
    connect(ui->btnDeposit, &QPushButton::clicked, this, &MainPageWgt::slotBtnDeposit);
    connect(ui->btnMaxSize, &QPushButton::clicked, this, &MainPageWgt::slotBtnMaxSize);
    connect(ui->tbtnRule, &QToolButton::clicked, this, &MainPageWgt::slotJumpRule);

    // The "New" badge stays on the toolbox button until the button is first clicked.
    ui->btnToolBox->setBadgeText(kNewBadge, kBadgeWidth, kBadgeHeight);

    Session* session = Session::instance();
    // The list comes by reference and may come from any thread: the slot copies it at once.
    connect(session, &Session::sglTaskAsset, this, &MainPageWgt::slotTaskAsset, Qt::DirectConnection);
    connect(session, &Session::sglZipTask, this, &MainPageWgt::slotAddZipWgt);
    connect(session, &Session::sglUploadTask, this, &MainPageWgt::slotUploadTask);
    connect(ui->tbtnCustomer, &QToolButton::clicked, this, &MainPageWgt::slotTbtnCustomer);
    connect(ui->wgtMxzh, &VersionChangeWidget::sglJumpPage, this, &MainPageWgt::slotJumpPage);
    connect(session, &Session::sglBalanceNotify, this, &MainPageWgt::slotBalanceNotify);
    connect(session, &Session::sglShowSceneErrorMsg, this, &MainPageWgt::slotShowSceneErrorMsg);
    connect(session, &Session::sglShowInfomation, this, &MainPageWgt::slogShowInfomation);
    connect(session, &Session::sglPushMessage, this, &MainPageWgt::slotSetMsg);
    connect(session, &Session::sglShowErrorMsg, this, &MainPageWgt::slotShowErrorMsg);

    ui->labMainIco->installEventFilter(this);
    ui->labTlm->installEventFilter(this);

    connect(session, &Session::sglShowUpdateWindow, this, &MainPageWgt::slotShowUpdateWindow);
    // The slot fills the caller's rect in the caller's own thread. This is why fillGeometry keeps
    // a copy for threads other than the GUI one.
    connect(session, &Session::sglGetMainPageGeometry, this, [this](QRect& rect) { fillGeometry(rect); },
            Qt::DirectConnection);

    // Geometry is recorded once, two seconds after each showMainWindow, once the window has
    // settled on screen.
    geometryAfterShow.setSingleShot(true);
    geometryAfterShow.setInterval(kShowGeometryDelayMs);
    connect(&geometryAfterShow, &QTimer::timeout, this, &MainPageWgt::recordGeometry);

    // This seeds the copy, so a request from another thread before the first show still gets a
    // rectangle.
    keepGeometryCopy();
}

MainPageWgt::~MainPageWgt() = default;

void MainPageWgt::showMainWindow(bool afterLogin)
{
    // Only a fresh login loads advertisements. Any other show redisplays the carousel at the end,
    // subject to slotShowAdvWgt's checks.
    if (afterLogin)
        QTimer::singleShot(kAdvertDelayMs, this, &MainPageWgt::loadAdvertisements);
    geometryAfterShow.start();

    ui->btnRender->setSelectedState();
    slotBtnRander();

    // A window that was maximised with its own button comes back maximised.
    setWindowState(mainPageMaximized ? Qt::WindowMaximized : Qt::WindowNoState);
    show();
    activateWindow();

    if (!afterLogin)
        slotShowAdvWgt();
}

// Every button whose text differs is set to normal. The matching button is left as it is, so its
// own click decides its state.
void MainPageWgt::markNavButton(QString text)
{
    for (ToolButton* button : {ui->btnRender, ui->btnFinished, ui->btnChangeVer, ui->btnPrize,
                               ui->btnHelp, ui->btnToolBox}) {
        if (button->text() != text)
            button->setNormalState();
    }
}

// ---- task hub ----

void MainPageWgt::slotTaskAsset(QVector<taskMessage>& tsakAsset)
{
    Session::instance()->writeClientLog(QStringLiteral("Update task status and update widget"));
    // The session's list is read here, inside the emission; the pages and counters are the GUI
    // thread's, so from any other thread the rest is posted there.
    auto split = std::make_shared<TaskSplit>(TaskSplit::of(tsakAsset));
    if (QThread::currentThread() == thread()) {
        applyTaskSplit(*split);
        return;
    }
    QMetaObject::invokeMethod(this, [this, split] { applyTaskSplit(*split); }, Qt::QueuedConnection);
}

void MainPageWgt::applyTaskSplit(TaskSplit& split)
{
    const bool anyRunning = !split.running.isEmpty();
    ui->wgtRandering->setTaskList(std::move(split.running), false);
    // The rendering button shows the number of entries only while some task is running. Otherwise
    // it shows no number.
    ui->btnRender->setTaskNumber(anyRunning ? split.entries : TaskNumberWgt::kNoNumber);

    if (!split.finished.isEmpty()) {
        finishedCount = split.finished.size();
        ui->wgtFinished->setFinishedTasks(split.finished);
        // For example, 5 seen and 8 finished gives a badge of 3. If the count falls, for instance
        // after deletions, seen drops to the new count so later growth counts from there.
        const int fresh = finishedCount - seenFinishedCount;
        if (fresh > 0 && !firstTaskPush)
            ui->btnFinished->setTaskNumber(fresh);
        else if (fresh < 0)
            seenFinishedCount = finishedCount;
    } else {
        ui->wgtFinished->setFinishedTasks(split.finished);
    }

    // Tasks already finished when the user logged in never count as new.
    if (firstTaskPush) {
        seenFinishedCount = finishedCount;
        firstTaskPush = false;
    }
}

void MainPageWgt::slotAddZipWgt(QString taskId, QString maxName, qlonglong curTime, int state, int progress)
{
    ui->wgtRandering->updateZipTask(taskId, maxName, curTime, state, progress);
}

void MainPageWgt::slotUploadTask(QString TaskId, qlonglong fileSize, qlonglong createTime, int state, int progress)
{
    ui->wgtRandering->updateUploadTask(TaskId, fileSize, createTime, state, progress);
}

void MainPageWgt::slotShowErrorMsg(QString title, QString message, QString taskId)
{
    MessageBoxExCus::showError(title, message);
    // The row of the failed task is hidden after the box has been shown.
    ui->wgtRandering->hideTaskRow(taskId);
}

// ---- pages ----

void MainPageWgt::showOnly(QWidget* page)
{
    const std::initializer_list<QWidget*> pages = {ui->wgtRandering, ui->wgtFinished, ui->wgtMxzh,
                                                   ui->wgtToolBox, ui->wgtPrize, ui->wgtSetting};
    // The other pages are hidden before the chosen page is shown, so two pages are never visible
    // together.
    for (QWidget* each : pages) {
        if (each != page)
            each->hide();
    }
    page->show();
}

void MainPageWgt::slotBtnRander()
{
    showOnly(ui->wgtRandering);
    markNavButton(ui->btnRender->text());
    // The rows are resized 100 ms later, tied to the rendering page, after that page has been
    // shown.
    QTimer::singleShot(kRowsDelayMs, ui->wgtRandering, &RenderWidget::resizeRows);
}

void MainPageWgt::slotBtnFinished()
{
    // Opening the finished page clears its badge and counts every finished task as seen.
    ui->btnFinished->setTaskNumber(TaskNumberWgt::kNoNumber);
    seenFinishedCount = finishedCount;
    showOnly(ui->wgtFinished);
    markNavButton(ui->btnFinished->text());
    ui->wgtFinished->adjustWidth();
}

void MainPageWgt::slotBtnChangeVer()
{
    showOnly(ui->wgtMxzh);
    markNavButton(ui->btnChangeVer->text());
}

void MainPageWgt::slotBtnToolBox()
{
    showOnly(ui->wgtToolBox);
    markNavButton(ui->btnToolBox->text());
    ui->btnToolBox->setBadgeText(QString(), kBadgeWidth, kBadgeHeight);
}

void MainPageWgt::slotBtnPrize()
{
    // The auth page receives the user id and jump token and redirects to the activity page.
    const QUrl page = ServiceUrl().sitePage(QStringLiteral("/member/passport/auth"),
                                            {{QStringLiteral("redirect"), QStringLiteral("/member/activity")},
                                             {QStringLiteral("uid"), MemberPage::userId()},
                                             {QStringLiteral("token"), MemberPage::jumpToken()}});
    if (page.isValid()) {
        // Loading starts the web engine the first time, and a renderer each time: none of their
        // descriptors may reach a program started from here later.
        ui->webEngineView->load(page);
        InheritedDescriptors::closeOnExec();
    } else {
        qWarning("The lottery page was not loaded: the site address is not http or https");
    }
    // The prize page is shown even when the address was not valid and nothing was loaded.
    showOnly(ui->wgtPrize);
    ui->wgtPrize->setWindowState(Qt::WindowNoState);
    markNavButton(ui->btnPrize->text());
}

void MainPageWgt::slotBtnSetting()
{
    showOnly(ui->wgtSetting);
    // No button carries the setting text, so every navigation button returns to normal.
    markNavButton(kSettingText);
}

void MainPageWgt::slotJumpPage()
{
    slotBtnRander();
    // markNavButton leaves the rendering button as it is, so it is selected here explicitly.
    ui->btnRender->setSelectedState();
    ui->btnChangeVer->setNormalState();
}

void MainPageWgt::slotBtnFullView()
{
    const std::initializer_list<QWidget*> pages = {ui->wgtRandering, ui->wgtFinished, ui->wgtMxzh,
                                                   ui->wgtPrize, ui->wgtSetting};
    // This hides every page in its list. The toolbox page is not in the list.
    for (QWidget* page : pages)
        page->hide();
}

// ---- header links, notices and advertisements ----

void MainPageWgt::slotBtnHelp()
{
    ServiceUrl().openSitePage(QStringLiteral("/index/index/activity"));
    // The help button opens no page of its own, so it goes back to normal at once.
    ui->btnHelp->setNormalState();
}

void MainPageWgt::slotBtnDeposit()
{
    MemberPage::openToPage(QStringLiteral("userPay"));
}

void MainPageWgt::slotJumpRule()
{
    MemberPage::openToPage(QStringLiteral("userNotice"));
}

void MainPageWgt::slotTbtnCustomer()
{
    customerPanel.show();
    customerPanel.slideIn();
    // The panel sits at the window's right edge. For example, x = 100 and width 1112 give 100 +
    // 1112 − 239 = 973, 74 px below the top and 83 px shorter than the window.
    customerPanel.move(x() + width() - 239, y() + 74);
    customerPanel.setFixedHeight(height() - 83);
}

void MainPageWgt::slotBalanceNotify()
{
    const bool topUp = MessageBoxExCus::showQuestionEx(
        QStringLiteral("余额预警提醒"), QStringLiteral("请保证余额充足，欠费或超出信用额度，系统将终止所有渲染中任务"),
        QStringLiteral("立即充值"), QStringLiteral("我已知晓"));
    // Only a true answer opens the payment page and hides the window.
    if (!topUp)
        return;
    MemberPage::openAuth(QStringLiteral("/member/acount/pay"));
    hide();
}

void MainPageWgt::slotShowSceneErrorMsg(QString errMsg)
{
    MessageBoxExCus::showError(QStringLiteral("场景错误提示"), errMsg);
}

void MainPageWgt::slogShowInfomation(QString errMsg)
{
    MessageBoxExCus::showInfo(QStringLiteral("提示"), errMsg);
}

void MainPageWgt::slotSetMsg(QString)
{
}

void MainPageWgt::slotShowAdvWgt()
{
    // The carousel stays hidden while the window is minimised and for good once it has been
    // closed.
    if (windowState() == Qt::WindowMinimized || advertClosed) {
        carousel.hide();
        return;
    }
    centreCarousel();
    carousel.show();
}

void MainPageWgt::centreCarousel()
{
    // For example, a window at x = 100 and 1112 wide with a carousel 600 wide puts the carousel's
    // left edge at 100 + 256 = 356.
    carousel.move(x() + (width() - carousel.width()) / 2, y() + (height() - carousel.height()) / 2);
}

void MainPageWgt::slotShowUpdateWindow(QString updateMsg)
{
    // Updates are shown here only for a logged-in user. The login window shows them otherwise.
    if (!Session::instance()->isLoggedIn())
        return;
    carousel.hide();
    updateNotice.setUpdateMessage(updateMsg);
    // This centres on the recorded size rather than the live one. With the default 1112 × 692, the
    // notice sits at x + 406, y + 246.
    updateNotice.move(x() + mainPageRect.width / 2 - 150, y() + mainPageRect.height / 2 - 100);
    updateNotice.show();
}

void MainPageWgt::loadAdvertisements()
{
    // The lists are emptied before the session fills them, so a reload never keeps stale entries.
    notices.clear();
    adverts.clear();
    bool show = false;
    Session::instance()->getAdvertisement(notices, adverts, show);
    ui->labTlm->setVisible(show);

    if (!notices.isEmpty()) {
        ui->labelEx->clear();
        for (const LoginSynSet& notice : qAsConst(notices)) {
            ui->labelEx->addLinkUrl(notice.linkUrl);
            ui->labelEx->addTitle(notice.title);
        }
        ui->labelEx->slotTomeOut();
    }
    // The carousel is reset only when adverts arrived. An empty list leaves the earlier images in
    // place.
    if (!adverts.isEmpty()) {
        carousel.clearUrls();
        for (const LoginSynSet& advert : qAsConst(adverts)) {
            carousel.addImageUrl(advert.imageUrl);
            carousel.addLinkUrl(advert.linkUrl);
        }
        carousel.startDownload();
    }
}

bool MainPageWgt::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == ui->labMainIco)
            ServiceUrl::open(ServiceUrl().sitePage(QStringLiteral("/")));
        else if (watched == ui->labTlm)
            ServiceUrl::open(ServiceUrl().siblingHome());
    }
    // Returning false lets both labels still receive every event.
    return false;
}

// ---- frame ----

void MainPageWgt::slotMainBtnClose()
{
    hide();
    carousel.hide();
    Session* session = Session::instance();
    // The exit request carries whether a user is logged in, as in the login window.
    emit session->requireExit(session->isLoggedIn());
}

void MainPageWgt::slotBtnMinSize()
{
    setWindowState(Qt::WindowMinimized);
    // The window is now minimised, so this hides the carousel.
    slotShowAdvWgt();
}

void MainPageWgt::slotBtnMaxSize()
{
    if (windowState() != Qt::WindowMaximized) {
        // Lifting both height limits and the margins lets the maximised window fill the screen.
        ui->widgetBack->setMaximumHeight(kNoLimit);
        ui->widget_2->setMaximumHeight(kNoLimit);
        ui->vLayout->setContentsMargins(0, 0, 0, 0);
        ui->btnMaxSize->setIcon(QIcon(res("win_restore.png")));
        setWindowState(Qt::WindowMaximized);
        mainPageMaximized = true;
    } else {
        ui->widgetBack->setMaximumHeight(kFormHeight);
        ui->widget_2->setMaximumHeight(kFormHeight);
        ui->btnMaxSize->setIcon(QIcon(res("win_max.png")));
        // Restoring brings back the 692 height and the 1 px margins, which leave room for the
        // border drawn in paintEvent.
        ui->vLayout->setContentsMargins(1, 1, 1, 1);
        setWindowState(Qt::WindowNoState);
        mainPageMaximized = false;
    }
    // Geometry is recorded once the state change has settled, and the rows are resized after that.
    QTimer::singleShot(kResizeGeometryDelayMs, this, &MainPageWgt::recordGeometry);
    QTimer::singleShot(kRowsDelayMs, this, [this] {
        ui->wgtFinished->adjustWidth();
        ui->wgtRandering->resizeRows();
    });
    slotShowAdvWgt();
}

void MainPageWgt::mousePressEvent(QMouseEvent* event)
{
    // No dragging is possible while the window is maximised.
    if (mainPageMaximized)
        return;
    dragging = true;
    pressPos = event->pos();
    QWidget::mousePressEvent(event);
}

void MainPageWgt::mouseReleaseEvent(QMouseEvent* event)
{
    if (mainPageMaximized)
        return;
    dragging = false;
    // Each drag ends by recording the new place for the windows that centre over it.
    recordGeometry();
    QWidget::mouseReleaseEvent(event);
}

void MainPageWgt::mouseMoveEvent(QMouseEvent* event)
{
    if (mainPageMaximized)
        return;
    if (dragging) {
        move(event->globalPos() - pressPos);
        // The release that ends the drag is no click on a notice.
        ui->labelEx->cancelClick();
        if (!advertClosed)
            centreCarousel();
    }
    // This is emitted on every mouse move, with or without a drag.
    emit sglPosChange();
    QWidget::mouseMoveEvent(event);
}

void MainPageWgt::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (int i = 0; i < kShadowWidth; ++i) {
        const int inset = kShadowWidth - i;
        QColor colour(118, 131, 143);
        // The alpha fades with the square root of i: 150 for i = 0, 100 for i = 1, about 79 for i
        // = 2.
        colour.setAlpha(static_cast<int>(150 - std::sqrt(i) * 50));
        painter.setPen(colour);
        painter.drawRect(inset, inset, width() - 2 * inset, height() - 2 * inset);
    }
}

// ---- remembered geometry ----

void MainPageWgt::recordGeometry()
{
    const QRect rect = geometry();
    mainPageRect.x = rect.x();
    mainPageRect.y = rect.y();
    mainPageRect.width = rect.width();
    mainPageRect.height = rect.height();
    keepGeometryCopy();
}

void MainPageWgt::keepGeometryCopy()
{
    // The copy is written on the GUI thread and read by other threads under the same lock.
    QMutexLocker lock(&geometryLock);
    geometryCopy = geometry();
}

void MainPageWgt::fillGeometry(QRect& rect) const
{
    // On its own thread the live geometry is read. Other threads get the locked copy, since a
    // widget is not to be read off the GUI thread.
    if (QThread::currentThread() == thread()) {
        rect = geometry();
        return;
    }
    QMutexLocker lock(&geometryLock);
    rect = geometryCopy;
}

void MainPageWgt::moveEvent(QMoveEvent* event)
{
    // Moves, resizes and shows each refresh the copy, so other threads see a recent rectangle.
    keepGeometryCopy();
    QWidget::moveEvent(event);
}

void MainPageWgt::resizeEvent(QResizeEvent* event)
{
    keepGeometryCopy();
    QWidget::resizeEvent(event);
}

void MainPageWgt::showEvent(QShowEvent* event)
{
    keepGeometryCopy();
    QWidget::showEvent(event);
}
