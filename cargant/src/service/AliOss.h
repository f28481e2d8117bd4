#pragma once
// The back-end for Alibaba Cloud OSS: header signature (HMAC-SHA1), virtual-host bucket addresses.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "service/ObjectStore.h"

class AliOss final : public ObjectStore {
public:
    static std::pair<std::shared_ptr<OssService>, Error> newAliOss(const std::string &_ak, const std::string &_sk,
                                                                   const std::string &_endpoint);

    // The string the request's signature covers.
    static std::string StringToSign(const std::string &method, const std::string &date, const std::string &bucket,
                                    const std::string &key,
                                    const std::vector<std::pair<std::string, std::string>> &query);

private:
    AliOss(std::string ak, std::string sk, std::string endpoint, store::Endpoint client);

    Error handle(const std::string &bucketName) override { return getBucket(bucketName); }
    Error send(const StoreCall &call, http::Response &response) override;
    Error getBucket(const std::string &bucketName);
    // The bucket's address: a virtual host under the endpoint, or a path under an address endpoint.
    std::string bucketUrl(const std::string &bucketName) const;

    const std::string ak;
    const std::string sk;
    const std::string endpoint;
    const store::Endpoint client;
};
