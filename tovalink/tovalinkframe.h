#pragma once
// The frame spoken on the plug-in server's port, in both directions: ten ASCII decimal digits
// giving the payload's length, zero-padded, then the payload (one UTF-8 JSON object).

#include "tovalink_global.h"

#include <QByteArray>
#include <QJsonObject>

class TOVALINK_EXPORT TovalinkFrame final
{
public:
    static constexpr int kHeaderSize = 10;
    // Scenes travel as paths and settings, never as data: anything near this size is garbage
    // or hostile, and buffering it would grow without bound.
    static constexpr qint64 kMaxPayload = 64 * 1024 * 1024;

    enum class Status {
        Incomplete, // wait for more bytes
        Complete,   // `payload` holds the next frame's payload
        Refused     // the header gives a negative length or one above kMaxPayload
    };

    static QByteArray encode(const QByteArray &payload);
    // Compact JSON; Qt keeps an object's keys in ascending order.
    static QByteArray encode(const QJsonObject &object);

    // Reads the frame that starts at `offset` in `buffer`; on Complete, moves `offset` past it.
    // A header that is not a number reads as length 0, so every frame consumes its header.
    // `length` receives the header's value whenever the header is complete.
    static Status next(const QByteArray &buffer, int &offset, QByteArray &payload,
                       qint64 *length = nullptr);
};
