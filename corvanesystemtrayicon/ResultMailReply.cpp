#include "ResultMailReply.h"

#include "MessageBoxExCus.h"
#include "ResultMailRequest.h"
#include "Session.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>

bool ResultMailReply::succeeded(int httpStatus, const QByteArray& body)
{
    return httpStatus == 200 && body.contains("success");
}

void ResultMailReply::send(QObject* sender, const QStringList& orderNos, const QString& email, const QString& title,
                           std::function<void(QNetworkReply*)> onReply)
{
    Session* session = Session::instance();
    ResultMailRequest request;
    request.userId = session->getUserId();
    request.orderNos = orderNos;
    request.email = email;
    request.sessionKey = session->getSessionKey();
    if (!request.send(sender, std::move(onReply)))
        tellFailure(title);
}

void ResultMailReply::tellUser(QNetworkReply* reply, const QString& title)
{
    const bool delivered = ResultMailRequest::logReply(reply);
    const QByteArray body = reply->readAll();
    if (delivered)
        qDebug().noquote() << "reply->readAll():" << QString::fromUtf8(body);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Each request has a manager of its own; both go once the answer is in.
    reply->deleteLater();
    if (QNetworkAccessManager* manager = reply->manager())
        manager->deleteLater();
    if (delivered && succeeded(status, body))
        MessageBoxExCus::showInfo(title, QStringLiteral("发送邮箱设置成功"));
    else
        tellFailure(title);
}

void ResultMailReply::tellFailure(const QString& title)
{
    MessageBoxExCus::showError(title, QStringLiteral("发送邮箱设置失败"));
}
