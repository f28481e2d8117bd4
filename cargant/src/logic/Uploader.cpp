#include "logic/Uploader.h"

#include <condition_variable>
#include <thread>

#include "logger/Logger.h"
#include "logic/RecordParser.h"
#include "output/Output.h"
#include "service/Factory.h"
#include "utils/FileUtils.h"

class Uploader::WaitGroup final {
public:
    void Add()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
    }
    void Done()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_count == 0)
            m_zero.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_zero.wait(lock, [this] { return m_count == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_zero;
    int m_count = 0;
};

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

    // Waves: the first file alone, then nine at a time.
    auto wg = std::make_shared<WaitGroup>();
    auto self = shared_from_this();
    for (size_t idx = 0; idx < record.Files.size(); ++idx) {
        const FileInfo &f = record.Files[idx];
        const auto bucket = record.Buckets.find(f.Bucket);
        const std::string bucketName = bucket == record.Buckets.end() ? std::string() : bucket->second;
        wg->Add();
        std::thread([self, wg, bucketName, local = f.Local, key = f.Key] {
            self->uploadFile(bucketName, local, key, wg);
        }).detach();
        if (idx % 9 == 0 || idx + 1 == record.Files.size())
            wg->Wait();
        // Files still running are not waited for: the process ends after the result lines.
        if (getErr())
            return;
    }
}

void Uploader::uploadFile(const std::string &bucketName, const std::string &localFileName,
                          const std::string &objectName, const std::shared_ptr<WaitGroup> &wg)
{
    if (Error e = s->UploadFile(bucketName, localFileName, objectName))
        setErr(e);
    if (wg)
        wg->Done();
}
