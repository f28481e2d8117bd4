#include "tovalinkframe.h"

#include <QJsonDocument>

QByteArray TovalinkFrame::encode(const QByteArray &payload)
{
    return QByteArray::number(payload.size()).rightJustified(kHeaderSize, '0') + payload;
}

QByteArray TovalinkFrame::encode(const QJsonObject &object)
{
    return encode(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

TovalinkFrame::Status TovalinkFrame::next(const QByteArray &buffer, int &offset, QByteArray &payload,
                                          qint64 *length)
{
    if (buffer.size() - offset < kHeaderSize)
        return Status::Incomplete;
    bool ok = false;
    // Blanks around the digits and a sign are accepted, as the first readers did.
    qint64 size = QByteArray::fromRawData(buffer.constData() + offset, kHeaderSize).trimmed().toLongLong(&ok, 10);
    if (!ok)
        size = 0;
    if (length)
        *length = size;
    if (size < 0 || size > kMaxPayload)
        return Status::Refused;
    if (buffer.size() - offset - kHeaderSize < size)
        return Status::Incomplete;
    payload = buffer.mid(offset + kHeaderSize, int(size));
    offset += kHeaderSize + int(size);
    return Status::Complete;
}
