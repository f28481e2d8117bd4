/*
 * Implements the S3 back-end. BaseUrl and NewAwsS3 derive the scheme and host, with region
 * us-east-1 when none is given. send signs every path-style request with SigV4 and turns a non-2xx
 * answer into an error. UploadFile skips the file when the HEAD comparison says so, and sends an
 * empty file as one PUT. Other files go as a multipart upload: an initiate call, then parts read
 * by offset one at a time, then the completion XML. DownloadFile streams one GET into a temporary
 * target and commits it only after the answer check passes.
 */
#include "service/AwsS3.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <tuple>
#include <unistd.h>

#include "logger/Logger.h"
#include "output/Output.h"
#include "service/AwsSigV4.h"
#include "service/DownloadTarget.h"
#include "service/StoreProtocol.h"
#include "utils/Encoding.h"
#include "utils/FileUtils.h"
#include "utils/TimeText.h"

namespace {

// Closes the descriptor on every return path of UploadFile, including the early returns inside the
// part loop.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

bool AwsS3::ValidBucketName(const std::string &name) { return store::ValidBucketName(name); }

std::pair<std::string, Error> AwsS3::BaseUrl(const std::string &endpoint, const std::string &region)
{
    std::string e = endpoint;
    // With no endpoint, region "eu-west-1" gives "s3.eu-west-1.amazonaws.com", and no region gives
    // the us-east-1 host.
    if (e.empty())
        e = "s3." + (region.empty() ? std::string("us-east-1") : region) + ".amazonaws.com";
    const auto [parsed, err] = store::ParseEndpoint(e);
    if (err)
        return {{}, err};
    // Only the parsed scheme and host are kept; the client splits this string again at "://".
    return {parsed.scheme + "://" + parsed.host, {}};
}

std::pair<std::shared_ptr<OssService>, Error> AwsS3::NewAwsS3(const std::string &_ak, const std::string &_sk,
                                                              const std::string &_endpoint, const std::string &_region)
{
    Client client;
    const Error err = global::Retry(
        [&]() -> Error {
            const auto [url, e] = BaseUrl(_endpoint, _region);
            if (e)
                return e;
            const size_t sep = url.find("://");
            client = {_ak, _sk, _region.empty() ? "us-east-1" : _region, url.substr(0, sep), url.substr(sep + 3)};
            return {};
        },
        [](const Error &reason, int attempt) { logger::Warning("Aws session init error:", reason, "time:", attempt); },
        [](const Error &reason) { logger::Error("Aws session init error:", reason); }, global::RetryPause());
    if (err)
        return {nullptr, err};
    return {std::shared_ptr<OssService>(new AwsS3(client)), {}};
}

Error AwsS3::send(const std::string &method, const std::string &bucket, const std::string &key,
                     const std::vector<std::pair<std::string, std::string>> &query, const char *body, size_t bodySize,
                  http::Response &response, const std::function<bool(const char *, size_t)> &onBody,
                  long timeoutSeconds)
{
    AwsSigningInput in;
    in.method = method;
    in.host = m_client.host;
    // Path-style address with the bucket in the path. The key is URI-encoded and the bucket name
    // is not; the same path is signed and requested.
    in.canonicalPath = "/" + bucket + "/" + encoding::UriEncode(key, true);
    in.query = query;
    // The payload hash covers exactly the bytes sent. A call without a body hashes empty input.
    in.payloadHash = encoding::Sha256Hex(body ? body : "", bodySize);
    in.time = std::time(nullptr);

    http::Request request;
    request.method = method;
    request.url = m_client.scheme + "://" + m_client.host + in.canonicalPath;
    request.url += store::QueryString(query); // "?uploads" goes bare; it signs as "uploads="
    request.headers = AwsSign(in, m_client.ak, m_client.sk, m_client.region);
    request.body = body;
    request.bodySize = bodySize;
    request.onBody = onBody;
    request.timeoutSeconds = timeoutSeconds;
    if (Error err = http::Perform(request, response))
        return err;
    // A transport error is returned as it is. An HTTP answer outside 200..299 becomes an error
    // built from the response.
    if (response.status < 200 || response.status > 299)
        return Error(store::DescribeFailure(response));
    return {};
}

bool AwsS3::doNotUpload(const std::string &bucketName, const std::string &localFileName, const std::string &objectName)
{
    http::Response head;
    // Any failure here, a missing object (non-2xx) included, returns false, which means the file
    // is uploaded.
    if (Error err = send("HEAD", bucketName, objectName, {}, nullptr, 0, head)) {
        logger::Error("Aws get object head error:", err, "Key:", objectName);
        return false;
    }
    const auto [localSize, sizeErr] = fileutils::GetFileSize(localFileName);
    if (sizeErr) {
        logger::Error("Get file size error:", sizeErr, "File name:", localFileName);
        return false;
    }
    int64_t remoteSize = 0;
    int64_t remoteTime = 0;
    const auto length = head.headers.find("content-length");
    const auto modified = head.headers.find("last-modified");
    // The answer must carry both a length and a modification time; otherwise the file is uploaded.
    if (length == head.headers.end() || modified == head.headers.end())
        return false;
    Error lengthErr;
    std::tie(remoteSize, lengthErr) = download::ParseSize(length->second);
    if (lengthErr)
        return false;
    if (!timetext::ParseHttpDate(modified->second, remoteTime))
        return false;
    // The skip rule and what a skip records are left to the global helpers, which get the local
    // and remote sizes, the remote time and the current time.
    const auto d = global::decideSkip(localSize, remoteSize, remoteTime, static_cast<int64_t>(std::time(nullptr)));
    return global::applySkipDecision(d, objectName, localSize);
}

Error AwsS3::simpleUpload(const std::string &bucketName, const std::string &localFileName, const std::string &objectName)
{
    logger::Info("Aws simple upload file:", localFileName, "=>", objectName);
    std::string data;
    bool openFailed = false;
    // The whole file is held in memory and reused across retries, so every attempt sends the same
    // bytes.
    if (Error err = fileutils::ReadWholeFile(localFileName, data, &openFailed)) {
        logger::Error(openFailed ? "File open error:" : "File data read error:", err, "File name:", localFileName);
        return FileIOError();
    }
    const Error err = global::Retry(
        [&]() {
            http::Response r;
            return send("PUT", bucketName, objectName, {}, data.data(), data.size(), r);
        },
        [&](const Error &reason, int attempt) {
            logger::Error("Aws simple upload error:", reason, "Time:", attempt, "Key:", objectName);
        },
        [&](const Error &reason) { logger::Error("Aws simple upload error:", reason, "Key:", objectName); },
        global::RetryPause());
    if (!err)
        logger::Info("Aws simple upload file success:", objectName);
    return err;
}

std::pair<std::string, Error> AwsS3::initMultipartUploadEvent(const std::string &bucketName,
                                                              const std::string &objectName)
{
    std::string uploadId;
    const Error err = global::Retry(
        [&]() -> Error {
            http::Response r;
            // POST with the bare "uploads" sub-resource. The upload id is taken from the answer,
            // and an answer without an id counts as a failed attempt and is retried.
            if (Error e = send("POST", bucketName, objectName, {{"uploads", ""}}, nullptr, 0, r))
                return e;
            Error idErr;
            std::tie(uploadId, idErr) = store::UploadIdOf(r);
            return idErr;
        },
        [&](const Error &reason, int attempt) {
            logger::Warning("Aws initMultipartUploadEvent error:", reason, "time:", attempt, "key:", objectName,
                            "Bucket:", bucketName);
        },
        [&](const Error &reason) { logger::Error("Aws initMultipartUploadEvent error:", reason); }, global::RetryPause());
    if (err)
        return {{}, err};
    logger::Info("Aws upload id:", uploadId, "Key:", objectName);
    return {uploadId, {}};
}

std::pair<std::string, Error> AwsS3::uploadPart(const std::string &uploadId, int fd, const fileChunk &chunk,
                                                std::string &buffer)
{
    // The part is read once, before the retry loop, so every retry resends the same bytes. The
    // buffer is reused from part to part.
    if (Error err = fileutils::ReadAt(fd, chunk.offset, chunk.size, buffer)) {
        logger::Error("File read error:", err);
        return {{}, FileIOError()};
    }
    std::string etag;
    const Error err = global::Retry(
        [&]() -> Error {
            http::Response r;
            if (Error e = send("PUT", chunk.bucketName, chunk.objectName,
                               {{"partNumber", std::to_string(chunk.number)}, {"uploadId", uploadId}}, buffer.data(),
                               buffer.size(), r))
                return e;
            const auto it = r.headers.find("etag");
            // The ETag is required because the completion list needs one for every part.
            if (it == r.headers.end() || it->second.empty())
                return Error("part answer has no ETag");
            etag = it->second;
            return {};
        },
        [&](const Error &reason, int attempt) {
            logger::Warning("Aws upload part error:", reason, "Time:", attempt, "Upload id:", uploadId);
        },
        [&](const Error &reason) { logger::Error("Aws upload part error:", reason, "Upload id:", uploadId); },
        global::RetryPause());
    if (err)
        return {{}, err};
    return {etag, {}};
}

Error AwsS3::completedUpload(const std::string &bucketName, const std::string &objectName, const std::string &uploadId,
                             const std::vector<Part> &parts)
{
    // The completion body is built once and resent unchanged on each retry.
    const std::string body = store::CompletionXml(parts);
    const Error err = global::Retry(
        [&]() {
            http::Response r;
            if (Error e = send("POST", bucketName, objectName, {{"uploadId", uploadId}}, body.data(), body.size(), r))
                return e;
            // Even a 2xx answer is checked again by CompletionOutcome before the attempt counts as
            // done.
            return store::CompletionOutcome(r);
        },
        [&](const Error &reason, int attempt) {
            logger::Warning("Aws completedUpload error:", reason, "Upload id:", uploadId, "time:", attempt);
        },
        [&](const Error &reason) {
            logger::Error("Aws completedUpload error:", reason, "Upload id:", uploadId, "Key:", objectName);
        },
        global::RetryPause());
    if (!err)
        logger::Info("Aws file upload success:", uploadId, objectName);
    return err;
}

Error AwsS3::UploadFile(const std::string &bucketName, const std::string &localFileName, const std::string &objectName)
{
    logger::Info("Aws upload file:", localFileName, "Bucket:", bucketName, "Key:", objectName);
    struct Finished {
        // The destructor runs on every return, whether the file was uploaded, skipped or failed,
        // so the finished count can reach the total.
        ~Finished() { global::addUploadedOne(); }
    } finished; // uploaded, skipped or failed: the file counts as finished

    if (!ValidBucketName(bucketName)) {
        logger::Error("Aws bucket name invalid:", bucketName, "Key:", objectName);
        return ProgramError();
    }
    // A skipped file returns success without any transfer.
    if (doNotUpload(bucketName, localFileName, objectName))
        return {};
    const auto [size, sizeErr] = fileutils::GetFileSize(localFileName);
    if (sizeErr) {
        logger::Error("Get file size error:", sizeErr, "File name:", localFileName);
        return FileIOError();
    }
    // An empty file has no data to split into parts, so it goes as one plain PUT.
    if (size == 0)
        return simpleUpload(bucketName, localFileName, objectName);

    const auto [uploadId, initErr] = initMultipartUploadEvent(bucketName, objectName);
    if (initErr)
        return initErr;
    // The part size depends on the file size.
    const auto [chunks, chunkErr] = global::getFileChunks(bucketName, localFileName, objectName,
                                                          global::s3PartSize(size));
    if (chunkErr)
        return chunkErr;
    Fd file;
    // O_CLOEXEC keeps the descriptor out of any child process.
    file.fd = ::open(localFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) {
        logger::Error("File open error:", "open " + localFileName + ": " + fileutils::SystemError(errno));
        return FileIOError();
    }
    std::vector<Part> parts;
    parts.reserve(chunks.size());
    std::string buffer;
    // Parts go in order on this thread. The first part that still fails after its retries ends the
    // upload without the completion call.
    for (size_t i = 0; i < chunks.size(); ++i) {
        logger::Info("Aws upload chunk:", i, localFileName, "=>", objectName);
        const auto [etag, partErr] = uploadPart(uploadId, file.fd, chunks[i], buffer);
        if (partErr)
            return partErr;
        // Progress bytes are counted only after a part has succeeded, so a retried part is counted
        // once.
        global::addUploadedBytes(chunks[i].size);
        // Parts are listed in chunk order with their chunk numbers, which is the order the
        // completion XML receives them.
        parts.push_back({chunks[i].number, etag});
    }
    return completedUpload(bucketName, objectName, uploadId, parts);
}

// One GET of the whole object, written beside the target and moved over it only when the answer passed
// the download check, so a failed, cut-off or wrong answer never destroys an earlier file.
// Raw reasons go to the log only.
Error AwsS3::DownloadFile(const std::string &bucketName, const std::string &objectName, const std::string &localFileName)
{
    if (!ValidBucketName(bucketName)) {
        logger::Error("Aws bucket name invalid:", bucketName, "Key:", objectName);
        return ProgramError();
    }
    download::TempTarget target(localFileName);
    // The target is opened before any request is sent, so a local file problem returns without
    // network traffic.
    if (Error err = target.Open(true)) {
        logger::Error("Aws download file error:", err, "Key:", objectName);
        return FileIOError();
    }
    int64_t copied = 0;
    Error writeErr;
    http::Response response;
    // Each piece is written at the running offset. Returning false after a failed write stops the
    // transfer.
    const Error err = send("GET", bucketName, objectName, {}, nullptr, 0, response, [&](const char *data, size_t size) {
        if ((writeErr = target.WriteAt(data, size, copied)))
            return false;
        copied += static_cast<int64_t>(size);
        return true;
    }, kDownloadDeadlineSeconds);
    // The answer is checked only when the transfer and all writes succeeded; it is checked against
    // the byte count actually written.
    const Error answerErr = writeErr || err ? Error() : download::CheckAnswer(response, {}, copied).error;
    if (writeErr || err || answerErr) {
        target.Discard();
        // The log shows the first error found, in the order: write, transport, answer check.
        logger::Error("Aws download file error:", writeErr ? writeErr : err ? err : answerErr, "Key:", objectName);
        // A local write failure is reported as file I/O. A transport or answer failure is reported
        // as a network error.
        return writeErr ? FileIOError() : NetworkError();
    }
    // Only a successful commit replaces the target. If the commit fails, the temporary file is
    // discarded.
    if (Error commitErr = target.Commit()) {
        target.Discard();
        logger::Error("Aws download file error:", commitErr, "Key:", objectName);
        return FileIOError();
    }
    logger::Info("Download success, Content length:", copied);
    return {};
}
