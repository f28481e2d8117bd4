/*
 * Runs one login on a thread of its own. run() passes the stored inputs to the session's relogin,
 * then emits either success or the failure code and message. setLoginInfo must come before
 * start(), because run() reads only the stored members.
 */
#include "LoginThread.h"

#include "Session.h"

#include <glog/logging.h>

LoginThread::LoginThread(QObject* parent)
    : QThread(parent)
{
}

LoginThread::~LoginThread()
{
    // Destroying a running thread object aborts the process.
    wait();
}

bool LoginThread::setLoginInfo(QString loginId, QString password, bool remember, bool autoLogin)
{
    // The refusal means run() never reads the inputs while they change.
    if (isRunning())
        return false;
    m_loginId = std::move(loginId);
    m_password = std::move(password);
    m_remember = remember;
    m_autoLogin = autoLogin;
    return true;
}

void LoginThread::run()
{
    protocol::ErrorCode code = protocol::Success;
    QString message;
    const bool ok = Session::instance()->onRelogin(m_loginId.toStdString(), m_password.toStdString(), m_remember,
                                                   m_autoLogin, code, message);
    if (ok) {
        emit sglLoginSuccess();
        return;
    }
    // Only the numeric code is logged, never the account or the password.
    LOG(INFO) << "login failed: " << int(code);
    emit sglLoginFailed(int(code), message);
}
