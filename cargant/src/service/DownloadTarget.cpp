#include "service/DownloadTarget.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "logger/Crash.h"
#include "utils/FileUtils.h"

namespace download {

TempTarget::TempTarget(std::string target) : m_target(std::move(target)), m_path(m_target + kTempSuffix) {}

TempTarget::~TempTarget()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Error TempTarget::Open(bool truncate)
{
    Error err;
    std::tie(m_fd, err) = fileutils::OpenForWriting(m_path, truncate);
    return err;
}

std::pair<int64_t, Error> TempTarget::Size() const
{
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return {0, Error("stat " + m_path + ": " + fileutils::SystemError(errno))};
    return {static_cast<int64_t>(st.st_size), {}};
}

Error TempTarget::Fits(int64_t size) const
{
    struct statvfs fs {};
    // A file system that tells nothing of its size refuses nothing here.
    const unsigned __int128 total =
        ::fstatvfs(m_fd, &fs) == 0 ? static_cast<unsigned __int128>(fs.f_blocks) * fs.f_frsize : 0;
    return FitsFileSystem(size, total, m_path);
}

Error TempTarget::Resize(int64_t size)
{
    if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0)
        return Error("truncate " + m_path + ": " + fileutils::SystemError(errno));
    return {};
}

Error TempTarget::WriteAt(const char *data, size_t size, int64_t offset) const
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(m_fd, data + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Error("write " + m_path + ": " + fileutils::SystemError(n < 0 ? errno : ENOSPC));
        done += static_cast<size_t>(n);
    }
    return {};
}

Error TempTarget::Commit()
{
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        return Error("close " + m_path + ": " + fileutils::SystemError(errno));
    if (std::rename(m_path.c_str(), m_target.c_str()) != 0)
        return Error("rename " + m_path + " " + m_target + ": " + fileutils::SystemError(errno));
    return {};
}

void TempTarget::Discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    ::unlink(m_path.c_str());
}

std::pair<int64_t, Error> ParseSize(const std::string &text)
{
    int64_t value = 0;
    bool valid = !text.empty();
    for (const char c : text) {
        const int digit = c - '0';
        if (c < '0' || c > '9' || value > (INT64_MAX - digit) / 10) {
            valid = false;
            break;
        }
        value = value * 10 + digit;
    }
    if (!valid)
        return {0, Error("strconv.ParseInt: parsing \"" + text.substr(0, 64) + "\": invalid syntax")};
    return {value, {}};
}

Error FitsFileSystem(int64_t size, unsigned __int128 totalBytes, const std::string &path)
{
    if (size < 0 || (totalBytes != 0 && static_cast<unsigned __int128>(size) > totalBytes))
        return Error("write " + path + ": " + std::to_string(size) + " bytes do not fit on the disk");
    return {};
}

Error WholeAnswer(const http::Response &answer, int64_t expected, int64_t written)
{
    const auto length = answer.headers.find("content-length");
    if (length == answer.headers.end())
        return Error("answer declares no length; " + std::to_string(written) + " bytes arrived");
    const auto [declared, err] = ParseSize(length->second);
    if (err)
        return Error("answer length unreadable: " + err.message() + "; " + std::to_string(written) + " bytes arrived");
    if (written != declared || (expected >= 0 && written != expected))
        return Error(std::to_string(written) + " of " + std::to_string(expected >= 0 ? expected : declared) +
                     " bytes arrived (answer declared " + std::to_string(declared) + ")");
    return {};
}

namespace {

nlohmann::json checkpointOf(const Plan &plan, const std::vector<char> &done)
{
    nlohmann::json parts = nlohmann::json::array();
    for (size_t i = 0; i < done.size(); ++i)
        if (done[i])
            parts.push_back(i);
    return {{"Bucket", plan.bucket}, {"Key", plan.key},           {"Size", plan.size},
            {"ETag", plan.etag},     {"PartSize", plan.partSize}, {"Done", parts}};
}

// The checkpoint as saved. The tag is the store's text: bytes that are no UTF-8 are replaced.
std::string checkpointText(const Plan &plan, const std::vector<char> &done)
{
    return checkpointOf(plan, done).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Error saveCheckpoint(const Plan &plan, const std::vector<char> &done)
{
    // Written beside and renamed, so a run that is killed never leaves half a checkpoint.
    const std::string next = plan.checkpoint + ".new";
    const std::string text = checkpointText(plan, done);
    const auto [fd, openErr] = fileutils::OpenForWriting(next, true);
    if (openErr)
        return openErr;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || std::rename(next.c_str(), plan.checkpoint.c_str()) != 0)
        return Error("write " + plan.checkpoint + ": " + fileutils::SystemError(errno));
    return {};
}

// The parts a checkpoint of this very object records as done; false when there is nothing to resume.
bool loadCheckpoint(const Plan &plan, std::vector<char> &done)
{
    std::string text;
    if (fileutils::ReadWholeFile(plan.checkpoint, text))
        return false;
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return false;
    const nlohmann::json fresh = nlohmann::json::parse(checkpointText(plan, {}));
    for (const char *field : {"Bucket", "Key", "Size", "ETag", "PartSize"})
        if (doc.value(field, nlohmann::json()) != fresh[field])
            return false;
    const auto parts = doc.find("Done");
    if (parts == doc.end() || !parts->is_array())
        return false;
    for (const auto &p : *parts) {
        if (!p.is_number_unsigned() || p.get<size_t>() >= done.size())
            return false;
        done[p.get<size_t>()] = 1;
    }
    return true;
}

} // namespace

Error Parallel(const Plan &plan, const std::string &target, const RangeFetch &fetch)
{
    if (plan.size < 0 || plan.partSize < 1)
        return Error("download plan: size " + std::to_string(plan.size) + ", part size " + std::to_string(plan.partSize));
    TempTarget temp(target);
    Error failure = temp.Open(false);
    if (failure)
        return failure;
    const auto [tempSize, sizeErr] = temp.Size();
    // A size the store declares is checked before anything is sized after it; a file to resume stays.
    if ((failure = temp.Fits(plan.size))) {
        if (plan.checkpoint.empty() || tempSize == 0)
            temp.Discard();
        return failure;
    }
    const int64_t count = plan.size / plan.partSize + (plan.size % plan.partSize != 0 ? 1 : 0);
    std::vector<char> done(static_cast<size_t>(count), 0);
    const bool resumed =
        !plan.checkpoint.empty() && !sizeErr && tempSize == plan.size && loadCheckpoint(plan, done);
    if (!resumed) {
        std::fill(done.begin(), done.end(), 0);
        failure = temp.Resize(0);
        if (!failure)
            failure = temp.Resize(plan.size);
        if (!failure && !plan.checkpoint.empty())
            failure = saveCheckpoint(plan, done);
    }
    if (failure)
        return failure;

    std::mutex mutex;
    size_t next = 0;
    bool changed = false; // a part came from another version: nothing of this attempt may be resumed
    auto work = [&]() -> Error {
        for (;;) {
            size_t index;
            {
                std::lock_guard<std::mutex> lock(mutex);
                while (next < done.size() && done[next])
                    ++next;
                if (failure || next >= done.size())
                    return {};
                index = next++;
            }
            const int64_t first = static_cast<int64_t>(index) * plan.partSize;
            const int64_t last = first + std::min(plan.partSize, plan.size - first) - 1;
            const std::string range = "range " + std::to_string(first) + "-" + std::to_string(last) + ": ";
            int64_t written = 0;
            Error writeErr;
            http::Response answer;
            Error err = fetch(first, last, [&](const char *data, size_t size) {
                if (static_cast<int64_t>(size) > last + 1 - first - written)
                    writeErr = Error(range + "too many bytes");
                else
                    writeErr = temp.WriteAt(data, size, first + written);
                written += static_cast<int64_t>(size);
                return !writeErr;
            }, answer);
            const auto tag = answer.headers.find("etag");
            const bool otherVersion =
                !err && !plan.etag.empty() && tag != answer.headers.end() && !tag->second.empty() && tag->second != plan.etag;
            if (writeErr)
                err = writeErr;
            else if (otherVersion)
                err = Error(range + "the object changed during the download (ETag " + plan.etag + ", then " +
                            tag->second.substr(0, 128) + ")");
            else if (!err)
                if (const Error whole = WholeAnswer(answer, last - first + 1, written))
                    err = Error(range + whole.message());
            std::lock_guard<std::mutex> lock(mutex);
            changed = changed || otherVersion;
            if (!err) {
                done[index] = 1;
                if (!plan.checkpoint.empty())
                    err = saveCheckpoint(plan, done);
            }
            if (err)
                return err;
        }
    };
    auto worker = [&] {
        const Error err = crash::Guarded(work);
        std::lock_guard<std::mutex> lock(mutex);
        if (err && !failure)
            failure = err;
    };
    std::vector<std::thread> threads;
    const int64_t workers = std::max<int64_t>(1, std::min<int64_t>(plan.workers, count));
    for (int64_t i = 0; i < workers; ++i) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error &e) {
            // Fewer routines than planned still finish the parts; none at all is a failure.
            if (threads.empty())
                failure = Error(std::string("start download routine: ") + e.what());
            break;
        }
    }
    for (std::thread &t : threads)
        t.join();
    if (!failure)
        failure = temp.Commit();
    if (failure) {
        if (plan.checkpoint.empty() || changed)
            temp.Discard();
        if (!plan.checkpoint.empty() && changed)
            ::unlink(plan.checkpoint.c_str());
        return failure;
    }
    if (!plan.checkpoint.empty())
        ::unlink(plan.checkpoint.c_str());
    return {};
}

} // namespace download
