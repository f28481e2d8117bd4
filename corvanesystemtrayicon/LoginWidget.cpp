/*
 * Drives the login window. A login request from the account form hides the form, shows the waiting
 * page and starts the login thread, whose result comes back to slotLoginSuccess or
 * slotLoginFailed. On success the window pulls the session's tasks and hands over to the main
 * window it owns. On failure it fills the failure page from LoginFailure. Session signals for
 * log-out and for showing the main page move the user between the two windows.
 */
#include "LoginWidget.h"
#include "ui_LoginWidget.h"

#include "LoginFailure.h"
#include "LoginThread.h"
#include "Session.h"
#include "WindowCompositing.h"
#include "utils.h"

#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>

#include <glog/logging.h>

LoginWidget::LoginWidget(QWidget* parent)
    : LoginWidget(nullptr, parent)
{
}

LoginWidget::LoginWidget(Utils::ProcessWalk processWalk, QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::LoginWidget>())
    , m_mainPage(nullptr)
    , m_updateNotice(nullptr)
    , m_processWalk(processWalk ? std::move(processWalk)
                                : Utils::userProcessWalk(QCoreApplication::applicationDirPath()))
{
    ui->setupUi(this);
    ui->configWidget->show();
    ui->ErrorWgt->hide();
    ui->AnimitionWgt->hide();

    setWindowFlags(Qt::FramelessWindowHint);
    connect(ui->btnClose, &QPushButton::clicked, this, &LoginWidget::slotBtnClose);
    // Only the height is fixed, at 526.
    setFixedHeight(526);
    // This second call replaces the flags set above rather than adding to them. It keeps the
    // window frameless but gives it a system menu and the minimise and maximise hints.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowMaximizeButtonHint);

    auto* shadow = new QGraphicsDropShadowEffect(ui->widgetBack);
    shadow->setBlurRadius(9);
    shadow->setColor(Qt::gray);
    shadow->setOffset(0);
    ui->widgetBack->setGraphicsEffect(shadow);
    SeeThroughWindow::setUp(this, ui->widgetBack);

    Session* session = Session::instance();
    connect(ui->configWidget, &AccountLoginWgt::sglLogin, this, &LoginWidget::slotBtnLogin);
    connect(ui->AnimitionWgt, &AnimationWgt::sglCaccelLogin, this, &LoginWidget::slotCancelLogin);
    connect(ui->ErrorWgt, &ErrorMsgWgt::sglReturn, this, &LoginWidget::slotReturn);
    connect(session, &Session::sglLoginOut, this, &LoginWidget::slotLoginOut);
    connect(session, &Session::sglShowMainPage, this, &LoginWidget::slotShowMainPage);

    // The thread is parented to this widget, so it is deleted only after the destructor's wait()
    // has returned.
    m_loginThread = new LoginThread(this);
    connect(m_loginThread, &LoginThread::sglLoginSuccess, this, &LoginWidget::slotLoginSuccess);
    connect(m_loginThread, &LoginThread::sglLoginFailed, this, &LoginWidget::slotLoginFailed);
    connect(session, &Session::sglShowUpdateWindow, this, &LoginWidget::slotShowUpdateWindow);

    QString version;
    // The version shown is read from the program named by kVersionProgram in the program folder.
    Utils::getEXEVersion(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kVersionProgram),
                         version);
    ui->lbVersion->setText(QLatin1Char('v') + version);
}

LoginWidget::~LoginWidget()
{
    // The program may end while a login runs; its thread object must not go before the thread.
    if (m_loginThread->isRunning())
        LOG(INFO) << "~LoginWidget waits for the running login to end";
    m_loginThread->wait();
}

void LoginWidget::showAccountPage()
{
    // A failure page from an earlier login would otherwise lie over the form.
    ui->ErrorWgt->hide();
    ui->configWidget->show();
    ui->AnimitionWgt->hide();
}

void LoginWidget::slotBtnLogin(QString loginId, QString password, bool remember, bool autoLogin)
{
    ui->configWidget->hide();
    ui->AnimitionWgt->show();
    // A request while a login runs (cancelled and asked again) only switches the pages: the running
    // login keeps its inputs and its result decides what follows.
    if (!m_loginThread->setLoginInfo(loginId, password, remember, autoLogin)) {
        LOG(INFO) << "slotBtnLogin a login is still running";
        return;
    }
    // start() runs only when setLoginInfo accepted the new inputs, so each login starts with the
    // inputs just given.
    m_loginThread->start(QThread::InheritPriority);
}

void LoginWidget::slotBtnClose()
{
    Session* session = Session::instance();
    // The exit request carries whether a user is logged in. The updater process is ended only when
    // nobody is.
    emit session->requireExit(session->isLoggedIn());
    if (!session->isLoggedIn())
        Utils::endProcessByName(QLatin1String(kUpdaterProgram), m_processWalk);
}

void LoginWidget::slotBtnReturn()
{
    ui->loginConfigWgt->show();
}

void LoginWidget::slotCancelLogin()
{
    // Only the pages switch here. The login already running is not stopped.
    ui->AnimitionWgt->hide();
    ui->configWidget->show();
}

void LoginWidget::slotWeChat()
{
    ui->configWidget->hide();
}

void LoginWidget::slotRtnBtnAccount()
{
    ui->configWidget->show();
}

void LoginWidget::slotLoginOut()
{
    m_mainPage.hide();
    // The form reloads its stored login settings before it is shown again.
    ui->configWidget->loadLoginConfig();
    showAccountPage();
    show();
}

void LoginWidget::slotShowMainPage()
{
    if (Session::instance()->isLoggedIn()) {
        // A login made elsewhere finds the form still up: nobody logged in may be left on it.
        hide();
        m_mainPage.showMainWindow(false);
        return;
    }
    m_mainPage.hide();
    showAccountPage();
    show();
}

void LoginWidget::slotReturn()
{
    ui->ErrorWgt->hide();
    ui->configWidget->show();
}

void LoginWidget::slotLoginSuccess()
{
    Session* session = Session::instance();
    // This pulls the session's tasks and recovery task while the login window is still up. The
    // main window is then shown as an after-login show, which also schedules the advertisements.
    session->taskMergeFrom();
    session->clearRecoveryTask();
    session->getRecoveryTask();
    hide();
    m_mainPage.showMainWindow(true);
}

void LoginWidget::slotLoginFailed(int err, QString errMsg)
{
    // The failure page replaces both the form and the waiting page.
    const LoginFailure failure = LoginFailure::forCode(err, errMsg);
    ui->ErrorWgt->setTitle(failure.title);
    ui->ErrorWgt->setMessage(failure.message);
    ui->ErrorWgt->show();
    ui->configWidget->hide();
    ui->AnimitionWgt->hide();
}

void LoginWidget::slotShowUpdateWindow(QString updateMsg)
{
    if (Session::instance()->isLoggedIn())
        return;
    m_updateNotice.setUpdateMessage(updateMsg);
    // This centres the notice over the window. For example, x = 100 and width 418 put the notice's
    // left edge at 100 + 209 − 150 = 159.
    m_updateNotice.move(x() + width() / 2 - 150, y() + height() / 2 - 100);
    m_updateNotice.show();
}

void LoginWidget::mousePressEvent(QMouseEvent* event)
{
    m_dragging = true;
    // The press point is kept in window coordinates. For example, a press at (20, 10) with the
    // cursor at global (520, 310) moves the window to (500, 300), so the grabbed point stays under
    // the cursor.
    m_dragOffset = event->pos();
    QWidget::mousePressEvent(event);
}

void LoginWidget::mouseReleaseEvent(QMouseEvent* event)
{
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

void LoginWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging)
        move(event->globalPos() - m_dragOffset);
    QWidget::mouseMoveEvent(event);
}
