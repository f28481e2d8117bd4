/*
 * Builds the account card as a frameless pop-up with a grey shadow round its background and wires
 * each button to a slot. setAssets fills the labels. setAvatar only stores a borrowed pixmap
 * pointer, which the event filter on labUserIco paints clipped to a circle. Every button slot but
 * logging out goes through openAndHide, which opens a page built by ServiceUrl or MemberPage and
 * hides the card; logging out calls Session instead and leaves the card open.
 */
#include "BasicAssetExWgt.h"
#include "ui_BasicAssetExWgt.h"

#include "FramelessPopup.h"
#include "MemberPage.h"
#include "ServiceUrl.h"
#include "Session.h"
#include "WindowCompositing.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

// One flag for the whole class, shared by every card and handed to FramelessPopup::onEvent on each
// event.
std::atomic_bool BasicAssetExWgt::shadowCleared{false};

BasicAssetExWgt::BasicAssetExWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::BasicAssetExWgt>())
{
    ui->setupUi(this);
    // As a Qt::Popup the card closes when a click lands outside it.
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);

    auto* shadow = new QGraphicsDropShadowEffect(ui->wgtBackground);
    shadow->setBlurRadius(5);
    shadow->setColor(Qt::gray);
    // A zero offset spreads the 5 px blur evenly on all sides of the background.
    shadow->setOffset(0);
    ui->wgtBackground->setGraphicsEffect(shadow);
    SeeThroughWindow::setUp(this, ui->wgtBackground);

    connect(ui->btnDeposit, &QPushButton::clicked, this, &BasicAssetExWgt::slotBtnDeposit);
    // The balance and the deposit button lead to the same payment page.
    connect(ui->btnBalance, &QPushButton::clicked, this, &BasicAssetExWgt::slotBtnDeposit);
    connect(ui->btnVipLevel, &QPushButton::clicked, this, &BasicAssetExWgt::slotBtnVipLevel);
    connect(ui->btnTicket, &QPushButton::clicked, this, &BasicAssetExWgt::slotBtnTicket);
    connect(ui->btnRenderTicket, &QPushButton::clicked, this, &BasicAssetExWgt::slotBtnRenderTicket);
    connect(ui->tbtnResetPwd, &QToolButton::clicked, this, &BasicAssetExWgt::slotTbtnResetPwd);
    connect(ui->tbtnExitLogin, &QToolButton::clicked, this, &BasicAssetExWgt::slotTbtnExitLogin);
    connect(ui->tbtnOfficalLink, &QToolButton::clicked, this, &BasicAssetExWgt::slotTbtnOfficalLink);

    // Lets eventFilter paint the avatar in place of the label's own content.
    ui->labUserIco->installEventFilter(this);
}

BasicAssetExWgt::~BasicAssetExWgt() = default;

void BasicAssetExWgt::setAssets(QString nickName, QString balance, QString levelName, int renderTicket,
                                int payTicket)
{
    ui->labNickName->setText(nickName);
    ui->labBalance->setText(balance);
    ui->labVipLevel->setText(levelName);
    // The mapping is crossed against the argument order: labTicket shows payTicket, while
    // labTicket_2 shows renderTicket.
    ui->labTicket->setText(QString::number(payTicket));
    ui->labTicket_2->setText(QString::number(renderTicket));
}

void BasicAssetExWgt::setAvatar(const QPixmap* picture)
{
    // No repaint is asked for here, and the pointer is kept, not the picture, so it must stay
    // valid for as long as the card may paint.
    avatar = picture;
}

void BasicAssetExWgt::openAndHide(const QUrl& page)
{
    ServiceUrl::open(page);
    // The card hides after the page is asked for.
    hide();
}

void BasicAssetExWgt::slotBtnDeposit()
{
    openAndHide(MemberPage::toPage(QStringLiteral("userPay")));
}

void BasicAssetExWgt::slotBtnVipLevel()
{
    openAndHide(ServiceUrl().sitePage(QStringLiteral("/index/index/vip")));
}

void BasicAssetExWgt::slotBtnTicket()
{
    openAndHide(MemberPage::toPage(QStringLiteral("userPayTicket")));
}

void BasicAssetExWgt::slotBtnRenderTicket()
{
    openAndHide(MemberPage::toPage(QStringLiteral("userRenderTicket")));
}

void BasicAssetExWgt::slotTbtnResetPwd()
{
    openAndHide(MemberPage::auth(QStringLiteral("/member/acount/resetpwd")));
}

void BasicAssetExWgt::slotTbtnOfficalLink()
{
    openAndHide(ServiceUrl().sitePage(QStringLiteral("/")));
}

void BasicAssetExWgt::slotTbtnExitLogin()
{
    // The card stays; as a pop-up it closes at the next click outside it.
    Session* session = Session::instance();
    session->SessionLogout();
    session->switchMainWindowUI(1);
}

bool BasicAssetExWgt::event(QEvent* event)
{
    FramelessPopup::onEvent(this, event, shadowCleared);
    return QWidget::event(event);
}

bool BasicAssetExWgt::eventFilter(QObject* watched, QEvent* event)
{
    // Without an avatar, or with a null one, the label paints as usual.
    if (watched == ui->labUserIco && event->type() == QEvent::Paint && avatar && !avatar->isNull()) {
        paintAvatar();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void BasicAssetExWgt::paintAvatar()
{
    QLabel* label = ui->labUserIco;
    QPainter painter(label);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QRect area = label->rect();
    // The picture is stretched over the label's whole rectangle before its corners are covered.
    painter.drawPixmap(area, *avatar);
    // Only the corners outside the circle turn white, so the avatar shows as a circle.
    QPainterPath corners;
    // Filling a rectangle and its inscribed ellipse odd-even fills only what lies inside the
    // rectangle but outside the ellipse.
    corners.setFillRule(Qt::OddEvenFill);
    corners.addRect(area);
    corners.addEllipse(area);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(corners);
}

void BasicAssetExWgt::mousePressEvent(QMouseEvent* event)
{
    FramelessPopup::keepPressFromWidgetsBelow(this);
    QWidget::mousePressEvent(event);
}
