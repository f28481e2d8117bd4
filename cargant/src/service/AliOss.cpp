/*
 * Implements the Alibaba back-end on top of ObjectStore. The factory parses the endpoint with
 * retries and builds the service. getBucket checks, with retries, that the bucket's virtual-host
 * name is a valid host. send signs each call and hands it to the shared perform. The signature is
 * the Base64 of an HMAC-SHA1 over StringToSign, keyed with the secret key. It is sent in
 * Authorization as "OSS ak:signature", together with the Date header it covers.
 */
#include "service/AliOss.h"

#include <algorithm>
#include <ctime>

#include "logger/Logger.h"
#include "output/Output.h"
#include "utils/Encoding.h"
#include "utils/TimeText.h"


AliOss::AliOss(std::string ak, std::string sk, std::string endpoint, store::Endpoint client)
    : ObjectStore(Kind::Ali), ak(std::move(ak)), sk(std::move(sk)), endpoint(std::move(endpoint)),
      client(std::move(client))
{
}

std::pair<std::shared_ptr<OssService>, Error> AliOss::newAliOss(const std::string &_ak, const std::string &_sk,
                                                                const std::string &_endpoint)
{
    store::Endpoint parsed;
    const Error err = global::Retry(
        [&]() {
            Error e;
            std::tie(parsed, e) = store::ParseEndpoint(_endpoint);
            return e;
        },
        [](const Error &reason, int attempt) { logger::Warning("AliOss client init error:", reason, "time:", attempt); },
        [](const Error &reason) { logger::Error("AliOss client init error:", reason); }, global::RetryPause());
    if (err)
        return {nullptr, err};
    // The service is created only after the endpoint has parsed, so client always holds a parsed
    // scheme and host.
    return {std::shared_ptr<OssService>(new AliOss(_ak, _sk, _endpoint, parsed)), {}};
}

Error AliOss::getBucket(const std::string &bucketName)
{
    return global::Retry(
        [&]() { return store::ValidHost(bucketName + "." + client.host) ? Error() : Error("invalid bucket address"); },
        [&](const Error &reason, int attempt) {
            logger::Warning("Ali getBucket error:", reason, "Bucket:", bucketName, "Time:", attempt);
        },
        [&](const Error &reason) { logger::Error("Ali getBucket error:", reason, "Bucket:", bucketName); },
        global::RetryPause());
}

std::string AliOss::bucketUrl(const std::string &bucketName) const
{
    // An address host cannot carry a bucket subdomain, so the bucket goes in the path there.
    if (store::IsAddressHost(client.host))
        return client.scheme + "://" + client.host + "/" + bucketName + "/";
    return client.scheme + "://" + bucketName + "." + client.host + "/";
}

std::string AliOss::StringToSign(const std::string &method, const std::string &date, const std::string &bucket,
                                 const std::string &key, const std::vector<std::pair<std::string, std::string>> &query)
{
    auto sorted = query;
    // Sub-resources are signed in sorted order. For example, uploadId=x and partNumber=2 give
    // "/b/k?partNumber=2&uploadId=x", and a bare "uploads" gives "/b/k?uploads".
    std::sort(sorted.begin(), sorted.end());
    // Verb, Content-MD5 and Content-Type (none sent), the date, then the resource with its sub-resources.
    std::string resource = "/" + bucket + "/" + key;
    for (size_t i = 0; i < sorted.size(); ++i)
        resource += (i ? "&" : "?") + sorted[i].first + (sorted[i].second.empty() ? "" : "=" + sorted[i].second);
    return method + "\n\n\n" + date + "\n" + resource;
}

Error AliOss::send(const StoreCall &call, http::Response &response)
{
    // The same date string goes into both the signed text and the Date header; if they differ, the
    // signature no longer matches the request.
    const std::string date = timetext::HttpDate(std::time(nullptr));
    const std::string signature =
        encoding::Base64Encode(encoding::HmacSha1(sk, StringToSign(call.method, date, call.bucket, call.key, call.query)));
    return perform(call, bucketUrl(call.bucket), {{"Date", date}, {"Authorization", "OSS " + ak + ":" + signature}},
                   response);
}
