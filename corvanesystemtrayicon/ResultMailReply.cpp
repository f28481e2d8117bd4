/*
 * Sends the result-mail request using the logged-in session's user id and session key. It then
 * turns the service's answer, or a request that never left, into an info or error box under the
 * caller's title.
 */
#include "ResultMailReply.h"

#include "MessageBoxExCus.h"
#include "ResultMailRequest.h"
#include "Session.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

void ResultMailReply::send(QObject* sender, const QStringList& orderNos, const QString& email, const QString& title,
                           std::function<void(QNetworkReply*)> onReply)
{
    Session* session = Session::instance();
    ResultMailRequest request;
    request.userId = session->getUserId();
    request.orderNos = orderNos;
    request.email = email;
    request.sessionKey = session->getSessionKey();
    // ResultMailRequest::send returns nullptr only when the API address is refused, so no reply
    // will ever arrive; the error box has to show now.
    if (!request.send(sender, std::move(onReply)))
        tellFailure(title);
}

void ResultMailReply::tellUser(QNetworkReply* reply, const QString& title)
{
    const bool sent = ResultMailRequest::succeeded(reply);
    // Each request has a manager of its own; both go once the answer is in.
    reply->deleteLater();
    if (QNetworkAccessManager* manager = reply->manager())
        manager->deleteLater();
    if (sent)
        MessageBoxExCus::showInfo(title, QStringLiteral("发送邮箱设置成功"));
    else
        tellFailure(title);
}

void ResultMailReply::tellFailure(const QString& title)
{
    MessageBoxExCus::showError(title, QStringLiteral("发送邮箱设置失败"));
}
