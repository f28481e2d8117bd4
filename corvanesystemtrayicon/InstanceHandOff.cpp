#include "InstanceHandOff.h"

#include "rpcparam.h"
#include "tovalinkframe.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <glog/logging.h>

namespace {

// Logged at error severity: before logging is set up glog writes it to standard error, and
// afterwards it echoes every line there.
void sayCannotHandOff(const QString& heldLock, const QString& reason)
{
    const QString lock = heldLock.isEmpty() ? QStringLiteral("of this user") : QStringLiteral("at ") + heldLock;
    LOG(ERROR) << QStringLiteral("Another copy of Corvane already runs for this user (it holds the single-instance "
                                 "lock %1) but %2, so this copy ends without opening a window.")
                      .arg(lock, reason)
                      .toStdString();
}

} // namespace

QByteArray InstanceHandOff::restoreFrame()
{
    return TovalinkFrame::encode(QByteArrayLiteral("{\"cmd\": 100}"));
}

bool InstanceHandOff::restoreWindow(const QString& heldLock)
{
    // A published number outside 1 to 65535 decodes to 0 rather than wrapping onto
    // somebody else's port.
    const quint16 port = RpcParam::readPort();
    LOG(INFO) << "rpc port is: " << port;
    return restoreWindow(port, heldLock);
}

bool InstanceHandOff::restoreWindow(quint16 port, const QString& heldLock)
{
    if (port == 0) {
        sayCannotHandOff(heldLock, QStringLiteral("has published no port to hand the start over to"));
        return false;
    }
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port, QIODevice::ReadWrite);
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        LOG(INFO) << "restoreWindow" << " waitForConnected error: " << socket.errorString().toStdString();
        sayCannotHandOff(heldLock, QStringLiteral("does not answer on its published port %1 (%2)")
                                       .arg(port)
                                       .arg(socket.errorString()));
        return false;
    }
    socket.write(restoreFrame());
    socket.waitForBytesWritten(kWriteTimeoutMs);
    return true;
}
