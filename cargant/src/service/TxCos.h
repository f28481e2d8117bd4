#pragma once
// The back-end for Tencent Cloud COS: HTTPS bucket addresses under the service's public domain,
// every request signed with the key pair (q-sign-algorithm=sha1).
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "service/ObjectStore.h"

class TxCos final : public ObjectStore {
public:
    static std::pair<std::shared_ptr<OssService>, Error> newTxCos(const std::string &_ak, const std::string &_sk,
                                                                  const std::string &_endpoint,
                                                                  const std::string &_region);

    // The Authorization value of a request; headers are (lower-case name, value) of the signed headers.
    static std::string Authorization(const std::string &ak, const std::string &sk, const std::string &method,
                                     const std::string &key,
                                     const std::vector<std::pair<std::string, std::string>> &query,
                                     const std::vector<std::pair<std::string, std::string>> &headers,
                                     std::time_t start, std::time_t end);
    // bucket.cos.region.<public domain>, the bucket's host.
    static std::string BucketHost(const std::string &bucket, const std::string &region);

private:
    TxCos(std::string ak, std::string sk, std::string endpoint, std::string region);

    Error handle(const std::string &bucketName) override { return getClient(bucketName); }
    Error send(const StoreCall &call, http::Response &response) override;
    Error getClient(const std::string &bucketName);

    const std::string ak;
    const std::string sk;
    const std::string endpoint; // kept, never used: the bucket address comes from the region
    const std::string region;
};
