/*
 * Builds the result-mail form from the request's fields and posts it through a new network access
 * manager to the API endpoint. It then judges the finished reply in two stages: network errors
 * first, then the HTTP status together with the body text.
 */
#include "ResultMailRequest.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

const char* const ResultMailRequest::kPath = "/api/client/v1/sendResultToEmail.v2";

QByteArray ResultMailRequest::formBody() const
{
    // All orders travel as one comma-joined taskMapping value. For example, {"A1","B2"} becomes
    // taskMapping=A1%2CB2, because formEncode percent-encodes the comma.
    return ServiceUrl::formEncode({
        {QStringLiteral("userId"), QString::number(userId)},
        {QStringLiteral("taskMapping"), orderNos.join(QLatin1Char(','))},
        {QStringLiteral("email"), email},
        {QStringLiteral("sessionKey"), sessionKey},
    });
}

QNetworkReply* ResultMailRequest::send(QObject* sender, std::function<void(QNetworkReply*)> onReply,
                                       const ServiceUrl& service) const
{
    const QUrl url = service.apiEndpoint(QString::fromLatin1(kPath));
    if (!url.isValid()) {
        qWarning() << "sendResultToEmail: the service's API address is not http or https";
        return nullptr;
    }
    // Each request gets its own manager, parented to sender. Nothing here deletes it;
    // ResultMailReply::tellUser releases it once the answer is in.
    auto* manager = new QNetworkAccessManager(sender);
    // The connection's context is sender, so the callback no longer runs once sender is destroyed.
    if (onReply)
        QObject::connect(manager, &QNetworkAccessManager::finished, sender, onReply);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    return manager->post(request, formBody());
}

bool ResultMailRequest::logReply(QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        qDebug().noquote() << "status code=" + QString::number(status.toInt());
    const QVariant reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute);
    if (reason.isValid())
        qDebug().noquote() << "reason=" + reason.toString();
    if (reply->error() != QNetworkReply::NoError) {
        qDebug().noquote() << "Failed: " + reply->errorString();
        return false;
    }
    return true;
}

bool ResultMailRequest::succeeded(QNetworkReply* reply)
{
    if (!logReply(reply))
        return false;
    const QByteArray body = reply->readAll();
    qDebug().noquote() << "reply->readAll(): " + QString::fromUtf8(body);
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200 && body.contains("success");
}
