/*
 * Builds the two member-page addresses through ServiceUrl and opens them with ServiceUrl::open.
 * The user id and jump token are read from the Session singleton again on every call.
 */
#include "MemberPage.h"

#include "ServiceUrl.h"
#include "Session.h"

QString MemberPage::userId()
{
    return QString::number(Session::instance()->getUserId());
}

QString MemberPage::jumpToken()
{
    return QString::fromStdString(Session::instance()->getJumpToken());
}

QUrl MemberPage::toPage(const QString& page)
{
    return ServiceUrl().sitePage(QStringLiteral("/member/passport/toPage"),
                                 {{QStringLiteral("uid"), userId()},
                                  {QStringLiteral("sessionToken"), jumpToken()},
                                  {QStringLiteral("page"), page}});
}

QUrl MemberPage::auth(const QString& redirect)
{
    return ServiceUrl().sitePage(QStringLiteral("/member/passport/auth"),
                                 {{QStringLiteral("token"), jumpToken()},
                                  {QStringLiteral("uid"), userId()},
                                  {QStringLiteral("redirect"), redirect}});
}

// The URL is built fresh here, so a token that changed since the last call is picked up.
bool MemberPage::openToPage(const QString& page)
{
    return ServiceUrl::open(toPage(page));
}

bool MemberPage::openAuth(const QString& redirect)
{
    return ServiceUrl::open(auth(redirect));
}
