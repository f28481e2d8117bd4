/*
 * Builds the title and rich-text list of causes that the login window's failure page shows,
 * choosing the text from the session's result code. Both network codes share one text. A service
 * message is escaped and becomes the only point of the list, under the account title.
 */
#include "LoginFailure.h"

#include "ErrorCode.h"
#include "SiteLink.h"

#include <QStringList>

namespace {

// One 10 pt paragraph per item.
QString pointList(const QStringList& items)
{
    // Each item becomes its own zero-margin paragraph. For example, two items give two paragraphs
    // back to back.
    QStringList paragraphs;
    for (const QString& item : items)
        paragraphs << QStringLiteral("<p style=\"margin:0;\"><span style=\"font-size:10pt;\">%1</span></p>").arg(item);
    // The paragraphs are joined with an empty separator, so they sit directly inside one html
    // body.
    return QStringLiteral("<html><head/><body>%1</body></html>").arg(paragraphs.join(QString()));
}

LoginFailure network()
{
    return {QStringLiteral("   网络错误，原因可能是"),
            pointList({QStringLiteral("1.您本地网络未连接；"), QStringLiteral("2.您启用了翻墙工具；"),
                       QStringLiteral("3.DNS解析错误；"), QStringLiteral("4.服务器内部异常；")})};
}

LoginFailure account()
{
    return {QStringLiteral("   账号异常，原因可能是："),
            pointList({QStringLiteral("1.您的账号存在违规行为；"), QStringLiteral("2.您的账号存在被盗风险, 临时冻结；"),
                       QStringLiteral("3.请联系客服协助解决；"), QStringLiteral("4.服务器内部异常；")})};
}

} // namespace

LoginFailure LoginFailure::generic()
{
    // Unlike pointList's 10pt items, these points are 14px. The third point also carries a link to
    // the site's password recovery page.
    const QString paragraph = QStringLiteral("<p style=\"margin:0;\"><span style=\"font-size:14px;\">%1</span></p>");
    const QString findPassword = SiteLink::html(QStringLiteral("/member/passport/findpwd"), QStringLiteral("找回密码"),
                                                QStringLiteral("font-size:14px;text-decoration:underline;color:#0000ff;"));
    return {QStringLiteral("   登录失败，可能有以下原因："),
            QStringLiteral("<html><head/><body>%1%2%3%4</body></html>")
                .arg(paragraph.arg(QStringLiteral("1.账号未注册或输入错误；")),
                     paragraph.arg(QStringLiteral("2.企业子账号应输入企业分配的账号和密码；")),
                     paragraph.arg(QStringLiteral("3.个人用户") + findPassword),
                     paragraph.arg(QStringLiteral("4.企业用户请联系企业管理员重置密码")))};
}

LoginFailure LoginFailure::forCode(int code, const QString& serviceMessage)
{
    switch (code) {
    case protocol::NetworkUnreachable:
    case protocol::NetworkTimeout:
        return network();
    case protocol::AccountRefused:
        return account();
    case protocol::ServiceMessage:
        // An empty service message falls back to the plain account text, so the list never shows a
        // bare "1.".
        if (serviceMessage.isEmpty())
            return account();
        // The service's words are text, never markup of ours.
        return {account().title, pointList({QStringLiteral("1.") + serviceMessage.toHtmlEscaped()})};
    default:
        // Any code not listed above gets the generic text, including Success.
        return generic();
    }
}
