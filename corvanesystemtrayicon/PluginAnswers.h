#pragma once
// What the desktop program tells the 3ds Max plug-in through its plug-in server (is a user
// logged in; may the tool box be shown), and the port file that tells the program's web pages
// where the account session's web-socket server listens.

#include <QString>
#include <QtGlobal>

class Session;

class PluginAnswers final
{
public:
    PluginAnswers(const Session& session, const QString& programDir);

    // userId receives the session's user id; true when it is not -1.
    bool queryLoggedIn(int& userId) const;
    // Whether the tool box may show, with the reason the plug-in displays. A reason the rules
    // do not set is left as given.
    bool queryUserLevel(QString& reason) const;

    // Skin/js/rpcConfig.js of the program folder, replaced whole; the folder is not created.
    static QString rpcConfigPath(const QString& programDir);
    static bool writeRpcConfigJs(const QString& programDir, quint16 port);

private:
    const Session& m_session;
    QString m_programDir;
};
