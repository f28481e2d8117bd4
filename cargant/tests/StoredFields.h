#pragma once
// What libcurl's own store holds of an answer's fields, for tests to hold the HTTP client's reading to.
#include <algorithm>
#include <cctype>
#include <curl/curl.h>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

// What libcurl's store holds of the latest request's answer, names in lower case and values without the
// blanks and line ends around them. Each field is walked with libcurl's own look-up, whose cost is the
// square of their number.
inline std::multimap<std::string, std::string> storeOf(CURL *curl)
{
    std::multimap<std::string, std::string> fields;
    for (curl_header *h = curl_easy_nextheader(curl, CURLH_HEADER, -1, nullptr); h;
         h = curl_easy_nextheader(curl, CURLH_HEADER, -1, h)) {
        std::string name = h->name;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::string value = h->value;
        const size_t first = value.find_first_not_of(" \t\r\n");
        const size_t last = value.find_last_not_of(" \t\r\n");
        fields.emplace(std::move(name), first == std::string::npos ? std::string() : value.substr(first, last - first + 1));
    }
    return fields;
}

struct BlockEnds {
    CURL *curl;
    std::optional<std::multimap<std::string, std::string>> last; // the store when the last block ended
};

// libcurl ends a header block at any line that opens with CR or LF; the end of a trailer never reaches
// this callback. What libcurl adds to its store after the block (a folded trailer line, joined to the
// block's last field) is none of the block.
inline size_t atBlockEnd(char *line, size_t size, size_t n, void *userdata)
{
    auto *ends = static_cast<BlockEnds *>(userdata);
    if (size * n > 0 && (line[0] == '\r' || line[0] == '\n'))
        ends->last = storeOf(ends->curl);
    return size * n;
}

// The fields libcurl stored for the final answer of a plain transfer of url (HTTP/1.1, HEAD when asked,
// redirects followed when asked), as they stood when the last header block ended (the final answer's,
// where that one ended); none when the transfer failed or no block ended.
inline std::optional<std::multimap<std::string, std::string>> StoredFields(const std::string &url, bool head,
                                                                           bool followRedirects = false)
{
    CURL *curl = curl_easy_init();
    if (!curl)
        return std::nullopt;
    BlockEnds ends {curl, std::nullopt};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_NOBODY, head ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                     static_cast<curl_write_callback>([](char *, size_t size, size_t n, void *) { return size * n; }));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, atBlockEnd);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ends);
    const bool ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_cleanup(curl);
    return ok ? ends.last : std::nullopt;
}

} // namespace testsupport
