/*
 * Login form that fills itself from the session's stored login settings, may log in by itself
 * after a delay, and passes the entered account and password out through sglLogin. Logins from the
 * button, the Return key in the password field and the auto-login timer all go through
 * slotBtnLogin. That slot is throttled by a single-shot busy timer and sends nothing until the
 * consent box is ticked. Any edit of either field unticks that box, and an edit of the account
 * also clears the password.
 */
#include "AccountLoginWgt.h"
#include "ui_AccountLoginWgt.h"

#include "Session.h"
#include "SiteLink.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>

namespace {

// Normal look of the consent label; slotBtnLogin puts it back after the red highlight ends.
const char* const kConsentStyle = "font-size:15px;color:#76838f;";
const char* const kConsentRefusedStyle = "font-size:15px;color:red;font-weight:solid;";

} // namespace

AccountLoginWgt::AccountLoginWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::AccountLoginWgt>())
{
    ui->setupUi(this);
    // Consent starts unticked; loadLoginConfig ticks it only when both an account and a password
    // are stored.
    ui->cbxUserNotice->setChecked(false);

    // Precise: a coarse timer may run 5 % late, and a click 2.1 s on must be taken.
    for (QTimer* timer : {&m_autoLoginTimer, &m_busyTimer}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    m_autoLoginTimer.setInterval(kAutoLoginDelayMs);
    m_busyTimer.setInterval(kBusyMs);
    // The delay ends in the same slot as a click, so an auto-login is throttled and needs the
    // consent just like a click.
    connect(&m_autoLoginTimer, &QTimer::timeout, this, &AccountLoginWgt::slotBtnLogin);

    const QString linkStyle = QStringLiteral("font-size:14px;color:#0055ff;");
    ui->label_6->setText(SiteLink::html(QStringLiteral("/member/passport/signin"), QStringLiteral("立即注册"), linkStyle));
    ui->label_7->setText(SiteLink::html(QStringLiteral("/member/passport/findpwd"), QStringLiteral("找回密码"),
                                        linkStyle + QStringLiteral("text-decoration:underline;")));
    ui->label_2->setText(SiteLink::html(QStringLiteral("/index/index/price"), QStringLiteral("《用户须知》"),
                                        QStringLiteral("text-decoration:underline;color:#0000ff;"),
                                        QStringLiteral("clientUserNoice")));
    for (QLabel* link : {ui->label_6, ui->label_7, ui->label_2})
        SiteLink::bind(link);
    ui->label_4->setPixmap(QPixmap(QCoreApplication::applicationDirPath() + QStringLiteral("/adv/adv_1.png")));

    // Filled before the change handlers are connected, so the stored settings decide the consent alone.
    loadLoginConfig();

    connect(ui->btnLogin, &QPushButton::clicked, this, &AccountLoginWgt::slotBtnLogin);
    connect(ui->btnEye, &QPushButton::pressed, this, &AccountLoginWgt::slotBtnEyeShow);
    connect(ui->btnEye, &QPushButton::released, this, &AccountLoginWgt::slotBtnEyeHide);
    connect(ui->btnWeChat, &QPushButton::clicked, this, &AccountLoginWgt::sglBtnWeChat);
    connect(ui->txtAccount, &QLineEdit::textChanged, this, &AccountLoginWgt::slotAPchange);
    // Editing the account clears the password, so a stored password is never sent with another
    // account.
    connect(ui->txtAccount, &QLineEdit::textChanged, this, &AccountLoginWgt::slotSetPwdNull);
    connect(ui->txtPwd, &QLineEdit::textChanged, this, &AccountLoginWgt::slotAPchange);

    ui->txtAccount->installEventFilter(this);
    ui->txtPwd->installEventFilter(this);

    connect(ui->txtAccount, &QLineEdit::returnPressed, ui->txtPwd, [this] { ui->txtPwd->setFocus(); });
    connect(ui->txtPwd, &QLineEdit::returnPressed, this, &AccountLoginWgt::slotBtnLogin);
}

AccountLoginWgt::~AccountLoginWgt() = default;

void AccountLoginWgt::loadLoginConfig()
{
    QString account;
    QString password;
    bool remember = false;
    bool autoLogin = false;
    Session* session = Session::instance();
    session->getLoginConfig(account, password, remember, autoLogin);

    // With no complete stored login, the button stays disabled until something is typed, and
    // nothing logs in by itself.
    if (account.isEmpty() || password.isEmpty()) {
        ui->txtAccount->setText(QString());
        ui->txtPwd->setText(QString());
        ui->cbxAutoLogin->setChecked(true);
        ui->cbxRemember->setChecked(true);
        ui->btnLogin->setEnabled(false);
        ui->cbxUserNotice->setChecked(false);
        return;
    }

    ui->cbxUserNotice->setChecked(true);
    ui->cbxRemember->setChecked(remember);
    if (remember) {
        // The account is set first because, once the change handlers are connected, setting it
        // clears the password; the password has to come after it.
        ui->txtAccount->setText(account);
        ui->txtPwd->setText(password);
    }

    // A field the reload changed has asked for the consent again; then nothing logs in by itself.
    if (autoLogin && ui->cbxUserNotice->isChecked()) {
        ui->cbxAutoLogin->setChecked(true);
        // No auto-login when the session is already logged in, or while a recent attempt's busy
        // period still runs.
        if (!session->isLoggedIn() && !m_busyTimer.isActive())
            m_autoLoginTimer.start();
    } else {
        ui->cbxAutoLogin->setChecked(false);
    }
}

bool AccountLoginWgt::eventFilter(QObject* watched, QEvent* event)
{
    // The Tab key is consumed here, so from the account field it always goes to the password,
    // whatever tab order the form has.
    if (watched == ui->txtAccount && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab) {
        ui->txtPwd->setFocus(Qt::TabFocusReason);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void AccountLoginWgt::slotBtnLogin()
{
    if (m_busyTimer.isActive())
        return;

    // Both fields are trimmed, so an account typed as only spaces is sent as empty.
    const QString account = ui->txtAccount->text().trimmed();
    const QString password = ui->txtPwd->text().trimmed();
    if (ui->cbxUserNotice->isChecked()) {
        emit sglLogin(account, password, ui->cbxRemember->isChecked(), ui->cbxAutoLogin->isChecked());
    } else {
        ui->label_9->setStyleSheet(QLatin1String(kConsentRefusedStyle));
        QTimer::singleShot(kConsentHighlightMs, this,
                           [this] { ui->label_9->setStyleSheet(QLatin1String(kConsentStyle)); });
    }

    // A refused request counts too, so a burst of clicks makes at most one request.
    m_busyTimer.start();
}

void AccountLoginWgt::slotBtnEyeShow()
{
    ui->txtPwd->setEchoMode(QLineEdit::Normal);
}

void AccountLoginWgt::slotBtnEyeHide()
{
    ui->txtPwd->setEchoMode(QLineEdit::Password);
}

void AccountLoginWgt::slotAPchange(QString)
{
    // The button is enabled when either field has text: an empty account with the password "x"
    // still enables it.
    ui->btnLogin->setEnabled(!ui->txtAccount->text().isEmpty());
    if (!ui->txtPwd->text().isEmpty())
        ui->btnLogin->setEnabled(true);
    // Any edit of either field asks for the consent again before the next login is sent.
    ui->cbxUserNotice->setChecked(false);
}

void AccountLoginWgt::slotSetPwdNull(QString)
{
    ui->txtPwd->clear();
}
