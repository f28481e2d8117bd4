#include "logic/OssDownloader.h"

#include <thread>

#include "logger/Crash.h"
#include "logic/RecordParser.h"
#include "logic/Waves.h"
#include "service/Factory.h"

Error OssDownloader::Execute()
{
    RecordParser record;
    if (Error e = record.parse(RecordFile))
        return e;
    auto [service, e] = GetService(Ak, Sk, Endpoint, Region, Vendor);
    if (e)
        return e;
    s = std::move(service);
    // The local target is the record's path as given: the key only names the object.
    auto self = shared_from_this();
    RunInWaves(
        record,
        [self](const std::string &bucketName, const FileInfo &f, const std::shared_ptr<WaitGroup> &wg) {
            std::thread([self, wg, bucketName, key = f.Key, local = f.Local] {
                self->downloadFile(bucketName, key, local, wg);
            }).detach();
        },
        [self] { return static_cast<bool>(self->err.Get()); });
    return err.Get();
}

void OssDownloader::downloadFile(const std::string &bucketName, const std::string &objectName,
                                 const std::string &localFileName, const std::shared_ptr<WaitGroup> &wg)
{
    // A fault of one object ends that object, never the process.
    if (Error e = crash::Guarded([&] { return s->DownloadFile(bucketName, objectName, localFileName); }))
        err.Set(e);
    wg->Done();
}
