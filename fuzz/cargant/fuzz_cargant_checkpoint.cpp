// Any bytes as the checkpoint of an object's download, found beside a temporary file that holds the
// object or one with a part changed, as a killed run or another program may leave them: the first
// byte picks what the temporary file holds and which checksums the store states, the rest is the
// checkpoint. Where the store states the object's checksum on its HEAD, a download that succeeds has
// put exactly the object at the target's name, whatever the checkpoint says.

#include "service/DownloadTarget.h"
#include "utils/Crc64.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

constexpr int64_t kPartSize = 4;
const std::string kObject = "0123456789"; // three parts
const std::string kTag = "\"tag\"";

void write(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush())
        std::abort();
}

std::string read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const std::string target = [] {
        char dir[] = "/tmp/fuzz-checkpoint.XXXXXX";
        return std::string(::mkdtemp(dir) ? dir : "/tmp") + "/object.bin";
    }();
    const uint8_t flags = data[0];
    const bool headStates = flags & 1, partsState = flags & 2, changed = flags & 4;
    std::string onDisk = kObject;
    if (changed)
        onDisk[(flags >> 3) % kObject.size()] ^= 0x20;
    ::unlink(target.c_str());
    write(target + download::kTempSuffix, onDisk);
    write(target + ".cp", std::string(reinterpret_cast<const char *>(data) + 1, size - 1));

    const uint64_t crc = crc64::Update(0, kObject.data(), kObject.size());
    download::Plan plan;
    plan.bucket = "bucket";
    plan.key = "key";
    plan.size = static_cast<int64_t>(kObject.size());
    plan.etag = kTag;
    plan.partSize = kPartSize;
    plan.checkpoint = target + ".cp";
    plan.crc = {"x-oss-hash-crc64ecma", headStates ? std::optional<uint64_t>(crc) : std::nullopt};
    // The store answers every range honestly.
    const download::RangeFetch fetch = [&](int64_t first, int64_t last,
                                           const std::function<bool(const char *, size_t)> &sink, http::Response &r) {
        r.status = 206;
        r.headersDone = true;
        r.headers.emplace("content-length", std::to_string(last - first + 1));
        r.headers.emplace("content-range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                               std::to_string(kObject.size()));
        r.headers.emplace("etag", kTag);
        if (partsState)
            r.headers.emplace("x-oss-hash-crc64ecma", std::to_string(crc));
        sink(kObject.data() + first, static_cast<size_t>(last - first + 1));
        return Error();
    };
    download::PartsDownload parts(target);
    const Error err = parts.Attempt(plan, fetch);
    if (!err && headStates && read(target) != kObject)
        std::abort();
    if (!err && !changed && read(target) != kObject)
        std::abort();
    parts.GiveUp();
    return 0;
}
