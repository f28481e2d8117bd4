#pragma once

#include <QString>
#include <QThread>

// One login through the account session, on a thread of its own so the window stays live while
// the service answers. The object lives on the GUI thread; its results reach receivers there queued.
class LoginThread final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(LoginThread)

public:
    explicit LoginThread(QObject* parent = nullptr);
    ~LoginThread() override;

    // Stores the inputs of the next login; refused (false) while a login runs, so the running
    // login keeps the account and password it started with.
    bool setLoginInfo(QString loginId, QString password, bool remember, bool autoLogin);

signals:
    void sglLoginSuccess();
    void sglLoginFailed(int err, QString errMsg);

protected:
    void run() override;

private:
    QString m_loginId;
    QString m_password;
    bool m_remember = false;
    bool m_autoLogin = false;
};
