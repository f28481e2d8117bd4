#pragma once
// RPC_PARAM publishes the plug-in server's port to the 3ds Max plug-in and to a second copy of
// the desktop program: base64 of "RPC[<port>]RPC" in the user's settings, empty while no server runs.

#include "tovalink_global.h"

#include <QByteArray>
#include <QString>

class TOVALINK_EXPORT RpcParam final
{
public:
    // The desktop program's default settings object; named in full, since a second copy reads
    // it before any application object exists.
    static QString organisation() { return QStringLiteral("Brisol"); }
    static QString application() { return QStringLiteral("Corvane"); }
    static QString group() { return QStringLiteral("Corvane"); }
    static QString key() { return QStringLiteral("RPC_PARAM"); }

    static QByteArray encode(quint16 port);
    // The first run of decimal digits in the decoded text; 0 when there is none or it is no port.
    static quint16 decodePort(const QByteArray &value);

    static bool publish(quint16 port);
    static bool clear();
    static QByteArray read();
    static quint16 readPort() { return decodePort(read()); }

private:
    static bool write(const QByteArray &value);
};
