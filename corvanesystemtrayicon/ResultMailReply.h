#pragma once

#include <QString>

class QNetworkReply;

// What the user is told once the service answered a result-by-e-mail request. The service
// answers 200 with "success" in the body when it took the request; anything else failed.
class ResultMailReply final
{
public:
    static bool succeeded(int httpStatus, const QByteArray& body);

    // Logs the reply, then shows "发送邮箱设置成功" or the error box "发送邮箱设置失败" under
    // title. Reads the body and releases the reply and its manager.
    static void tellUser(QNetworkReply* reply, const QString& title);
    // For a request that could not be sent at all.
    static void tellFailure(const QString& title);
};
