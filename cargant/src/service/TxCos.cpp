/*
 * Implements the COS back-end: each bucket is reached over https at a host built from the bucket,
 * the region and the configured public domain. getClient only checks that this host is well
 * formed, under the retry policy; send signs each call with Authorization over the host header and
 * any range, then hands it to ObjectStore::perform with that single header.
 */
#include "service/TxCos.h"

#include <algorithm>
#include <cctype>

#include "config/Config.h"
#include "logger/Logger.h"
#include "output/Output.h"
#include "utils/Encoding.h"

namespace {

constexpr std::time_t kSignatureLifeSeconds = 3600;

std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "name=value&..." with lower-case encoded names, sorted; and the matching name list.
std::pair<std::string, std::string> signedPairs(const std::vector<std::pair<std::string, std::string>> &items)
{
    // Names are encoded and then lower-cased, so their escapes turn lower-case too ("%2F" becomes
    // "%2f"); values are encoded but keep their case. Sorting goes by name, then value:
    // {uploadId,"a b"},{partNumber,2} gives "partnumber=2&uploadid=a%20b" and
    // "partnumber;uploadid".
    std::vector<std::pair<std::string, std::string>> encoded;
    for (const auto &p : items)
        encoded.emplace_back(lower(encoding::UriEncode(p.first, false)), encoding::UriEncode(p.second, false));
    std::sort(encoded.begin(), encoded.end());
    std::string text, names;
    for (const auto &p : encoded) {
        text += (text.empty() ? "" : "&") + p.first + "=" + p.second;
        names += (names.empty() ? "" : ";") + p.first;
    }
    return {text, names};
}

bool validRegion(const std::string &region)
{
    // Only lower-case letters, digits and hyphens: the host check alone would let a dot in the
    // region add labels to the bucket host.
    return !region.empty() && region.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos;
}

} // namespace

TxCos::TxCos(std::string ak, std::string sk, std::string endpoint, std::string region)
    : ObjectStore(Kind::Tx), ak(std::move(ak)), sk(std::move(sk)), endpoint(std::move(endpoint)),
      region(std::move(region))
{
}

std::pair<std::shared_ptr<OssService>, Error> TxCos::newTxCos(const std::string &_ak, const std::string &_sk,
                                                              const std::string &_endpoint, const std::string &_region)
{
    return {std::shared_ptr<OssService>(new TxCos(_ak, _sk, _endpoint, _region)), {}};
}

std::string TxCos::BucketHost(const std::string &bucket, const std::string &region)
{
    // Reads the public domain from the settings on every call and checks none of the parts itself.
    return bucket + ".cos." + region + "." + config::GetSettings().txPublicDomain;
}

Error TxCos::getClient(const std::string &bucketName)
{
    const std::string url = "https://" + BucketHost(bucketName, region);
    return global::Retry(
        [&]() {
            // Region and domain become part of the host: nothing may change what the address names.
            if (!validRegion(region) || !store::ValidHost(BucketHost(bucketName, region)))
                return Error("parse \"" + url + "\": invalid host");
            return Error();
        },
        [&](const Error &reason, int attempt) {
            // Each failed attempt logs a warning with its number; the last lambda logs the final
            // failure.
            logger::Warning("Tx url parse error:", reason, "Time:", attempt, "Url:", url);
        },
        [&](const Error &reason) { logger::Error("Tx url parse error:", reason, "Url:", url); }, global::RetryPause());
}

std::string TxCos::Authorization(const std::string &ak, const std::string &sk, const std::string &method,
                                 const std::string &key, const std::vector<std::pair<std::string, std::string>> &query,
                                 const std::vector<std::pair<std::string, std::string>> &headers, std::time_t start,
                                 std::time_t end)
{
    const std::string keyTime = std::to_string(start) + ";" + std::to_string(end);
    const auto [queryText, queryNames] = signedPairs(query);
    const auto [headerText, headerNames] = signedPairs(headers);
    // The method is lower-cased and the key follows "/" as given, without encoding; the format
    // ends with a newline after the header text.
    const std::string format = lower(method) + "\n/" + key + "\n" + queryText + "\n" + headerText + "\n";
    const std::string stringToSign = "sha1\n" + keyTime + "\n" + encoding::Sha1Hex(format) + "\n";
    // The sign key is the hex text of HMAC-SHA1 of the key time under the secret, and that hex
    // text, not the raw bytes, keys the HMAC over the string to sign.
    const std::string signKey = encoding::Hex(encoding::HmacSha1(sk, keyTime));
    const std::string signature = encoding::Hex(encoding::HmacSha1(signKey, stringToSign));
    return "q-sign-algorithm=sha1&q-ak=" + ak + "&q-sign-time=" + keyTime + "&q-key-time=" + keyTime +
           "&q-header-list=" + headerNames + "&q-url-param-list=" + queryNames + "&q-signature=" + signature;
}

Error TxCos::send(const StoreCall &call, http::Response &response)
{
    const std::string host = BucketHost(call.bucket, region);
    // Only host and, for a ranged GET, range are signed, so the header list names just these.
    std::vector<std::pair<std::string, std::string>> signedHeaders {{"host", host}};
    if (!call.range.empty())
        signedHeaders.emplace_back("range", call.range);
    const std::time_t now = std::time(nullptr);
    // The key time starts 60 seconds before now and ends kSignatureLifeSeconds after it: with now
    // at 1000 it reads "940;4600".
    const std::string authorization =
        Authorization(ak, sk, call.method, call.key, call.query, signedHeaders, now - 60, now + kSignatureLifeSeconds);
    return perform(call, "https://" + host + "/", {{"Authorization", authorization}}, response);
}
