// The XML documents of the stores' answers: an initiate answer's upload id, a completion's outcome and
// a refusal's reason, read from any body under any status.

#include "service/StoreProtocol.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    http::Response answer;
    answer.status = data[0] & 1 ? 200 : 400 + data[0] / 2;
    answer.body.assign(reinterpret_cast<const char *>(data) + 1, size - 1);
    const auto [uploadId, idErr] = store::UploadIdOf(answer);
    if (!idErr && uploadId.empty())
        std::abort();
    (void)store::CompletionOutcome(answer);
    if (store::DescribeFailure(answer).empty())
        std::abort();
    return 0;
}
