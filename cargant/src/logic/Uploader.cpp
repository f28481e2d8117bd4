#include "logic/Uploader.h"

#include <thread>

#include "logger/Logger.h"
#include "logic/RecordParser.h"
#include "logic/Waves.h"
#include "output/Output.h"
#include "service/Factory.h"
#include "utils/FileUtils.h"

void Uploader::setErr(const Error &e)
{
    std::lock_guard<std::mutex> lock(m_errMutex);
    err = e;
}

Error Uploader::getErr()
{
    std::lock_guard<std::mutex> lock(m_errMutex);
    return err;
}

Error Uploader::Execute()
{
    setErr({});
    auto [service, e] = GetService(Ak, Sk, Endpoint, Region, Vendor);
    if (e)
        return e;
    s = std::move(service);
    if (!RecordFile.empty())
        tlmupload();
    else
        cvnupload();
    return getErr();
}

void Uploader::cvnupload()
{
    logger::Info("Do cvn upload");
    const auto [size, sizeErr] = fileutils::GetFileSize(LocalFile);
    if (sizeErr) {
        logger::Error("Get file size error:", sizeErr, "File name:", LocalFile);
        setErr(FileIOError());
        return;
    }
    output::SetTotalTransBytes(size);
    output::SetTotalUploadFileCnt(1);
    uploadFile(Bucket, LocalFile, ObjectName, nullptr);
}

void Uploader::tlmupload()
{
    logger::Info("Do tlm upload");
    RecordParser record;
    if (Error e = record.parse(RecordFile)) {
        setErr(e);
        return;
    }
    int64_t total = 0;
    for (const FileInfo &f : record.Files) {
        const auto [size, sizeErr] = fileutils::GetFileSize(f.Local);
        if (sizeErr) {
            logger::Error("Get file size error:", sizeErr, "File name:", f.Local);
            setErr(FileIOError());
            return;
        }
        total += size;
    }
    output::SetTotalTransBytes(total);
    output::SetTotalUploadFileCnt(static_cast<int>(record.Files.size()));

    auto self = shared_from_this();
    RunInWaves(
        record,
        [self](const std::string &bucketName, const FileInfo &f, const std::shared_ptr<WaitGroup> &wg) {
            std::thread([self, wg, bucketName, local = f.Local, key = f.Key] {
                self->uploadFile(bucketName, local, key, wg);
            }).detach();
        },
        // Files still running are not waited for: the process ends after the result lines.
        [self] { return static_cast<bool>(self->getErr()); });
}

void Uploader::uploadFile(const std::string &bucketName, const std::string &localFileName,
                          const std::string &objectName, const std::shared_ptr<WaitGroup> &wg)
{
    if (Error e = s->UploadFile(bucketName, localFileName, objectName))
        setErr(e);
    if (wg)
        wg->Done();
}
