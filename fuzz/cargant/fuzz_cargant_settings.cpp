// The settings file beside the program: whatever it holds, the pause between attempts is a pause, and
// a pause it does not take as written is reported.

#include "config/Config.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = [] {
        char dir[] = "/tmp/fuzz-settings.XXXXXX";
        return std::string(::mkdtemp(dir) ? dir : "/tmp") + "/cargant.json";
    }();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
    std::string warning;
    const config::Settings s = config::LoadSettings(path, &warning);
    if (s.retryPauseMs < 0)
        std::abort();
    const nlohmann::json doc = nlohmann::json::parse(data, data + size, nullptr, false);
    if (doc.is_object() && doc.contains("RetryPauseMs") && doc["RetryPauseMs"] != s.retryPauseMs && warning.empty())
        std::abort();
    return 0;
}
