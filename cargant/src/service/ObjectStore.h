#pragma once
// The upload and download shared by the OSS and COS back-ends: both speak the same object protocol
// (HEAD, PUT, initiate, part, completion, ranged GET) and differ in addressing, signing and log texts.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "service/DownloadTarget.h"
#include "service/Global.h"
#include "service/OssService.h"
#include "service/StoreProtocol.h"
#include "utils/HttpClient.h"

struct StoreCall {
    StoreCall(std::string method_, std::string bucket_, std::string key_,
              std::vector<std::pair<std::string, std::string>> query_ = {})
        : method(std::move(method_)), bucket(std::move(bucket_)), key(std::move(key_)), query(std::move(query_))
    {
    }
    std::string method;
    std::string bucket;
    std::string key;
    std::vector<std::pair<std::string, std::string>> query; // sub-resources, raw names and values
    const char *body = nullptr;
    size_t bodySize = 0;
    std::string range; // "bytes=a-b" or empty
    std::function<bool(const char *, size_t)> onBody;
};

class ObjectStore : public OssService {
public:
    Error DownloadFile(const std::string &bucketName, const std::string &objectName,
                       const std::string &localFileName) final;
    Error UploadFile(const std::string &bucketName, const std::string &localFileName,
                     const std::string &objectName) final;

protected:
    enum class Kind { Ali, Tx };
    explicit ObjectStore(Kind kind) : m_kind(kind) {}

    // The per-bucket handle under the retry policy; its failure ends the operation.
    virtual Error handle(const std::string &bucketName) = 0;
    // Signs and sends one request; a non-2xx answer is an error with the service's reason.
    virtual Error send(const StoreCall &call, http::Response &response) = 0;
    // Sends the call to the bucket's base address (ending in "/") with the signing headers given.
    static Error perform(const StoreCall &call, const std::string &bucketUrl,
                         std::vector<std::pair<std::string, std::string>> headers, http::Response &response);

private:
    using Part = store::PartRecord;

    const char *name() const { return m_kind == Kind::Ali ? "Ali" : "Tx"; }
    std::string text(const char *label) const { return std::string(name()) + " " + label; }

    bool doNotUpload(const std::string &bucketName, const std::string &localFileName, const std::string &objectName);
    Error simpleUpload(const std::string &bucketName, const std::string &localFileName, const std::string &objectName);
    std::pair<std::string, Error> initMultipartUploadEvent(const std::string &bucketName,
                                                           const std::string &objectName);
    std::pair<std::string, Error> uploadPart(const std::string &uploadId, int fd, const fileChunk &chunk,
                                             std::string &buffer);
    Error completedUpload(const std::string &bucketName, const std::string &objectName, const std::string &uploadId,
                          const std::vector<Part> &parts);
    // One attempt of the object's download: its size, tag and checksum, then the parts in parallel.
    // refused is set when the object can never be downloaded (a size no store holds).
    Error downloadOnce(const std::string &bucketName, const std::string &objectName, download::PartsDownload &parts,
                       bool &refused);

    const Kind m_kind;
};
