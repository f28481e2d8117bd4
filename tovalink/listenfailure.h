#pragma once
// How a server of this library tells its owner that it could not listen: the socket layer's code
// and text for what the system said.

#include <QAbstractSocket>
#include <QString>

struct ListenFailure
{
    QAbstractSocket::SocketError code = QAbstractSocket::UnknownSocketError;
    QString text;

    static ListenFailure of(int errorNumber);
};
