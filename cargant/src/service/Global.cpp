/*
 * Cuts a local file into numbered parts, picks S3 part sizes, runs the shared retry loop with a
 * pause taken from the settings, decides whether an upload can be skipped, and forwards the
 * transfer counters to output. Back-ends cut parts with getFileChunks, wrap every network step in
 * Retry, and call decideSkip and then applySkipDecision once their HEAD has given them a remote
 * size and time.
 */
#include "service/Global.h"

#include <thread>

#include "config/Config.h"
#include "logger/Logger.h"
#include "output/Output.h"
#include "utils/FileUtils.h"

namespace global {

std::pair<std::vector<fileChunk>, Error> getFileChunks(const std::string &bucketName, const std::string &localFileName,
                                                       const std::string &objectName, int64_t partSize)
{
    const auto [size, err] = fileutils::GetFileSize(localFileName);
    if (err) {
        logger::Error("Get file size error:", err, "file name:", localFileName);
        return {{}, FileIOError()};
    }
    // partSize must be positive. Example: a 10 MiB file with 4 MiB parts gives count 2 and a 2 MiB
    // remainder, so three parts of 4, 4 and 2 MiB; an 8 MiB file gives exactly two full parts.
    int64_t count = size / partSize;
    const int64_t remainder = size % partSize;
    if (remainder != 0 || count == 0)
        ++count;
    std::vector<fileChunk> chunks;
    chunks.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        fileChunk c;
        c.number = static_cast<int>(i + 1);
        c.offset = i * partSize;
        c.size = (i == count - 1 && remainder != 0) ? remainder : partSize;
        c.bucketName = bucketName;
        c.localFileName = localFileName;
        c.objectName = objectName;
        chunks.push_back(std::move(c));
    }
    logger::Info("File size:", size, "Part count:", count, "File name:", localFileName);
    return {chunks, {}};
}

int64_t s3PartSize(int64_t fileSize)
{
    constexpr int64_t maxParts = 10000;
    constexpr int64_t mib = 1024 * 1024;
    if (fileSize <= kS3PartSize * maxParts)
        return kS3PartSize;
    // Example: a 100 GiB file (107374182400 bytes) needs 10737419 bytes per part, which rounds up
    // to 11 MiB, so 10,000 parts cover it; files up to 5 MiB times 10,000 keep kS3PartSize.
    const int64_t needed = (fileSize + maxParts - 1) / maxParts;
    return (needed + mib - 1) / mib * mib;
}

std::chrono::milliseconds RetryPause() { return std::chrono::milliseconds(config::GetSettings().retryPauseMs); }

Error Retry(const std::function<Error()> &op, const std::function<void(const Error &, int)> &onFailure,
            const std::function<void(const Error &)> &onGiveUp, std::chrono::milliseconds pause,
            const std::function<bool()> &final)
{
    Error last;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        last = op();
        if (!last)
            return {};
        // final is asked only after a failure; when it holds, that attempt gets no onFailure and
        // no pause, and onGiveUp runs at once.
        if (final && final())
            break;
        // attempt counts from 0, so the log shows 0 to 59.
        onFailure(last, attempt);
        std::this_thread::sleep_for(pause);
    }
    onGiveUp(last);
    // Whatever the last failure was, giving up always answers NetworkError; callers that need
    // another kind map it themselves.
    return NetworkError();
}

SkipDecision decideSkip(int64_t localSize, int64_t remoteSize, int64_t remoteTime, int64_t now)
{
    if (localSize != remoteSize)
        return SkipDecision::SizeDiffers;
    // kSkipWindowSeconds is 25 days; a remote time in the future makes the difference negative,
    // which also skips.
    return now - remoteTime <= kSkipWindowSeconds ? SkipDecision::Skip : SkipDecision::Expired;
}

bool applySkipDecision(SkipDecision d, const std::string &objectName, int64_t localSize)
{
    switch (d) {
    case SkipDecision::SizeDiffers:
        logger::Info("File sizes do not match, need upload file:", objectName);
        return false;
    case SkipDecision::Expired:
        logger::Info("The file life cycle is coming to an end, need upload file:", objectName);
        return false;
    case SkipDecision::Skip:
        break;
    }
    logger::Info("File exists, do not upload:", objectName);
    // A skipped file still adds its size to the uploaded bytes, so the progress totals match the
    // files walked.
    addUploadedBytes(localSize);
    return true;
}

void addUploadedBytes(int64_t size) { output::AddUploadedBytes(size); }
void addUploadedOne() { output::AddUploadedOne(); }

} // namespace global
