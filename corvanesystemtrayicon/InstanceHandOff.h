#pragma once
// A second copy of the program started by the same user asks the running copy, through its
// plug-in server, to bring its window up, and then ends without starting anything itself.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class InstanceHandOff final
{
public:
    static constexpr int kConnectTimeoutMs = 1000;
    static constexpr int kWriteTimeoutMs = 30000;

    // The restore command as one frame: "0000000012{"cmd": 100}".
    static QByteArray restoreFrame();

    // Reads the running copy's port from RPC_PARAM and sends it the restore command; false
    // when no usable port is published or the connection fails. No reply is awaited.
    // heldLock is the lock the running copy holds: a copy that cannot hand off says so, naming
    // it, in the log (standard error before logging is set up), since it ends without a window.
    static bool restoreWindow(const QString& heldLock);
    static bool restoreWindow(quint16 port, const QString& heldLock);
};
