#pragma once

#include "BasicAssetExWgt.h"

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class BasicAssetWgt;
}
class QNetworkReply;

// The account badge in the main window's header: nickname, balance in R币 and the membership
// level as a coloured pill, kept current by the account session's sglFlushBasicAssets. A press on
// it drops the account card down below it.
class BasicAssetWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(BasicAssetWgt)

public:
    explicit BasicAssetWgt(QWidget* parent = nullptr);
    ~BasicAssetWgt() override;

    // Where the card hangs for a badge whose pill lies at pillOnScreen: centred below the badge.
    static QPoint popupPosition(const QPoint& pillOnScreen, int popupWidth, int badgeWidth);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private slots:
    void slotBasicAssets(QString nickName, QString imageUrl, QString balance, int vipLevel, int renderTicket,
                         int payTicket);

private:
    void onAvatarReply(QNetworkReply* reply);
    void paintPill();

    std::unique_ptr<Ui::BasicAssetWgt> ui;
    QString levelText;
    QColor levelTextColor;
    QColor levelFillColor;
    QPixmap avatar;
    BasicAssetExWgt assetPopup;
};
