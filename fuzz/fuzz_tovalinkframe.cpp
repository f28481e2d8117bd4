// The plug-in frame reader over any bytes: it never changes the buffer it reads, never reads
// past it, and every frame it hands out consumes its header and exactly the length it announced.

#include "tovalinkframe.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size heap copy, so that reading past its end is caught.
    const QByteArray buffer(reinterpret_cast<const char *>(data), int(size));
    const QByteArray before(buffer.constData(), buffer.size());
    int offset = 0;
    for (;;) {
        QByteArray payload;
        qint64 length = -1;
        const int at = offset;
        const TovalinkFrame::Status status = TovalinkFrame::next(buffer, offset, payload, &length);
        if (status != TovalinkFrame::Status::Complete) {
            if (offset != at)
                std::abort();
            if (status == TovalinkFrame::Status::Refused && length >= 0 && length <= TovalinkFrame::kMaxPayload)
                std::abort();
            break;
        }
        if (length < 0 || payload.size() != length || offset != at + TovalinkFrame::kHeaderSize + length)
            std::abort();
        if (std::memcmp(payload.constData(), buffer.constData() + at + TovalinkFrame::kHeaderSize, size_t(length)) != 0)
            std::abort();
    }
    if (buffer != before)
        std::abort();
    return 0;
}
