#include "InstanceHandOff.h"

#include "rpcparam.h"
#include "tovalinkframe.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <glog/logging.h>

QByteArray InstanceHandOff::restoreFrame()
{
    return TovalinkFrame::encode(QByteArrayLiteral("{\"cmd\": 100}"));
}

bool InstanceHandOff::restoreWindow()
{
    // A published number outside 1 to 65535 decodes to 0 rather than wrapping onto
    // somebody else's port.
    const quint16 port = RpcParam::readPort();
    LOG(INFO) << "rpc port is: " << port;
    return restoreWindow(port);
}

bool InstanceHandOff::restoreWindow(quint16 port)
{
    if (port == 0)
        return false;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port, QIODevice::ReadWrite);
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        LOG(INFO) << "restoreWindow" << " waitForConnected error: " << socket.errorString().toStdString();
        return false;
    }
    socket.write(restoreFrame());
    socket.waitForBytesWritten(kWriteTimeoutMs);
    return true;
}
