// The record file of a batch: decoded or refused with a reason, never half of each.

#include "logic/RecordParser.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    RecordParser record;
    std::string reason;
    const bool decoded = record.decode(std::string(reinterpret_cast<const char *>(data), size), reason);
    if (decoded != reason.empty())
        std::abort();
    return 0;
}
