#pragma once

#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace Ui {
class WeChatWidget;
}

class QNetworkAccessManager;
class QNetworkReply;

// A QR-code login panel: the code the account session names by address, a refresh button and a
// way back to the account-and-password login. Nothing in the client shows it yet.
class WeChatWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(WeChatWidget)

public:
    static constexpr int kRefreshPauseMs = 1200;
    static constexpr const char* kPictureFile = "LoginQr.png";

    explicit WeChatWidget(QWidget* parent = nullptr);
    ~WeChatWidget() override;

    // Runs while the refresh button rests after a click.
    const QTimer& refreshPause() const { return m_refreshPause; }

signals:
    void sglBtnRtnAccount();

private slots:
    void slotShowQR(QString qrUrl);
    void replyFinished(QNetworkReply* reply);
    void slotRefreshQrPic();

private:
    std::unique_ptr<Ui::WeChatWidget> ui;
    QPixmap m_picture;
    QTimer m_refreshPause;
    // One for every push of a new code.
    QNetworkAccessManager* m_network = nullptr;
};
