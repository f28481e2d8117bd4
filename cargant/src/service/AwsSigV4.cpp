/*
 * Builds the Signature Version 4 headers for one S3 request. AwsSign forms a canonical request
 * from the method, path, the query that AwsCanonicalQuery encodes and sorts, three headers and the
 * payload hash. It hashes that into a string to sign and signs it with a key derived from the
 * secret.
 */
#include "service/AwsSigV4.h"

#include <algorithm>

#include "utils/Encoding.h"
#include "utils/TimeText.h"

// The query is taken by value, so the caller's list is not encoded or reordered. An empty query
// gives an empty line, and {("b","1"),("a","2")} gives "a=2&b=1".
std::string AwsCanonicalQuery(std::vector<std::pair<std::string, std::string>> query)
{
    for (auto &q : query) {
        q.first = encoding::UriEncode(q.first, false);
        q.second = encoding::UriEncode(q.second, false);
    }
    // Pairs are sorted after encoding, by name and then by value.
    std::sort(query.begin(), query.end());
    std::string out;
    for (const auto &q : query) {
        if (!out.empty())
            out += '&';
        out += q.first + "=" + q.second;
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> AwsSign(const AwsSigningInput &in, const std::string &ak,
                                                         const std::string &sk, const std::string &region)
{
    const std::string amzDate = timetext::AmzDate(in.time);
    const std::string day = amzDate.substr(0, 8);
    const std::string scope = day + "/" + region + "/s3/aws4_request";
    // The headers named here must match the ones written into the canonical text, lower-case and
    // in sorted order.
    const std::string signedHeaders = "host;x-amz-content-sha256;x-amz-date";
    const std::string canonical = in.method + "\n" + in.canonicalPath + "\n" + AwsCanonicalQuery(in.query) + "\n" +
                                  "host:" + in.host + "\n" + "x-amz-content-sha256:" + in.payloadHash + "\n" +
                                  "x-amz-date:" + amzDate + "\n\n" + signedHeaders + "\n" + in.payloadHash;
    const std::string toSign = "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + encoding::Hex(encoding::Sha256(canonical));
    // The derivation order of day, region, "s3" and "aws4_request" mirrors the scope.
    std::string key = encoding::HmacSha256("AWS4" + sk, day);
    key = encoding::HmacSha256(key, region);
    key = encoding::HmacSha256(key, "s3");
    key = encoding::HmacSha256(key, "aws4_request");
    const std::string signature = encoding::Hex(encoding::HmacSha256(key, toSign));
    return {
        {"Host", in.host},
        {"x-amz-content-sha256", in.payloadHash},
        {"x-amz-date", amzDate},
        {"Authorization", "AWS4-HMAC-SHA256 Credential=" + ak + "/" + scope + ", SignedHeaders=" + signedHeaders +
                              ", Signature=" + signature},
    };
}
