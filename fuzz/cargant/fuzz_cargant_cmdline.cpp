// The command record as the command line carries it: a base64 text, then after the first line feed the
// key. Whatever it holds, the record decodes or is refused; one that decodes, written again by a
// caller with a key of digits the caller may use, decodes to the same record.

#include "cmd/CmdParse.h"

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

namespace {
nlohmann::json fields(const executeConfig &r)
{
    return {{"Mode", r.Mode}, {"Platform", r.Platform}, {"Ak", r.Ak}, {"Sk", r.Sk}, {"Bucket", r.Bucket},
            {"Endpoint", r.Endpoint}, {"Region", r.Region}, {"LocalFile", r.LocalFile}, {"ObjectName", r.ObjectName},
            {"RecordFile", r.RecordFile}, {"Url", r.Url}, {"SavePath", r.SavePath}};
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t split = input.find('\n');
    const std::string cipher = input.substr(0, split);
    const std::string key = split == std::string::npos ? "1" : input.substr(split + 1);
    executeConfig record;
    if (record.parse({"Cargant", cipher, key}))
        return 0;
    const nlohmann::json decoded = fields(record);
    // Texts that are no UTF-8 cannot be written as JSON again.
    std::string text;
    try {
        text = decoded.dump();
    } catch (const nlohmann::json::exception &) {
        return 0;
    }
    const std::string callerKey = key.find_first_not_of("012345678") == std::string::npos && !key.empty() ? key : "3172580";
    executeConfig again;
    if (again.parse({"Cargant", EncodeCommandRecord(text, callerKey), callerKey}) || fields(again) != decoded)
        std::abort();
    return 0;
}
