#pragma once
// The batch object download: every object of a record file to its local path, in waves of workers.
#include <memory>
#include <string>

#include "logic/Waves.h"
#include "service/OssService.h"

class OssDownloader final : public std::enable_shared_from_this<OssDownloader> {
public:
    std::string Vendor;
    std::string Ak;
    std::string Sk;
    std::string Endpoint;
    std::string Region;
    std::string RecordFile;

    // Must be called on a shared_ptr: workers keep the downloader alive after a failed batch returns.
    Error Execute();

private:
    void downloadFile(const std::string &bucketName, const std::string &objectName, const std::string &localFileName,
                      const std::shared_ptr<WaitGroup> &wg);

    std::shared_ptr<OssService> s;
    SharedError err;
};
