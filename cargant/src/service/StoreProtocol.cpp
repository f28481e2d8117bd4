/*
 * Holds the protocol pieces the store back-ends share: checks that endpoints, hosts and bucket
 * names are fit to become part of an address, the query string, and sending with a status check.
 * With tinyxml2 it reads the service's error document, the initiate answer and the completion
 * answer, and writes the completion body in the caller's part order.
 */
#include "service/StoreProtocol.h"

#include <cctype>
#include <tinyxml2.h>

#include "utils/Encoding.h"

namespace store {

namespace {
// Gives the first child's text, or an empty string when the parent is null or the child is absent
// or empty, so callers can chain straight from a lookup that may have failed.
std::string xmlText(const tinyxml2::XMLElement *parent, const char *name)
{
    const tinyxml2::XMLElement *e = parent ? parent->FirstChildElement(name) : nullptr;
    return e && e->GetText() ? e->GetText() : "";
}
} // namespace

bool ValidHost(const std::string &host)
{
    // A leading dot or colon would leave an empty first label or no name before the port.
    if (host.empty() || host.front() == '.' || host.front() == ':')
        return false;
    for (char c : host) {
        // Any other character, such as '@', '/', '?' or a space, refuses the host.
        const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
                        c == '[' || c == ']';
        if (!ok)
            return false;
    }
    return true;
}

bool IsAddressHost(const std::string &host)
{
    if (!host.empty() && host.front() == '[')
        return true;
    const std::string name = host.substr(0, host.find(':'));
    if (name == "localhost")
        return true;
    return !name.empty() && name.find_first_not_of("0123456789.") == std::string::npos;
}

std::pair<Endpoint, Error> ParseEndpoint(const std::string &endpoint)
{
    Endpoint e {"https", endpoint};
    if (const size_t sep = endpoint.find("://"); sep != std::string::npos) {
        e.scheme = endpoint.substr(0, sep);
        for (char &c : e.scheme)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (e.scheme != "http" && e.scheme != "https")
            return {{}, Error("unsupported endpoint scheme: " + endpoint.substr(0, sep))};
        e.host = endpoint.substr(sep + 3);
    }
    // Trailing slashes go before the host check, which refuses '/': "h//" becomes "h", but "h/p"
    // stays invalid.
    while (!e.host.empty() && e.host.back() == '/')
        e.host.pop_back();
    if (!ValidHost(e.host))
        return {{}, Error("invalid endpoint: " + endpoint)};
    return {e, {}};
}

bool ValidBucketName(const std::string &name)
{
    if (name.size() < 3 || name.size() > 63)
        return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    }
    // Only the ends are checked for hyphens: "a-b" passes, "-ab" and "ab" do not.
    return name.front() != '-' && name.back() != '-';
}

std::string QueryString(const std::vector<std::pair<std::string, std::string>> &query)
{
    std::string q;
    for (const auto &p : query) {
        // Pairs keep their order: {partNumber,1},{uploadId,"a b"} gives
        // "?partNumber=1&uploadId=a%20b"; an empty list gives an empty string.
        q += q.empty() ? "?" : "&";
        q += encoding::UriEncode(p.first, false);
        if (!p.second.empty()) // "?uploads" goes bare
            q += "=" + encoding::UriEncode(p.second, false);
    }
    return q;
}

Error Perform(const http::Request &request, http::Response &response)
{
    if (Error err = http::Perform(request, response))
        return err;
    if (response.status < 200 || response.status > 299)
        return Error(DescribeFailure(response));
    return {};
}

std::string DescribeFailure(const http::Response &r)
{
    std::string reason = "HTTP " + std::to_string(r.status);
    tinyxml2::XMLDocument doc;
    // An empty or non-XML body, or a root other than Error, leaves just the status, such as "HTTP
    // 404"; with code C and message M it reads "HTTP 404 C: M".
    if (!r.body.empty() && doc.Parse(r.body.data(), r.body.size()) == tinyxml2::XML_SUCCESS) {
        if (const tinyxml2::XMLElement *root = doc.FirstChildElement("Error"))
            reason += " " + xmlText(root, "Code") + ": " + xmlText(root, "Message");
    }
    return reason;
}

std::pair<std::string, Error> UploadIdOf(const http::Response &r)
{
    tinyxml2::XMLDocument doc;
    if (doc.Parse(r.body.data(), r.body.size()) != tinyxml2::XML_SUCCESS)
        return {{}, Error("initiate answer is not XML")};
    const std::string id = xmlText(doc.FirstChildElement("InitiateMultipartUploadResult"), "UploadId");
    if (id.empty())
        return {{}, Error("initiate answer has no UploadId")};
    return {id, {}};
}

std::string CompletionXml(const std::vector<PartRecord> &parts)
{
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement *root = doc.NewElement("CompleteMultipartUpload");
    doc.InsertEndChild(root);
    for (const PartRecord &p : parts) {
        tinyxml2::XMLElement *part = root->InsertNewChildElement("Part");
        part->InsertNewChildElement("PartNumber")->SetText(p.number);
        part->InsertNewChildElement("ETag")->SetText(p.etag.c_str());
    }
    tinyxml2::XMLPrinter printer(nullptr, true);
    doc.Print(&printer);
    // The printer is compact, without indentation, and CStrSize counts the terminating NUL, hence
    // the minus one.
    return std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
}

Error CompletionOutcome(const http::Response &r)
{
    tinyxml2::XMLDocument doc;
    const tinyxml2::XMLElement *root =
        doc.Parse(r.body.data(), r.body.size()) == tinyxml2::XML_SUCCESS ? doc.RootElement() : nullptr;
    if (root && std::string(root->Name()) == "CompleteMultipartUploadResult")
        return {};
    if (root && std::string(root->Name()) == "Error")
        return Error(DescribeFailure(r));
    return Error(DescribeFailure(r) + ": the answer is no completion result");
}

} // namespace store
