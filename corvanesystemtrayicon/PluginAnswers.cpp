/*
 * Answers the plug-in's two questions from the account session and the program folder's tool-box
 * switch, and writes the port script for the web pages. The session is held by reference, so it
 * must outlive this object, and each answer reads it afresh.
 */
#include "PluginAnswers.h"

#include "Session.h"
#include "ToolBoxSettings.h"

#include <QFile>

#include <glog/logging.h>

PluginAnswers::PluginAnswers(const Session& session, const QString& programDir)
    : m_session(session), m_programDir(programDir)
{
}

bool PluginAnswers::queryLoggedIn(int& userId) const
{
    // -1 is the session's value for no user; userId is written in both cases.
    userId = m_session.getUserId();
    return userId != -1;
}

bool PluginAnswers::queryUserLevel(QString& reason) const
{
    // A signed-out user is refused before the switch, the balance or the level is looked at.
    if (m_session.getUserId() == -1) {
        reason = QStringLiteral("柯梵客户端未登录");
        return false;
    }
    // Read on every question: the tool-box page may have switched it since.
    const bool switchOn = ToolBoxSettings(m_programDir).alreadyOpen();
    const QString switchedOff = QStringLiteral("手动在客户端关闭");
    // Balance is checked first: enough balance allows the tool box whatever the VIP level, and
    // only the switch can then refuse it.
    if (ToolBoxSettings::balanceQualifies(m_session.getBalance())) {
        reason = switchOn ? QStringLiteral("余额大于50") : switchedOff;
        return switchOn;
    }
    const int vipLevel = m_session.getVipLevel();
    if (!ToolBoxSettings::levelQualifies(vipLevel))
        return false;
    reason = switchOn ? QStringLiteral("会员等级: %1").arg(vipLevel) : switchedOff;
    return switchOn;
}

QString PluginAnswers::rpcConfigPath(const QString& programDir)
{
    return programDir + QStringLiteral("/Skin/js/rpcConfig.js");
}

bool PluginAnswers::writeRpcConfigJs(const QString& programDir, quint16 port)
{
    QFile file(rpcConfigPath(programDir));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        LOG(ERROR) << "QFile open " << file.fileName().toStdString() << " error";
        return false;
    }
    // For port 8080 the file holds function getRPCPort() {return 8080;}; so a page calls the
    // function to learn the port.
    const QByteArray text = QStringLiteral("function getRPCPort() {return %1;};").arg(port).toUtf8();
    // A short write (a full disk) leaves a page with no port to use: say so.
    const bool written = file.write(text) == text.size() && file.flush();
    file.close();
    if (!written)
        LOG(ERROR) << "QFile write " << file.fileName().toStdString() << " error";
    return written;
}
