// HTTP dates as a store's Last-Modified carries them: one that parses names a time that formats back
// to a date naming the same time.

#include "utils/TimeText.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    int64_t seconds = 0;
    if (!timetext::ParseHttpDate(text, seconds))
        return 0;
    // Four-digit years only: the formatted date pads no year below 1000.
    if (text[12] == '0')
        return 0;
    int64_t again = 0;
    if (!timetext::ParseHttpDate(timetext::HttpDate(static_cast<std::time_t>(seconds)), again) || again != seconds)
        std::abort();
    return 0;
}
