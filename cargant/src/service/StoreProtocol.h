#pragma once
// What the three storage protocols share: endpoints, bucket names and their XML documents.
#include <string>
#include <utility>
#include <vector>

#include "utils/Error.h"
#include "utils/HttpClient.h"

namespace store {

struct Endpoint {
    std::string scheme; // "http" or "https"
    std::string host;   // host[:port] as sent
};

// An endpoint with a scheme keeps it (http or https only); a bare host is reached over https.
std::pair<Endpoint, Error> ParseEndpoint(const std::string &endpoint);
// A host name or address with an optional port, nothing that could change the address's meaning.
bool ValidHost(const std::string &host);
// The host without its port is an address or "localhost": no virtual-host bucket names there.
bool IsAddressHost(const std::string &host);
// A bucket name is a DNS label: 3 to 63 lower-case letters, digits and inner hyphens.
bool ValidBucketName(const std::string &name);

struct PartRecord {
    int number;
    std::string etag;
};

// "?name=value&..." of the request address, names and values percent-encoded; an empty value goes bare.
std::string QueryString(const std::vector<std::pair<std::string, std::string>> &query);
// Sends the request; no answer, or a non-2xx one, is an error with the reason.
Error Perform(const http::Request &request, http::Response &response);

// The reason of a refused request: status and, when the service sent one, its error code and message.
std::string DescribeFailure(const http::Response &r);
// The upload id of an initiate answer; an error when the answer has none.
std::pair<std::string, Error> UploadIdOf(const http::Response &r);
// The completion request's body with the parts in order.
std::string CompletionXml(const std::vector<PartRecord> &parts);
// A completion that was answered 2xx counts only when the body is the completion result: a store can
// fail the completion after its status line and send an error document instead.
Error CompletionOutcome(const http::Response &r);

} // namespace store
