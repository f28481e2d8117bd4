#pragma once
// The upload mode: one file named in the command record, or every file of a record file in waves.
#include <memory>
#include <string>

#include "logic/Waves.h"
#include "service/OssService.h"

class Uploader final : public std::enable_shared_from_this<Uploader> {
public:
    std::string Vendor;
    std::string Ak;
    std::string Sk;
    std::string Endpoint;
    std::string Bucket;
    std::string Region;
    std::string LocalFile;
    std::string ObjectName;
    std::string RecordFile;

    // Must be called on a shared_ptr: batch workers keep the uploader alive after a failed batch returns.
    Error Execute();

private:
    void cvnupload();
    void tlmupload();
    void uploadFile(const std::string &bucketName, const std::string &localFileName, const std::string &objectName,
                    const std::shared_ptr<WaitGroup> &wg);

    std::shared_ptr<OssService> s;
    SharedError err;
};
