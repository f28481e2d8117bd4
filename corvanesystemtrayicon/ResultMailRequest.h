#pragma once
// Asks the service to mail the user the results of some orders. The finished and rendering
// pages and their rows all send this one request and handle the reply each in their own way.

#include "ServiceUrl.h"

#include <QStringList>

#include <functional>

class QNetworkReply;
class QObject;

class ResultMailRequest final
{
public:
    static const char* const kPath;

    qint64 userId = 0;
    QStringList orderNos;
    QString email;       // as typed
    QString sessionKey;

    // userId, taskMapping, email, sessionKey in this order, each value percent-encoded.
    QByteArray formBody() const;

    // Posts the form; the network access manager is a child of sender, so it and its reply go with
    // it. onReply runs once with the finished reply. Returns the reply, or nullptr when the
    // service's API address is refused (not http or https).
    QNetworkReply* send(QObject* sender, std::function<void(QNetworkReply*)> onReply,
                        const ServiceUrl& service = ServiceUrl()) const;

    // The debug-log lines about a finished reply; true when it carried no network error.
    static bool logReply(QNetworkReply* reply);
    // Logs the reply and its body; true only for HTTP 200 with "success" in the body, since the
    // service answers failures with other statuses and texts.
    static bool succeeded(QNetworkReply* reply);
};
