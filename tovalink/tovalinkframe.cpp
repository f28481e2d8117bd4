#include "tovalinkframe.h"

#include <QJsonDocument>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Blanks around the digits and a sign are accepted, as the first readers did. The header is
// read where it lies: the buffer is the connection's and a later read must find it unchanged.
// Any other byte, a NUL among them, makes the header no number.
bool readLength(const char *header, qint64 &length)
{
    const char *at = header;
    const char *const end = header + TovalinkFrame::kHeaderSize;
    while (at < end && isBlank(*at))
        ++at;
    bool negative = false;
    if (at < end && (*at == '+' || *at == '-'))
        negative = *at++ == '-';
    const char *const digits = at;
    qint64 value = 0;
    for (; at < end && *at >= '0' && *at <= '9'; ++at)
        value = value * 10 + (*at - '0');
    if (at == digits)
        return false;
    while (at < end && isBlank(*at))
        ++at;
    if (at != end)
        return false;
    length = negative ? -value : value;
    return true;
}

} // namespace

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
    qint64 size = 0;
    if (!readLength(buffer.constData() + offset, size))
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
