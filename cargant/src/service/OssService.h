/*
 * The abstract storage back-end: download an object of a bucket into a local file, or upload a
 * local file as an object, each returning an Error.
 */
#pragma once
// The interface every storage back-end offers.
#include <string>

#include "utils/Error.h"

class OssService {
public:
    virtual ~OssService() = default;
    virtual Error DownloadFile(const std::string &bucketName, const std::string &objectName,
                               const std::string &localFileName) = 0;
    virtual Error UploadFile(const std::string &bucketName, const std::string &localFileName,
                             const std::string &objectName) = 0;
};
