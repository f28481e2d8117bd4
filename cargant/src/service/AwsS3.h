#pragma once
// The back-end for Amazon S3 and stores that speak its protocol (path-style addressing, SigV4).
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "service/Global.h"
#include "service/OssService.h"
#include "service/StoreProtocol.h"
#include "utils/HttpClient.h"

class AwsS3 final : public OssService {
public:
    static std::pair<std::shared_ptr<OssService>, Error> NewAwsS3(const std::string &_ak, const std::string &_sk,
                                                                  const std::string &_endpoint,
                                                                  const std::string &_region);

    Error DownloadFile(const std::string &bucketName, const std::string &objectName,
                       const std::string &localFileName) override;
    Error UploadFile(const std::string &bucketName, const std::string &localFileName,
                     const std::string &objectName) override;

    // A bucket name is a DNS label: 3 to 63 lower-case letters, digits and inner hyphens.
    static bool ValidBucketName(const std::string &name);
    // The base address: an endpoint with a scheme is kept (http or https only); a bare host uses https.
    static std::pair<std::string, Error> BaseUrl(const std::string &endpoint, const std::string &region);

private:
    struct Client {
        std::string ak;
        std::string sk;
        std::string region;
        std::string scheme; // "http" or "https"
        std::string host;   // host[:port] as sent
    };
    using Part = store::PartRecord;
    static constexpr long kDownloadDeadlineSeconds = 600;

    explicit AwsS3(Client client) : m_client(std::move(client)) {}

    bool doNotUpload(const std::string &bucketName, const std::string &localFileName, const std::string &objectName);
    Error simpleUpload(const std::string &bucketName, const std::string &localFileName, const std::string &objectName);
    std::pair<std::string, Error> initMultipartUploadEvent(const std::string &bucketName, const std::string &objectName);
    std::pair<std::string, Error> uploadPart(const std::string &uploadId, int fd, const fileChunk &chunk,
                                             std::string &buffer);
    Error completedUpload(const std::string &bucketName, const std::string &objectName, const std::string &uploadId,
                          const std::vector<Part> &parts);

    // Signs and sends one request; a non-2xx answer (or an error document in a 200) is an error.
    Error send(const std::string &method, const std::string &bucket, const std::string &key,
               const std::vector<std::pair<std::string, std::string>> &query, const char *body, size_t bodySize,
               http::Response &response, const std::function<bool(const char *, size_t)> &onBody = {},
               long timeoutSeconds = 0);

    const Client m_client;
};
