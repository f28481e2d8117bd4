#pragma once
// The member pages of the service's web site, signed in with the user's id and jump token from
// the account session. Both shapes percent-encode every value, so no token can add a field.

#include <QString>
#include <QUrl>

class MemberPage final
{
public:
    // The logged-in user's id in decimal, and the jump token read as UTF-8.
    static QString userId();
    static QString jumpToken();

    // "/member/passport/toPage?uid=<id>&sessionToken=<token>&page=<page>"
    static QUrl toPage(const QString& page);
    // "/member/passport/auth?token=<token>&uid=<id>&redirect=<redirect>"
    static QUrl auth(const QString& redirect);

    // Open in the default browser; false when the site address is refused or nothing opened.
    static bool openToPage(const QString& page);
    static bool openAuth(const QString& redirect);
};
