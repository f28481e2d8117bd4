#include "logic/Downloader.h"

#include <cerrno>
#include <curl/curl.h>
#include <tuple>
#include <unistd.h>

#include "logger/Logger.h"
#include "output/Output.h"
#include "service/DownloadTarget.h"
#include "utils/FileUtils.h"
#include "utils/HttpClient.h"

namespace {

// The path part of the address, or the reason it does not parse.
std::pair<std::string, Error> urlPath(const std::string &url)
{
    CURLU *h = curl_url();
    std::pair<std::string, Error> out;
    if (const CURLUcode rc = curl_url_set(h, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
        out.second = Error(std::string("parse \"") + url + "\": " + curl_url_strerror(rc));
    } else {
        char *path = nullptr;
        if (curl_url_get(h, CURLUPART_PATH, &path, 0) == CURLUE_OK && path)
            out.first = path;
        curl_free(path);
    }
    curl_url_cleanup(h);
    return out;
}

struct Fd {
    int fd = -1;
    ~Fd() { close(); }
    int close()
    {
        const int rc = fd >= 0 ? ::close(fd) : 0;
        fd = -1;
        return rc;
    }
};

} // namespace

Error Downloader::Execute()
{
    logger::Info("Download:", Url, SavePath);
    const std::string folder = fileutils::FolderOf(SavePath);
    if (!fileutils::FileOrDirExists(folder)) {
        logger::Error("Dir not exists:", folder);
        return FileIOError();
    }
    const std::string tempPath = SavePath + ".cvntmp";
    Fd temp;
    Error openErr;
    std::tie(temp.fd, openErr) = fileutils::OpenForWriting(tempPath, true);
    if (openErr) {
        logger::Error("Create file error:", openErr);
        return FileIOError();
    }

    bool totalSet = false;
    http::Response response;
    auto setTotal = [&] {
        if (totalSet)
            return;
        totalSet = true;
        // No declared length (or none that reads) counts as an unknown total, 0, never a negative one.
        output::SetTotalTransBytes(download::DeclaredLength(response).first);
    };
    int64_t received = 0;
    Error writeErr;
    http::Request request;
    request.url = Url;
    request.followRedirects = true;
    request.stallSeconds = kReadLimitSeconds;
    request.onBody = [&](const char *data, size_t size) {
        if (response.status != 200)
            return true;
        setTotal();
        received += static_cast<int64_t>(size);
        for (size_t done = 0; done < size; done += kPieceSize) {
            const size_t n = std::min(kPieceSize, size - done);
            output::AddUploadedBytes(static_cast<int64_t>(n));
            if (const int err = fileutils::WriteAll(temp.fd, data + done, n)) {
                writeErr = Error("write " + tempPath + ": " + fileutils::SystemError(err));
                return false;
            }
        }
        return true;
    };
    const Error err = http::Perform(request, response);
    if (writeErr) {
        logger::Error("File write error: ", writeErr);
        return FileIOError();
    }
    // Without a whole 200 header block the request itself failed; a failure after it is the body's.
    if (err && (response.status != 200 || !response.headersDone)) {
        logger::Error("Http get request error:", err);
        return NetworkError();
    }
    setTotal();
    if (response.status != 200) {
        const auto [path, parseErr] = urlPath(Url);
        if (parseErr)
            logger::Error("Http status:", response.status, "error:", parseErr);
        else
            logger::Error("Http status:", response.status, "url:", path);
        return NetworkError();
    }
    if (err) {
        logger::Error("readerBuffer error: ", response.stalled ? Error("time out") : err);
        return NetworkError();
    }
    // The transfer reads a length it cannot parse as none, and of two lengths only one: it then takes
    // whatever came before the connection closed, which is no whole file. A body without any length is
    // read to its end.
    download::Asked whole;
    whole.lengthRequired = false;
    if (const Error answerErr = download::CheckAnswer(response, whole, received).error) {
        logger::Error("readerBuffer error: ", answerErr);
        return NetworkError();
    }
    // On the disk before it takes the target's name, as every store's download (TempTarget::Commit).
    if (::fdatasync(temp.fd) != 0) {
        logger::Error("File write error: ", Error("sync " + tempPath + ": " + fileutils::SystemError(errno)));
        return FileIOError();
    }
    if (temp.close() != 0) {
        logger::Error("File write error: ", Error("close " + tempPath + ": " + fileutils::SystemError(errno)));
        return FileIOError();
    }
    if (const Error moveErr = fileutils::MoveIntoPlace(tempPath, SavePath)) {
        logger::Error("File rename error:", moveErr);
        return FileIOError();
    }
    logger::Info("Download success:", Url, SavePath);
    return {};
}
