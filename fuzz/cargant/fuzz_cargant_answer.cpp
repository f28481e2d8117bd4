// Any bytes as a server's answer, read by the transfer from a loopback socket the way every download
// and store request reads one: the first byte picks the request (GET or HEAD, the body to a sink or
// to memory), the rest is the answer. Header blocks, interim answers, trailers and bodies of any
// shape end in an answer or an error, never in a hang; an answer has a final header block that ended;
// its fields are the ones libcurl had stored for it when that block ended, each value without the
// blanks and line ends around it; and the download check judges whatever header block came.

#include "RawAnswerServer.h"
#include "StoredFields.h"
#include "service/DownloadTarget.h"
#include "utils/HttpClient.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

testsupport::RawAnswerServer &server()
{
    static testsupport::RawAnswerServer s;
    return s;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    http::GlobalInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    server().answer(std::string(reinterpret_cast<const char *>(data) + 1, size - 1));
    http::Request request;
    request.method = data[0] & 1 ? "HEAD" : "GET";
    request.url = server().url();
    request.stallSeconds = 5; // the server always ends its side: a wait this long is a hang
    std::string sunk;
    if (data[0] & 2)
        request.onBody = [&](const char *bytes, size_t n) {
            sunk.append(bytes, n);
            return true;
        };
    http::Response answer;
    const Error err = http::Perform(request, answer);
    if (answer.stalled)
        std::abort();
    for (const auto &field : answer.headers) {
        const std::string &value = field.second;
        if (!value.empty() && (blank(value.front()) || blank(value.back())))
            std::abort();
    }
    if (!err && !answer.headersDone)
        std::abort();
    if (!err) {
        // The fields are the ones libcurl stored for the final answer, as its block ended: a folded
        // line in a trailer is joined to the last of them later.
        const auto stored = testsupport::StoredFields(request.url, request.method == "HEAD");
        if (stored && *stored != answer.headers)
            std::abort();
        download::Asked whole;
        whole.lengthRequired = false;
        (void)download::CheckAnswer(answer, whole, static_cast<int64_t>(sunk.size() + answer.body.size()));
        download::Asked part {0, 3, 10, "\"tag\"", true, {"x-oss-hash-crc64ecma", std::nullopt}};
        (void)download::CheckAnswer(answer, part, static_cast<int64_t>(sunk.size() + answer.body.size()));
    }
    return 0;
}
