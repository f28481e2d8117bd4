#pragma once
// What libcurl's own store holds of an answer's fields, for tests to hold the HTTP client's reading to.
#include <algorithm>
#include <cctype>
#include <curl/curl.h>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

// The fields libcurl stored for the final answer of a plain transfer of url (HTTP/1.1, HEAD when asked,
// redirects followed when asked), every one walked with libcurl's own look-up (whose cost is the square
// of their number), names in lower case and values without the blanks and line ends around them; none
// when the transfer failed.
inline std::optional<std::multimap<std::string, std::string>> StoredFields(const std::string &url, bool head,
                                                                           bool followRedirects = false)
{
    CURL *curl = curl_easy_init();
    if (!curl)
        return std::nullopt;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_NOBODY, head ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                     static_cast<curl_write_callback>([](char *, size_t size, size_t n, void *) { return size * n; }));
    std::optional<std::multimap<std::string, std::string>> fields;
    if (curl_easy_perform(curl) == CURLE_OK) {
        fields.emplace();
        for (curl_header *h = curl_easy_nextheader(curl, CURLH_HEADER, -1, nullptr); h;
             h = curl_easy_nextheader(curl, CURLH_HEADER, -1, h)) {
            std::string name = h->name;
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            const std::string value = h->value;
            const size_t first = value.find_first_not_of(" \t\r\n");
            const size_t last = value.find_last_not_of(" \t\r\n");
            fields->emplace(std::move(name),
                            first == std::string::npos ? std::string() : value.substr(first, last - first + 1));
        }
    }
    curl_easy_cleanup(curl);
    return fields;
}

} // namespace testsupport
