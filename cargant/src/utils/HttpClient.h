#pragma once
// HTTP/1.1 requests through libcurl, one reused connection cache per thread; TLS is always verified.
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "utils/Error.h"

namespace http {

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    const char *body = nullptr;
    size_t bodySize = 0;
    long timeoutSeconds = 0; // 0: no overall limit (a stalled peer is still cut off, see below)
    long stallSeconds = 60;  // given up on when no byte moved either way this long (the last one counts)
    bool followRedirects = false; // only to http and https, as the first request
    // When set, the body of a 2xx answer goes here piece by piece instead of into Response::body;
    // returning false ends the transfer with an error.
    std::function<bool(const char *data, size_t size)> onBody;
};

struct Response {
    long status = 0;
    // The final answer's fields as libcurl read them (a folded line joined to its field), names in lower
    // case; a repeated field keeps every value, in order. Interim answers, redirects followed and fields
    // after the body (a chunked answer's trailer) are not among them: they never describe it.
    std::multimap<std::string, std::string> headers;
    std::string body;
    bool stalled = false; // the transfer ended because the peer went silent (or the overall limit passed)
    bool sinkFailed = false; // onBody refused a piece
    bool headersDone = false; // the final answer's header block arrived whole (what follows is a trailer)
};

void GlobalInit();
// A CA bundle instead of the system's store (empty: the system's store).
void SetCaBundle(const std::string &path);
// Sends one request; an error when no complete HTTP answer arrived, and when the final answer's header
// block never ended.
Error Perform(const Request &request, Response &response);

} // namespace http
