#pragma once

#include <QTimer>
#include <QWidget>

#include <memory>

namespace Ui {
class AccountLoginWgt;
}

// The account page of the login window: account and password, the remember and automatic-login
// boxes, the consent to the user notice and the login button. It fills itself from the session's
// stored login settings and hands accepted requests on through sglLogin; it logs in nobody itself.
class AccountLoginWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(AccountLoginWgt)

public:
    static constexpr int kBusyMs = 2000;
    static constexpr int kAutoLoginDelayMs = 2000;
    static constexpr int kConsentHighlightMs = 300;

    explicit AccountLoginWgt(QWidget* parent = nullptr);
    ~AccountLoginWgt() override;

    // Fills the form from the session's stored login settings; may arm the automatic login.
    void loadLoginConfig();

    // Armed by loadLoginConfig when the form logs in by itself.
    const QTimer& autoLoginTimer() const { return m_autoLoginTimer; }
    // Runs while the form refuses clicks after a request.
    const QTimer& busyTimer() const { return m_busyTimer; }

signals:
    void sglLogin(QString userAccount, QString pwd, bool remember, bool autoLogin);
    void sglBtnWeChat();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void slotBtnLogin();
    void slotBtnEyeShow();
    void slotBtnEyeHide();
    void slotAPchange(QString text);
    void slotSetPwdNull(QString text);

private:
    std::unique_ptr<Ui::AccountLoginWgt> ui;
    QTimer m_autoLoginTimer;
    QTimer m_busyTimer;
};
