#include "service/AwsS3.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <tinyxml2.h>
#include <unistd.h>

#include "logger/Logger.h"
#include "output/Output.h"
#include "service/AwsSigV4.h"
#include "utils/Encoding.h"
#include "utils/FileUtils.h"
#include "utils/TimeText.h"

namespace {

std::string xmlText(const tinyxml2::XMLElement *parent, const char *name)
{
    const tinyxml2::XMLElement *e = parent ? parent->FirstChildElement(name) : nullptr;
    return e && e->GetText() ? e->GetText() : "";
}

// The reason of a refused request: status and, when the store sent one, its error code and message.
std::string describeFailure(const http::Response &r)
{
    std::string reason = "HTTP " + std::to_string(r.status);
    tinyxml2::XMLDocument doc;
    if (!r.body.empty() && doc.Parse(r.body.data(), r.body.size()) == tinyxml2::XML_SUCCESS) {
        const tinyxml2::XMLElement *root = doc.FirstChildElement("Error");
        if (root)
            reason += " " + xmlText(root, "Code") + ": " + xmlText(root, "Message");
    }
    return reason;
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

bool AwsS3::ValidBucketName(const std::string &name)
{
    if (name.size() < 3 || name.size() > 63)
        return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    }
    return name.front() != '-' && name.back() != '-';
}

std::pair<std::string, Error> AwsS3::BaseUrl(const std::string &endpoint, const std::string &region)
{
    std::string e = endpoint;
    if (e.empty())
        e = "s3." + (region.empty() ? std::string("us-east-1") : region) + ".amazonaws.com";
    std::string scheme = "https";
    std::string host = e;
    if (const size_t sep = e.find("://"); sep != std::string::npos) {
        scheme = e.substr(0, sep);
        for (char &c : scheme)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (scheme != "http" && scheme != "https")
            return {{}, Error("unsupported endpoint scheme: " + e.substr(0, sep))};
        host = e.substr(sep + 3);
    }
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    if (host.empty() || host.find_first_of("/?#@ \r\n\\") != std::string::npos)
        return {{}, Error("invalid endpoint: " + endpoint)};
    return {scheme + "://" + host, {}};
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
                  http::Response &response)
{
    AwsSigningInput in;
    in.method = method;
    in.host = m_client.host;
    in.canonicalPath = "/" + bucket + "/" + encoding::UriEncode(key, true);
    in.query = query;
    in.payloadHash = encoding::Sha256Hex(body ? body : "", bodySize);
    in.time = std::time(nullptr);

    http::Request request;
    request.method = method;
    request.url = m_client.scheme + "://" + m_client.host + in.canonicalPath;
    std::string q;
    for (const auto &p : query) {
        q += q.empty() ? "?" : "&";
        q += encoding::UriEncode(p.first, false);
        if (!p.second.empty()) // "?uploads" goes bare; it signs as "uploads="
            q += "=" + encoding::UriEncode(p.second, false);
    }
    request.url += q;
    request.headers = AwsSign(in, m_client.ak, m_client.sk, m_client.region);
    request.body = body;
    request.bodySize = bodySize;
    if (Error err = http::Perform(request, response))
        return err;
    if (response.status < 200 || response.status > 299)
        return Error(describeFailure(response));
    // A completion can fail after its 200 status line: the store then sends an error document.
    if (method == "POST" && response.body.find("<Error>") != std::string::npos)
        return Error(describeFailure(response));
    return {};
}

bool AwsS3::doNotUpload(const std::string &bucketName, const std::string &localFileName, const std::string &objectName)
{
    http::Response head;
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
    if (length == head.headers.end() || modified == head.headers.end())
        return false;
    try {
        size_t used = 0;
        remoteSize = std::stoll(length->second, &used);
        if (used != length->second.size())
            return false;
    } catch (const std::exception &) {
        return false;
    }
    if (!timetext::ParseHttpDate(modified->second, remoteTime))
        return false;
    const auto d = global::decideSkip(localSize, remoteSize, remoteTime, static_cast<int64_t>(std::time(nullptr)));
    return global::applySkipDecision(d, objectName, localSize);
}

Error AwsS3::simpleUpload(const std::string &bucketName, const std::string &localFileName, const std::string &objectName)
{
    logger::Info("Aws simple upload file:", localFileName, "=>", objectName);
    std::string data;
    bool openFailed = false;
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
            if (Error e = send("POST", bucketName, objectName, {{"uploads", ""}}, nullptr, 0, r))
                return e;
            tinyxml2::XMLDocument doc;
            if (doc.Parse(r.body.data(), r.body.size()) != tinyxml2::XML_SUCCESS)
                return Error("initiate answer is not XML");
            uploadId = xmlText(doc.FirstChildElement("InitiateMultipartUploadResult"), "UploadId");
            return uploadId.empty() ? Error("initiate answer has no UploadId") : Error();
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
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement *root = doc.NewElement("CompleteMultipartUpload");
    doc.InsertEndChild(root);
    for (const Part &p : parts) {
        tinyxml2::XMLElement *part = root->InsertNewChildElement("Part");
        part->InsertNewChildElement("PartNumber")->SetText(p.number);
        part->InsertNewChildElement("ETag")->SetText(p.etag.c_str());
    }
    tinyxml2::XMLPrinter printer(nullptr, true);
    doc.Print(&printer);
    const std::string body(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
    const Error err = global::Retry(
        [&]() {
            http::Response r;
            return send("POST", bucketName, objectName, {{"uploadId", uploadId}}, body.data(), body.size(), r);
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
        ~Finished() { global::addUploadedOne(); }
    } finished; // uploaded, skipped or failed: the file counts as finished

    if (!ValidBucketName(bucketName)) {
        logger::Error("Aws bucket name invalid:", bucketName, "Key:", objectName);
        return ProgramError();
    }
    if (doNotUpload(bucketName, localFileName, objectName))
        return {};
    const auto [size, sizeErr] = fileutils::GetFileSize(localFileName);
    if (sizeErr) {
        logger::Error("Get file size error:", sizeErr, "File name:", localFileName);
        return FileIOError();
    }
    if (size == 0)
        return simpleUpload(bucketName, localFileName, objectName);

    const auto [uploadId, initErr] = initMultipartUploadEvent(bucketName, objectName);
    if (initErr)
        return initErr;
    const auto [chunks, chunkErr] = global::getFileChunks(bucketName, localFileName, objectName,
                                                          global::s3PartSize(size));
    if (chunkErr)
        return chunkErr;
    Fd file;
    file.fd = ::open(localFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) {
        logger::Error("File open error:", "open " + localFileName + ": " + fileutils::SystemError(errno));
        return FileIOError();
    }
    std::vector<Part> parts;
    parts.reserve(chunks.size());
    std::string buffer;
    for (size_t i = 0; i < chunks.size(); ++i) {
        logger::Info("Aws upload chunk:", i, localFileName, "=>", objectName);
        const auto [etag, partErr] = uploadPart(uploadId, file.fd, chunks[i], buffer);
        if (partErr)
            return partErr;
        global::addUploadedBytes(chunks[i].size);
        parts.push_back({chunks[i].number, etag});
    }
    return completedUpload(bucketName, objectName, uploadId, parts);
}

Error AwsS3::DownloadFile(const std::string &, const std::string &objectName, const std::string &)
{
    // Object downloads come with the batch download mode.
    logger::Error("Aws download is not available in this build, Key:", objectName);
    return ProgramError();
}
