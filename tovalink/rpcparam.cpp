/*
 * Keeps the plug-in server's port in the user's native settings as base64 of "RPC[port]RPC".
 * publish() stores it, clear() stores an empty value, and read() returns the stored bytes for
 * decodePort().
 */
#include "rpcparam.h"

#include <QRegularExpression>
#include <QSettings>

QByteArray RpcParam::encode(quint16 port)
{
    return QStringLiteral("RPC[%1]RPC").arg(port).toUtf8().toBase64();
}

quint16 RpcParam::decodePort(const QByteArray &value)
{
    // Takes the first run of digits in the decoded text: encode(8080) decodes to "RPC[8080]RPC",
    // which gives 8080. An empty value, one without digits, or a number above 65535 gives 0.
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    const QRegularExpressionMatch m = digits.match(QString::fromUtf8(QByteArray::fromBase64(value)));
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const uint port = m.captured().toUInt(&ok, 10);
    return ok && port <= 0xffff ? quint16(port) : 0;
}

bool RpcParam::publish(quint16 port)
{
    return write(encode(port));
}

bool RpcParam::clear()
{
    return write(QByteArray());
}

QByteArray RpcParam::read()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, organisation(), application());
    settings.beginGroup(group());
    return settings.value(key()).toByteArray();
}

bool RpcParam::write(const QByteArray &value)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, organisation(), application());
    settings.beginGroup(group());
    settings.setValue(key(), QString::fromLatin1(value));
    settings.endGroup();
    // Sync happens before status() is checked, so a failed write is reported instead of being
    // hidden by deferred saving.
    settings.sync();
    return settings.status() == QSettings::NoError;
}
