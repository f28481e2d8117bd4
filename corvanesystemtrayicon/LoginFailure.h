#pragma once

#include <QString>

// What the failure page of the login window says for a failed login: a title and a rich-text list
// of likely causes, chosen by the session's result code.
struct LoginFailure final
{
    QString title;
    QString message;

    // The texts the failure page starts with, for a failure of unknown kind.
    static LoginFailure generic();
    // The texts for a failed login with the session's code and message; the message is plain text.
    static LoginFailure forCode(int code, const QString& serviceMessage);
};
