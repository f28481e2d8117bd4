#pragma once
// Everything the account session stand-in knows, as its fixture gives it.

#include "LoginSynSet.h"
#include "UploadTask.h"
#include "taskMessage.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <string>

struct SessionAccount
{
    QString account;
    QString password;
    int result = 0; // login outcome for the right password: 0 logs in, any other code refuses
    QString message;
    int loginDelayMs = 0; // negative: held until Session::releaseHeldLogins
    int userId = -1;
    float balance = 0.0f;
    int vipLevel = 0;
    std::string token;
    std::string jumpToken;
    QString sessionKey;
    QString nickName;
    QString imageUrl;
    int renderTicket = 0;
    int payTicket = 0;
};

struct SessionLoginConfig
{
    QString account;
    QString password;
    bool remember = false;
    bool autoLogin = false;
};

struct SessionSettings
{
    QString downloadDir;
    bool notify = true;
    bool autoDownload = false;
    int downloadWay = 0;
    int uploadWay = 0;
};

struct SessionTiming
{
    int packingStepMs = 400;
    int uploadStepMs = 400;
    int renderStepMs = 1500;
    int downloadStepMs = 200;
    int progressStep = 20;
};

// The object store scenes are uploaded to; without one, uploads are only counted.
struct SessionStorage
{
    QString endpoint;
    QString bucket;
    QString region = QStringLiteral("us-east-1");
    QString ak;
    QString sk;

    bool configured() const { return !endpoint.isEmpty() && !bucket.isEmpty(); }
};

struct SessionRecovery
{
    QString taskName;
    QString taskId;
    qint64 timeStamp = 0;
    bool resumable = true;
};

struct SessionPreview
{
    QString previewUrl;
    QString progressUrl;
};

struct SessionState
{
    QVector<SessionAccount> accounts;
    QString loggedInAccount; // empty: nobody is logged in
    SessionLoginConfig loginConfig;
    QVector<LoginSynSet> notices;
    QVector<LoginSynSet> adverts;
    bool showSiblingLogo = false;
    QVector<taskMessage> tasks;
    SessionSettings settings;
    UploadTask uploadTask;
    QStringList downloadHistory;
    QString yydhUrl;
    bool needShowRealCost = false;
    QString updateMessage; // empty: no update waiting
    bool updateNotify = false;
    QVector<SessionRecovery> recoveryTasks;
    QHash<QString, SessionPreview> previews; // by order number
    SessionTiming timing;
    SessionStorage storage;

    const SessionAccount* currentAccount() const
    {
        if (loggedInAccount.isEmpty())
            return nullptr;
        for (const SessionAccount& a : accounts)
            if (a.account == loggedInAccount)
                return &a;
        return nullptr;
    }
    SessionAccount* currentAccount()
    {
        return const_cast<SessionAccount*>(static_cast<const SessionState*>(this)->currentAccount());
    }
};
