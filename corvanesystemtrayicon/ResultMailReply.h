#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QNetworkReply;
class QObject;

// A result-by-e-mail request on behalf of the logged-in user, and what the user is told once
// the service answered: success only for what ResultMailRequest::succeeded accepts.
class ResultMailReply final
{
public:
    // Asks for the orders to be mailed to email on behalf of the logged-in user; onReply gets
    // the answer. A request that cannot go out is reported to the user under title at once.
    static void send(QObject* sender, const QStringList& orderNos, const QString& email, const QString& title,
                     std::function<void(QNetworkReply*)> onReply);

    // Logs the reply, then shows "发送邮箱设置成功" or the error box "发送邮箱设置失败" under
    // title. Releases the reply and its manager.
    static void tellUser(QNetworkReply* reply, const QString& title);
    // For a request that could not be sent at all.
    static void tellFailure(const QString& title);
};
