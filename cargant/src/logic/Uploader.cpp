/*
 * Runs an upload job. It builds the storage service from the credentials and vendor. It then
 * uploads either the single LocalFile to Bucket/ObjectName or, when RecordFile is set, every file
 * the record lists. Both paths set the progress totals before any transfer. Failures go into err,
 * where each Set replaces the one before, and Execute returns what err holds at the end. Batch
 * files are uploaded on detached threads that hold a shared_ptr to the uploader, so the object
 * must be owned by a shared_ptr.
 */
#include "logic/Uploader.h"

#include <thread>

#include "logger/Crash.h"
#include "logger/Logger.h"
#include "logic/RecordParser.h"
#include "logic/Waves.h"
#include "output/Output.h"
#include "service/Factory.h"
#include "utils/FileUtils.h"

Error Uploader::Execute()
{
    // Clears err so that a second Execute does not report a failure from the earlier run.
    err.Set({});
    auto [service, e] = GetService(Ak, Sk, Endpoint, Region, Vendor);
    if (e)
        return e;
    s = std::move(service);
    // A non-empty RecordFile selects batch mode, and LocalFile, ObjectName and Bucket are then not
    // used.
    if (!RecordFile.empty())
        tlmupload();
    else
        cvnupload();
    return err.Get();
}

void Uploader::cvnupload()
{
    logger::Info("Do cvn upload");
    const auto [size, sizeErr] = fileutils::GetFileSize(LocalFile);
    if (sizeErr) {
        logger::Error("Get file size error:", sizeErr, "File name:", LocalFile);
        err.Set(FileIOError());
        return;
    }
    output::SetTotalTransBytes(size);
    output::SetTotalUploadFileCnt(1);
    // A null wait group marks the call on the calling thread: it gets no crash guard and no Done.
    uploadFile(Bucket, LocalFile, ObjectName, nullptr);
}

void Uploader::tlmupload()
{
    logger::Info("Do tlm upload");
    RecordParser record;
    if (Error e = record.parse(RecordFile)) {
        err.Set(e);
        return;
    }
    // All sizes are summed before any transfer, and one unreadable size ends the batch with
    // nothing uploaded. For example, files of 10, 20 and 30 bytes give a total of 60.
    int64_t total = 0;
    for (const FileInfo &f : record.Files) {
        const auto [size, sizeErr] = fileutils::GetFileSize(f.Local);
        if (sizeErr) {
            logger::Error("Get file size error:", sizeErr, "File name:", f.Local);
            err.Set(FileIOError());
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
        [self] { return static_cast<bool>(self->err.Get()); });
}

void Uploader::uploadFile(const std::string &bucketName, const std::string &localFileName,
                          const std::string &objectName, const std::shared_ptr<WaitGroup> &wg)
{
    // Captures by reference; this is safe because the lambda runs before uploadFile returns.
    auto upload = [&] { return s->UploadFile(bucketName, localFileName, objectName); };
    // On a batch's worker a fault ends this file, never the process (the main task has its own guard).
    if (Error e = wg ? crash::Guarded(upload) : upload())
        err.Set(e);
    // Done comes after err is set, so the wave loop sees this file's failure once its Wait
    // returns.
    if (wg)
        wg->Done();
}
