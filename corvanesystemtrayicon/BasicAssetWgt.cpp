/*
 * Keeps the header's account badge in step with Session. Each sglFlushBasicAssets sets the
 * nickname and the balance with its colour, and sets the level fields the pill is drawn from. It
 * fetches the avatar when a web address comes with the data, and passes the same data on to the
 * account card assetPopup. The pill is drawn by paintPill through the event filter on wgtVipLevel.
 * A press anywhere on the badge places assetPopup below the pill and shows it.
 */
#include "BasicAssetWgt.h"
#include "ui_BasicAssetWgt.h"

#include "MemberLevel.h"
#include "ServiceUrl.h"
#include "Session.h"

#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>

namespace {

const QString kBalanceStyle =
    QStringLiteral("color:%1;font-family:\"Microsoft YaHei\";font-weight:bold;font-size:14px;");
constexpr int kPopupDrop = 50;

} // namespace

BasicAssetWgt::BasicAssetWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::BasicAssetWgt>())
{
    ui->setupUi(this);
    connect(Session::instance(), &Session::sglFlushBasicAssets, this, &BasicAssetWgt::slotBasicAssets);
    ui->wgtVipLevel->installEventFilter(this);

    // Until the first update arrives, the pill shows level 1.
    const MemberLevel ordinary = MemberLevel::forLevel(1);
    levelText = ordinary.pillText();
    levelTextColor = ordinary.textColour;
    levelFillColor = ordinary.fillColour;
}

BasicAssetWgt::~BasicAssetWgt()
{
    // Downloads still under way end here, before the card they would fill goes.
    for (auto* manager : findChildren<QNetworkAccessManager*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Disconnected before deletion, so nothing the manager emits as it goes reaches
        // onAvatarReply on a badge already being destroyed.
        manager->disconnect(this);
        delete manager;
    }
}

// Example: pill at (100, 20), card 300 wide, badge 200 wide gives x = 100 - (300 - 200) / 2 = 50
// and y = 20 + 50 = 70; the x offset is taken from the pill's left edge.
QPoint BasicAssetWgt::popupPosition(const QPoint& pillOnScreen, int popupWidth, int badgeWidth)
{
    // Integer division truncating toward zero, as for a card narrower than the badge.
    return {pillOnScreen.x() - (popupWidth - badgeWidth) / 2, pillOnScreen.y() + kPopupDrop};
}

void BasicAssetWgt::slotBasicAssets(QString nickName, QString imageUrl, QString balance, int vipLevel,
                                    int renderTicket, int payTicket)
{
    ui->labNickName->setText(nickName);
    ui->labBalance->setText(balance);
    // The colour is chosen by MemberLevel from the balance text and set as the label's whole style
    // sheet.
    ui->labBalance->setStyleSheet(kBalanceStyle.arg(MemberLevel::balanceColour(balance).name()));

    // The pill shows the new level at its next paint.
    const MemberLevel level = MemberLevel::forLevel(vipLevel);
    levelTextColor = level.textColour;
    levelFillColor = level.fillColour;
    levelText = level.pillText();

    if (!imageUrl.isEmpty()) {
        const QUrl url(imageUrl, QUrl::TolerantMode);
        if (ServiceUrl::isWebUrl(url)) {
            // One manager per request: several may be in flight, and the last to finish wins.
            auto* manager = new QNetworkAccessManager(this);
            // The lambda captures its own manager, so each manager deletes itself after its one
            // reply.
            connect(manager, &QNetworkAccessManager::finished, this, [this, manager](QNetworkReply* reply) {
                onAvatarReply(reply);
                manager->deleteLater();
            });
            manager->get(QNetworkRequest(url));
        } else {
            qWarning().noquote() << "Avatar not fetched: the address is not http or https:" << imageUrl;
        }
    }

    // The card gets the level's name, not the pill text.
    assetPopup.setAssets(nickName, balance, level.name, renderTicket, payTicket);
}

void BasicAssetWgt::onAvatarReply(QNetworkReply* reply)
{
    // A failed download keeps the previous avatar.
    if (reply->error() != QNetworkReply::NoError)
        return;
    QPixmap picture;
    // A body that is no picture leaves the avatar as it was.
    if (!picture.loadFromData(reply->readAll()))
        return;
    avatar = picture;
    // The card holds a pointer to this member, not a copy; assetPopup is declared after avatar, so
    // it is destroyed first and never outlives the pixmap.
    assetPopup.setAvatar(&avatar);
}

bool BasicAssetWgt::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->wgtVipLevel && event->type() == QEvent::Paint) {
        paintPill();
        // Returning true keeps the widget's own paint from drawing over the pill.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void BasicAssetWgt::paintPill()
{
    QWidget* pill = ui->wgtVipLevel;
    QPainter painter(pill);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(levelFillColor);
    const int w = pill->width();
    const int h = pill->height();
    // A stadium shape: circles of diameter h at each end joined by a rectangle between their
    // centres; e.g. w 60, h 20 gives circles over x 0–20 and 40–60 and a rectangle over x 10–50.
    painter.drawEllipse(QRect(0, 0, h, h));
    painter.drawEllipse(QRect(w - h, 0, h, h));
    painter.drawRect(QRect(h / 2, 0, w - h, h));

    QFont font = painter.font();
    font.setFamily(QStringLiteral("Microsoft YaHei"));
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(levelTextColor);
    painter.drawText(pill->rect(), Qt::AlignCenter, levelText);
}

void BasicAssetWgt::mousePressEvent(QMouseEvent*)
{
    // mapToGlobal reads the pill's position as a point in the badge and turns it into the screen
    // point that popupPosition expects.
    const QPoint pill = mapToGlobal(ui->wgtVipLevel->pos());
    assetPopup.move(popupPosition(pill, assetPopup.width(), width()));
    assetPopup.show();
}
