#pragma once
// HTTP requests through libcurl, one reused connection cache per thread; TLS is always verified.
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
};

struct Response {
    long status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

void GlobalInit();
// A CA bundle instead of the system's store (empty: the system's store).
void SetCaBundle(const std::string &path);
// Sends one request; an error only when no HTTP answer arrived.
Error Perform(const Request &request, Response &response);

} // namespace http
