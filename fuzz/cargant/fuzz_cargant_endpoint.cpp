// Endpoints and bucket names: an endpoint taken keeps a web scheme and a host that changes no meaning
// of the address built on it.

#include "service/AwsS3.h"
#include "service/StoreProtocol.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const auto [endpoint, err] = store::ParseEndpoint(text);
    if (!err && ((endpoint.scheme != "http" && endpoint.scheme != "https") || !store::ValidHost(endpoint.host) ||
                 endpoint.host.find_first_of("/?#@ \r\n") != std::string::npos))
        std::abort();
    const auto [url, urlErr] = AwsS3::BaseUrl(text, "us-east-1");
    if (!urlErr && url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        std::abort();
    (void)store::IsAddressHost(text);
    if (store::ValidBucketName(text) && (text.size() < 3 || text.size() > 63))
        std::abort();
    return 0;
}
