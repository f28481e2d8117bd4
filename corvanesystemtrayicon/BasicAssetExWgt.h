#pragma once

#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>

namespace Ui {
class BasicAssetExWgt;
}
class QPixmap;

// The account card that drops down below the account badge: avatar, nickname, balance, level and
// tickets, and the account actions. Every action but logging out opens a member page in the
// browser and hides the card.
class BasicAssetExWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(BasicAssetExWgt)

public:
    explicit BasicAssetExWgt(QWidget* parent = nullptr);
    ~BasicAssetExWgt() override;

    void setAssets(QString nickName, QString balance, QString levelName, int renderTicket, int payTicket);
    // Lent by the badge, which keeps it; painted the next time the card shows.
    void setAvatar(const QPixmap* picture);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private slots:
    void slotBtnDeposit();
    void slotBtnVipLevel();
    void slotBtnTicket();
    void slotBtnRenderTicket();
    void slotTbtnResetPwd();
    void slotTbtnExitLogin();
    void slotTbtnOfficalLink();

private:
    void openAndHide(const QUrl& page);
    void paintAvatar();

    std::unique_ptr<Ui::BasicAssetExWgt> ui;
    const QPixmap* avatar = nullptr;

    static std::atomic_bool shadowCleared;
};
