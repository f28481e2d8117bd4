/*
 * Uploads files to and downloads objects from two kinds of store, Ali and Tx, by building plain
 * HTTP requests in perform. An upload checks the bucket name and calls handle, then asks a HEAD
 * whether the object can be skipped. An empty file goes up in one PUT; any other file goes
 * multipart: start, send parts in order, complete. A download runs attempts under Retry, each
 * doing a fresh HEAD to build a Plan that PartsDownload fetches in ranged GETs. The kind picks log
 * wording, checksum header, part size, resumability and retry pauses.
 */
#include "service/ObjectStore.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "logger/Logger.h"
#include "output/Output.h"
#include "service/DownloadTarget.h"
#include "utils/Encoding.h"
#include "utils/FileUtils.h"
#include "utils/TimeText.h"

namespace {

constexpr int kDownloadWorkers = 3;

// Closes the descriptor on every return from UploadFile, including the early returns inside the
// part loop.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// An absent header gives an empty string, which ParseSize then refuses and which an ETag check
// treats as missing.
std::string header(const http::Response &r, const char *name)
{
    const auto it = r.headers.find(name);
    return it == r.headers.end() ? std::string() : it->second;
}

} // namespace

Error ObjectStore::perform(const StoreCall &call, const std::string &bucketUrl,
                           std::vector<std::pair<std::string, std::string>> headers, http::Response &response)
{
    http::Request request;
    request.method = call.method;
    // bucketUrl and the encoded key are joined with nothing between them, followed by the query
    // string.
    request.url = bucketUrl + encoding::UriEncode(call.key, true) + store::QueryString(call.query);
    request.headers = std::move(headers);
    // Only calls that set a range send one, so uploads and HEADs carry no Range header.
    if (!call.range.empty())
        request.headers.emplace_back("Range", call.range);
    request.body = call.body;
    request.bodySize = call.bodySize;
    request.onBody = call.onBody;
    return store::Perform(request, response);
}

bool ObjectStore::doNotUpload(const std::string &bucketName, const std::string &localFileName,
                              const std::string &objectName)
{
    http::Response head;
    StoreCall call {"HEAD", bucketName, objectName};
    // Any failed HEAD means no skip, and the file is uploaded.
    if (Error err = send(call, head)) {
        logger::Info(m_kind == Kind::Ali ? "Ali get object meta error:" : "Tx get object head error:", err, "Key:",
                     objectName);
        return false;
    }
    int64_t localSize = 0;
    int64_t remoteSize = 0;
    auto readLocal = [&] {
        Error err;
        std::tie(localSize, err) = fileutils::GetFileSize(localFileName);
        if (err)
            logger::Error("Get file size error:", err, "File name:", localFileName);
        return !err;
    };
    auto readRemote = [&] {
        const std::string text = header(head, "content-length");
        Error err;
        std::tie(remoteSize, err) = download::ParseSize(text);
        if (err)
            logger::Error("String conversion error:", err, "String:", text);
        return !err;
    };
    // The kind only sets which size is read first; because of the short-circuit, a failure on the
    // first read stops before the second, and either failure means upload.
    const bool sizesRead = m_kind == Kind::Ali ? readLocal() && readRemote() : readRemote() && readLocal();
    if (!sizesRead)
        return false;
    // The sizes are compared before the date is parsed, so a missing last-modified cannot block an
    // upload whose sizes differ.
    if (localSize != remoteSize)
        return global::applySkipDecision(global::SkipDecision::SizeDiffers, objectName, localSize);
    int64_t remoteTime = 0;
    const std::string modified = header(head, "last-modified");
    if (!timetext::ParseHttpDate(modified, remoteTime)) {
        logger::Error("Object time stamp format parse error:", "parsing time \"" + modified + "\": not an HTTP date");
        return false;
    }
    // The sizes are already equal here, so the decision can only be Skip or Expired.
    const auto d = global::decideSkip(localSize, remoteSize, remoteTime, static_cast<int64_t>(std::time(nullptr)));
    return global::applySkipDecision(d, objectName, localSize);
}

Error ObjectStore::simpleUpload(const std::string &bucketName, const std::string &localFileName,
                                const std::string &objectName)
{
    logger::Info(text("simple upload file:"), localFileName, "=>", objectName);
    std::string data;
    bool openFailed = false;
    // The whole file is held in memory; UploadFile only sends empty files this way.
    if (Error err = fileutils::ReadWholeFile(localFileName, data, &openFailed)) {
        logger::Error(openFailed ? "File open error:" : "File data read error:", err, "File name:", localFileName);
        return FileIOError();
    }
    // Every attempt sends the same buffer, which stays alive for all retries.
    const Error err = global::Retry(
        [&]() {
            http::Response r;
            StoreCall call {"PUT", bucketName, objectName};
            call.body = data.data();
            call.bodySize = data.size();
            return send(call, r);
        },
        [&](const Error &reason, int attempt) {
            logger::Error(text("simple upload error:"), reason, "Time:", attempt, "Key:", objectName);
        },
        [&](const Error &reason) { logger::Error(text("simple upload error:"), reason, "Key:", objectName); },
        global::RetryPause());
    if (!err)
        logger::Info(text("simple upload file success:"), objectName);
    return err;
}

std::pair<std::string, Error> ObjectStore::initMultipartUploadEvent(const std::string &bucketName,
                                                                    const std::string &objectName)
{
    std::string uploadId;
    const Error err = global::Retry(
        [&]() -> Error {
            http::Response r;
            if (Error e = send({"POST", bucketName, objectName, {{"uploads", ""}}}, r))
                return e;
            Error idErr;
            std::tie(uploadId, idErr) = store::UploadIdOf(r);
            return idErr;
        },
        [&](const Error &reason, int attempt) {
            if (m_kind == Kind::Ali)
                logger::Warning("Ali initMultipartUploadEvent error:", reason, "Key:", objectName, "Time:", attempt);
            else
                logger::Warning("Tx initMultipartUploadEvent error:", reason, "Time:", attempt, "Key:", objectName);
        },
        [&](const Error &reason) { logger::Error(text("initMultipartUploadEvent error:"), reason, "Key:", objectName); },
        global::RetryPause());
    if (err)
        return {{}, err};
    logger::Info(m_kind == Kind::Ali ? "Ali multipart upload id:" : "Tx upload id:", uploadId, "Key:", objectName);
    return {uploadId, {}};
}

std::pair<std::string, Error> ObjectStore::uploadPart(const std::string &uploadId, int fd, const fileChunk &chunk,
                                                      std::string &buffer)
{
    // The part is read from disk once, before any retry; the caller's buffer is reused from part
    // to part, so at most one part is held in memory.
    if (Error err = fileutils::ReadAt(fd, chunk.offset, chunk.size, buffer)) {
        logger::Error("File read error:", err);
        return {{}, FileIOError()};
    }
    std::string etag;
    const Error err = global::Retry(
        [&]() -> Error {
            http::Response r;
            StoreCall call {"PUT", chunk.bucketName, chunk.objectName,
                            {{"partNumber", std::to_string(chunk.number)}, {"uploadId", uploadId}}};
            call.body = buffer.data();
            call.bodySize = buffer.size();
            if (Error e = send(call, r))
                return e;
            etag = header(r, "etag");
            // An answer without an ETag counts as a failure, because completion must list every
            // part's tag.
            return etag.empty() ? Error("part answer has no ETag") : Error();
        },
        [&](const Error &reason, int attempt) {
            logger::Warning(text("upload part error:"), reason, "Time:", attempt, "Upload id:", uploadId);
        },
        [&](const Error &reason) { logger::Error(text("upload part error:"), reason, "Upload id:", uploadId); },
        global::RetryPause());
    if (err)
        return {{}, err};
    return {etag, {}};
}

Error ObjectStore::completedUpload(const std::string &bucketName, const std::string &objectName,
                                   const std::string &uploadId, const std::vector<Part> &parts)
{
    // The service may have finished an earlier attempt whose answer was lost: it then no longer knows
    // the upload, and says so with this phrase.
    const char *const finishedPhrase = m_kind == Kind::Ali ? "the upload may have been aborted or completed"
                                                           : "the multipart upload might have been aborted or completed";
    // The body is built once from the parts in the order they were sent.
    const std::string body = store::CompletionXml(parts);
    const Error err = global::Retry(
        [&]() -> Error {
            http::Response r;
            StoreCall call {"POST", bucketName, objectName, {{"uploadId", uploadId}}};
            call.body = body.data();
            call.bodySize = body.size();
            Error e = send(call, r);
            if (!e)
                e = store::CompletionOutcome(r);
            // The phrase is matched anywhere in the message, whether the error came from the
            // request or from CompletionOutcome; every other error is retried.
            if (e && e.message().find(finishedPhrase) != std::string::npos)
                return {};
            return e;
        },
        [&](const Error &reason, int attempt) {
            if (m_kind == Kind::Ali)
                logger::Warning("Ali completed upload error:", reason, "Time:", attempt, "Upload id:", uploadId);
            else
                logger::Warning("Tx completed upload error:", reason, "Upload id:", uploadId, "Time:", attempt);
        },
        [&](const Error &reason) {
            if (m_kind == Kind::Ali)
                logger::Error("Ali completed upload error:", reason, "Upload id:", uploadId);
            else
                logger::Error("Tx completed upload error:", reason, "Upload id:", uploadId, "Key:", objectName);
        },
        m_kind == Kind::Ali ? 2 * global::RetryPause() : global::RetryPause());
    if (!err)
        logger::Info(m_kind == Kind::Ali ? "Ali upload success:" : "Tx file upload success:", uploadId, objectName);
    return err;
}

Error ObjectStore::UploadFile(const std::string &bucketName, const std::string &localFileName,
                              const std::string &objectName)
{
    logger::Info(text("upload file:"), localFileName, "Bucket:", bucketName, "Key:", objectName);
    // Its destructor counts the file once on every way out, even a program error.
    struct Finished {
        ~Finished() { global::addUploadedOne(); }
    } finished; // uploaded, skipped or failed: the file counts as finished

    if (!store::ValidBucketName(bucketName)) {
        logger::Error(text("bucket name invalid:"), bucketName, "Key:", objectName);
        return ProgramError();
    }
    if (Error err = handle(bucketName))
        return err;
    // When the upload is skipped, applySkipDecision has already counted the file's bytes.
    if (doNotUpload(bucketName, localFileName, objectName))
        return {};
    const auto [size, sizeErr] = fileutils::GetFileSize(localFileName);
    if (sizeErr) {
        logger::Error("Get file size error:", sizeErr, "File name:", localFileName);
        return FileIOError();
    }
    // An empty file is sent as a single PUT with an empty body instead of a multipart upload.
    if (size == 0)
        return simpleUpload(bucketName, localFileName, objectName);

    const auto [chunks, chunkErr] = global::getFileChunks(bucketName, localFileName, objectName);
    if (chunkErr)
        return chunkErr;
    const auto [uploadId, initErr] = initMultipartUploadEvent(bucketName, objectName);
    if (initErr)
        return initErr;
    Fd file;
    file.fd = ::open(localFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) {
        logger::Error("File open error:", "open " + localFileName + ": " + fileutils::SystemError(errno), "File name:",
                      localFileName);
        return FileIOError();
    }
    std::vector<Part> parts;
    parts.reserve(chunks.size());
    std::string buffer;
    // Parts go one at a time in number order; a part that fails all its attempts ends the upload
    // with that error and no completion.
    for (const fileChunk &chunk : chunks) {
        logger::Info(text("upload chunk:"), chunk.number, localFileName, "=>", objectName);
        const auto [etag, partErr] = uploadPart(uploadId, file.fd, chunk, buffer);
        if (partErr)
            return partErr;
        // A part's bytes are counted only once its ETag is back.
        global::addUploadedBytes(chunk.size);
        parts.push_back({chunk.number, etag});
    }
    return completedUpload(bucketName, objectName, uploadId, parts);
}

Error ObjectStore::downloadOnce(const std::string &bucketName, const std::string &objectName,
                                download::PartsDownload &parts, bool &refused)
{
    http::Response head;
    // Each attempt repeats the HEAD, so the plan carries the object's size, tag and checksum as
    // they are now.
    if (Error err = send({"HEAD", bucketName, objectName}, head))
        return err;
    download::Plan plan;
    plan.bucket = bucketName;
    plan.key = objectName;
    Error headErr;
    std::tie(plan.size, headErr) = download::DeclaredLength(head);
    if (headErr)
        return headErr;
    // Setting refused makes Retry's final check stop at once, since no retry could change the
    // size.
    if (plan.size > download::kLargestObject) {
        refused = true;
        return Error("object of " + std::to_string(plan.size) + " bytes: more than any store holds");
    }
    // A repeated etag with different values is an error; with none, the tag stays empty and
    // PartsDownload neither resumes nor keeps a checkpoint.
    std::tie(plan.etag, headErr) = download::OneField(head, "etag");
    if (headErr)
        return headErr;
    plan.crc.field = m_kind == Kind::Ali ? "x-oss-hash-crc64ecma" : "x-cos-hash-crc64ecma";
    std::tie(plan.crc.value, headErr) = download::StatedCrc(head, plan.crc.field);
    if (headErr)
        return headErr;
    plan.workers = kDownloadWorkers;
    // Ali uses 4 MiB parts with a checkpoint at the target's name plus ".cp", so a failed attempt
    // can be resumed.
    if (m_kind == Kind::Ali) {
        // Resumable: finished parts are recorded beside the target.
        plan.partSize = global::kPartSize;
        plan.checkpoint = parts.target() + ".cp";
    } else {
        // Tx cuts the object into about three equal parts, rounding up: a size of 10 gives parts
        // of 4, 4 and 2 bytes, and a size of 0 gives a part size of 1. With no checkpoint, Tx
        // attempts always start over.
        plan.partSize = std::max<int64_t>(1, plan.size / kDownloadWorkers + (plan.size % kDownloadWorkers != 0 ? 1 : 0));
    }
    // The fetch refers to this call's names by reference; that is sound because Attempt finishes
    // before downloadOnce returns.
    return parts.Attempt(plan, [&](int64_t first, int64_t last, const std::function<bool(const char *, size_t)> &sink,
                                   http::Response &r) {
        StoreCall call {"GET", bucketName, objectName};
        // Both ends of the Range value are inclusive, matching the first..last of RangeFetch.
        call.range = "bytes=" + std::to_string(first) + "-" + std::to_string(last);
        call.onBody = sink;
        return send(call, r);
    });
}

Error ObjectStore::DownloadFile(const std::string &bucketName, const std::string &objectName,
                                const std::string &localFileName)
{
    if (m_kind == Kind::Ali)
        logger::Info("Ali download file:", localFileName, ", Bucket:", bucketName, ", Key:", objectName);
    else
        logger::Info("Tx download file:", localFileName, "Bucket:", bucketName, "Key:", objectName);
    if (!store::ValidBucketName(bucketName)) {
        logger::Error(text("bucket name invalid:"), bucketName, "Key:", objectName);
        return ProgramError();
    }
    if (Error err = handle(bucketName))
        return err;
    bool refused = false;
    download::PartsDownload parts(localFileName);
    // A file that is not the object its store describes is fetched afresh once: that rules out bytes an
    // earlier run left on disk and a one-off fault on the way. A store that serves wrong bytes twice
    // would serve them on every attempt, so the second time ends the object.
    int corruptFiles = 0;
    const Error err = global::Retry(
        [&] {
            const Error err = downloadOnce(bucketName, objectName, parts, refused);
            // Read after every attempt, so it counts the attempts whose finished file failed its
            // checksum.
            corruptFiles += parts.corrupt() ? 1 : 0;
            return err;
        },
        [&](const Error &reason, int attempt) {
            if (m_kind == Kind::Ali)
                logger::Warning("Ali oss download file error:", reason, ", time:", attempt);
            else
                logger::Warning("Tx download error:", attempt, ", Msg:", reason);
        },
        [&](const Error &reason) {
            logger::Error(m_kind == Kind::Ali ? "Ali oss download file error:" : "Tx download error:", reason);
        },
        // The COS download retries at once.
        m_kind == Kind::Ali ? global::RetryPause() : std::chrono::milliseconds(0),
        [&] { return refused || corruptFiles > 1 || parts.stuck(); });
    if (err)
        parts.GiveUp();
    // A local name no attempt can free is the file's failure, not the network's.
    return err && parts.stuck() ? FileIOError() : err;
}
