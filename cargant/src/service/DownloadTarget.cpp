#include "service/DownloadTarget.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "logger/Crash.h"
#include "utils/Crc64.h"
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
    if (const int err = fileutils::WriteAll(m_fd, data, size, offset))
        return Error("write " + m_path + ": " + fileutils::SystemError(err));
    return {};
}

std::pair<uint64_t, Error> TempTarget::Crc64() const
{
    const auto [crc, err] = crc64::OfFile(m_fd);
    if (err)
        return {0, Error("read " + m_path + ": " + fileutils::SystemError(err))};
    return {crc, {}};
}

Error TempTarget::Sync() const
{
    if (::fdatasync(m_fd) != 0)
        return Error("sync " + m_path + ": " + fileutils::SystemError(errno));
    return {};
}

bool FileIdentity::operator==(const FileIdentity &other) const
{
    return std::tie(device, inode, size, modified, changed) ==
        std::tie(other.device, other.inode, other.size, other.modified, other.changed);
}

std::pair<FileIdentity, Error> TempTarget::Identity() const
{
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return {{}, Error("stat " + m_path + ": " + fileutils::SystemError(errno))};
    FileIdentity id;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<int64_t>(st.st_size);
    id.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return {id, {}};
}

Error TempTarget::Close()
{
    const int fd = m_fd;
    m_fd = -1;
    if (fd >= 0 && ::close(fd) != 0)
        return Error("close " + m_path + ": " + fileutils::SystemError(errno));
    return {};
}

Error TempTarget::Commit()
{
    // On the disk before it takes the target's name: after a power cut the target is the earlier file
    // or the whole new one, never a name over bytes that were lost. A file its owner closed was synced
    // by the owner.
    if (m_fd >= 0) {
        if (Error err = Sync())
            return err;
    }
    if (Error err = Close())
        return err;
    return fileutils::MoveIntoPlace(m_path, m_target);
}

void TempTarget::Discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    ::unlink(m_path.c_str());
}

namespace {

// Decimal digits only, up to max: no sign, space or other base a lenient parser would forgive.
bool parseDecimal(const std::string &text, uint64_t max, uint64_t &value)
{
    value = 0;
    for (const char c : text) {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (c < '0' || c > '9' || value > (max - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return !text.empty();
}

} // namespace

std::pair<int64_t, Error> ParseSize(const std::string &text)
{
    uint64_t value = 0;
    if (!parseDecimal(text, INT64_MAX, value))
        return {0, Error("strconv.ParseInt: parsing \"" + text.substr(0, 64) + "\": invalid syntax")};
    return {static_cast<int64_t>(value), {}};
}

Error FitsFileSystem(int64_t size, unsigned __int128 totalBytes, const std::string &path)
{
    if (size < 0 || (totalBytes != 0 && static_cast<unsigned __int128>(size) > totalBytes))
        return Error("write " + path + ": " + std::to_string(size) + " bytes do not fit on the disk");
    return {};
}

std::string OpaqueTag(const std::string &tag)
{
    std::string t = tag.compare(0, 2, "W/") == 0 ? tag.substr(2) : tag;
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"')
        t = t.substr(1, t.size() - 2);
    return t;
}

std::pair<std::string, Error> OneField(const http::Response &answer, const std::string &name)
{
    const auto [begin, end] = answer.headers.equal_range(name);
    for (auto it = begin; it != end; ++it) {
        if (it->second != begin->second)
            return {{}, Error("answer declares " + name + " twice: " + begin->second.substr(0, 64) + ", then " +
                              it->second.substr(0, 64))};
    }
    return {begin == end ? std::string() : begin->second, {}};
}

std::pair<std::optional<uint64_t>, Error> StatedCrc(const http::Response &answer, const std::string &field)
{
    const auto [text, repeated] = OneField(answer, field);
    if (repeated)
        return {std::nullopt, repeated};
    if (answer.headers.count(field) == 0)
        return {std::nullopt, {}};
    uint64_t value = 0;
    if (!parseDecimal(text, UINT64_MAX, value))
        return {std::nullopt, Error("answer's " + field + " unreadable: strconv.ParseUint: parsing \"" +
                                    text.substr(0, 64) + "\": invalid syntax")};
    return {value, {}};
}

namespace {

// An answer's length: none declared (present false), or the one it declares, or why it cannot be read.
struct Length {
    bool present = false;
    int64_t value = 0;
    Error error;
};

Length lengthOf(const http::Response &answer)
{
    Length l;
    const auto [text, repeated] = OneField(answer, "content-length");
    l.present = answer.headers.count("content-length") != 0;
    if (repeated) {
        l.error = repeated;
    } else if (l.present) {
        std::tie(l.value, l.error) = ParseSize(text);
        if (l.error)
            l.error = Error("answer length unreadable: " + l.error.message());
    } else {
        l.error = Error("answer declares no length");
    }
    return l;
}

// "bytes FIRST-LAST/TOTAL" as a Content-Range states it; false when it says anything else.
bool parseContentRange(const std::string &text, int64_t &first, int64_t &last, int64_t &total)
{
    const size_t dash = text.find('-');
    const size_t slash = text.find('/');
    if (text.size() < 6 || strncasecmp(text.c_str(), "bytes ", 6) != 0 || dash == std::string::npos ||
        slash == std::string::npos || dash > slash)
        return false;
    Error e1, e2, e3;
    std::tie(first, e1) = ParseSize(text.substr(6, dash - 6));
    std::tie(last, e2) = ParseSize(text.substr(dash + 1, slash - dash - 1));
    std::tie(total, e3) = ParseSize(text.substr(slash + 1));
    return !e1 && !e2 && !e3 && first <= last && last < total;
}

// A store's text as a log line shows it: never more than a line's worth.
std::string clip(const std::string &text) { return text.substr(0, 128); }

} // namespace

std::pair<int64_t, Error> DeclaredLength(const http::Response &answer)
{
    const Length l = lengthOf(answer);
    return {l.error ? 0 : l.value, l.error};
}

Verdict CheckAnswer(const http::Response &answer, const Asked &asked, int64_t received)
{
    const std::string arrived = std::to_string(received) + " bytes arrived";
    const bool ranged = asked.last >= 0;
    // A store may answer a range that spans the whole object with the whole object.
    const bool whole = !ranged ||
        (answer.status == 200 && asked.first == 0 && asked.size >= 0 && asked.last + 1 == asked.size);
    if (whole && answer.status != 200)
        return {Error("HTTP " + std::to_string(answer.status) + " to a request for the whole object"), false};
    if (!whole && answer.status != 206)
        return {Error("HTTP " + std::to_string(answer.status) + " to a range request"), false};

    if (!OpaqueTag(asked.etag).empty()) {
        const auto [tag, tagErr] = OneField(answer, "etag");
        if (tagErr)
            return {tagErr, true};
        if (OpaqueTag(tag) != OpaqueTag(asked.etag))
            return {Error("the object changed during the download (ETag " + clip(asked.etag) + ", then " +
                          (tag.empty() ? std::string("none") : clip(tag)) + ")"),
                    true};
    }
    std::optional<uint64_t> crc;
    if (!asked.crc.field.empty()) {
        Error crcErr;
        std::tie(crc, crcErr) = StatedCrc(answer, asked.crc.field);
        if (crcErr)
            return {crcErr, false};
        if (crc && asked.crc.value && *crc != *asked.crc.value)
            return {Error("the object changed during the download (CRC-64 " + std::to_string(*asked.crc.value) +
                          ", then " + std::to_string(*crc) + ")"),
                    true};
    }

    const int64_t expected = whole ? asked.size : asked.last - asked.first + 1;
    const Length length = lengthOf(answer);
    // A part must name its bytes; a whole object's answer has no need to, but when it does, it must
    // name them all.
    const bool named = !whole || answer.headers.count("content-range") != 0;
    int64_t first = 0, last = 0, total = 0;
    if (named) {
        const auto [range, rangeErr] = OneField(answer, "content-range");
        if (rangeErr)
            return {rangeErr, false};
        if (!parseContentRange(range, first, last, total))
            return {Error("answer has no readable Content-Range: \"" + clip(range) + "\""), false};
    }
    if (named && whole) {
        const int64_t declared = length.present && !length.error ? length.value : received;
        const bool otherSize = asked.size >= 0 && total != asked.size;
        if (first != 0 || last != total - 1)
            return {Error("answer is bytes " + std::to_string(first) + "-" + std::to_string(last) + " of an object of " +
                          std::to_string(total) + " bytes, not the whole object"),
                    otherSize};
        if (total != declared)
            return {Error("answer names an object of " + std::to_string(total) + " bytes and " +
                          (length.present ? "declares " : "carries ") + std::to_string(declared)),
                    otherSize};
    }
    if (!whole) {
        if (asked.size >= 0 && total != asked.size)
            return {Error("answer is part of an object of " + std::to_string(total) + " bytes, not " +
                          std::to_string(asked.size)),
                    true};
        if (first != asked.first || last != asked.last)
            return {Error("answer is bytes " + std::to_string(first) + "-" + std::to_string(last) + ", not the range asked"),
                    false};
    }

    if (length.error && (length.present || asked.lengthRequired))
        return {Error(length.error.message() + "; " + arrived), false};
    if (asked.lengthRequired && length.value > kLargestObject)
        return {Error("answer declares " + std::to_string(length.value) + " bytes, more than any store holds"), false};
    if (!length.present)
        return {expected < 0 || received == expected
                    ? Error()
                    : Error(std::to_string(received) + " of " + std::to_string(expected) + " bytes arrived"),
                false, crc};
    if (received != length.value || (expected >= 0 && received != expected))
        return {Error(std::to_string(received) + " of " + std::to_string(expected >= 0 ? expected : length.value) +
                      " bytes arrived (answer declared " + std::to_string(length.value) + ")"),
                // The whole object, but not of the size its HEAD gave.
                whole && asked.size >= 0 && length.value != asked.size};
    return {{}, false, crc};
}

namespace {

// The checkpoint file is the compact JSON of one object whose members, in name order, are Bucket,
// Crc64 (the whole object's checksum as the store stated it, once it did), Done (the finished parts'
// indexes), ETag, Key, PartSize and Size; later runs read it back, so its bytes stay exactly that, and
// one written before Crc64 existed still reads. It is written and read piece by piece: a table of
// millions of parts never sits in memory as text or as a document.
using PartTable = std::vector<bool>;

// A text as the checkpoint holds it: bytes that are no UTF-8 are replaced.
std::string jsonText(const std::string &text)
{
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The checkpoint's text around its Done array.
std::pair<std::string, std::string> checkpointFrame(const Plan &plan, std::optional<uint64_t> crc)
{
    return {"{\"Bucket\":" + jsonText(plan.bucket) + (crc ? ",\"Crc64\":" + std::to_string(*crc) : std::string()) +
                ",\"Done\":[",
            "],\"ETag\":" + jsonText(plan.etag) + ",\"Key\":" + jsonText(plan.key) +
                ",\"PartSize\":" + std::to_string(plan.partSize) + ",\"Size\":" + std::to_string(plan.size) + "}"};
}

Error saveCheckpoint(const Plan &plan, const PartTable &done, std::optional<uint64_t> crc)
{
    // Written beside and renamed, so a run that is killed never leaves half a checkpoint.
    const std::string next = plan.checkpoint + ".new";
    const auto [fd, openErr] = fileutils::OpenForWriting(next, true);
    if (openErr)
        return openErr;
    const auto [head, tail] = checkpointFrame(plan, crc);
    constexpr size_t kFlushAt = 64 * 1024;
    std::string text = head;
    int err = 0;
    bool first = true;
    for (size_t i = 0; i < done.size() && !err; ++i) {
        if (!done[i])
            continue;
        text += first ? "" : ",";
        text += std::to_string(i);
        first = false;
        if (text.size() >= kFlushAt) {
            err = fileutils::WriteAll(fd, text.data(), text.size());
            text.clear();
        }
    }
    text += tail;
    if (!err)
        err = fileutils::WriteAll(fd, text.data(), text.size());
    // On the disk before it takes its name: a checkpoint is trusted by the next run as it stands.
    if (!err && ::fsync(fd) != 0)
        err = errno;
    ::close(fd);
    const Error moved = err ? Error() : fileutils::MoveIntoPlace(next, plan.checkpoint);
    if (err || moved)
        ::unlink(next.c_str());
    if (moved)
        return Error("write " + plan.checkpoint + ": " + moved.message());
    return err ? Error("write " + plan.checkpoint + ": " + fileutils::SystemError(err)) : Error();
}

// How long a download goes on fetching before the parts it finished are synced and named in its
// checkpoint: a resume after a crash fetches at most this much again, and what was still in flight.
// Syncing after every 4 MiB part instead waits for the disk 256 times a GiB; once a second costs no
// time that shows (bench/cargant/run-bench oss).
constexpr std::chrono::milliseconds kCheckpointEvery {1000};

bool isFolder(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads a checkpoint's members as they stream by: the Done indexes go straight into the part table,
// the other members are kept only at the top level.
class CheckpointReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit CheckpointReader(PartTable &done) : m_done(done) {}

    std::map<std::string, nlohmann::json> members; // every top-level member but Done
    bool sawDone = false;

    bool null() override { return value(nullptr); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t v) override { return value(v); }
    bool number_unsigned(number_unsigned_t v) override
    {
        if (!m_inDone)
            return value(v);
        // A part index within the object, or the file is not this object's checkpoint.
        if (m_depth != 2 || v >= m_done.size())
            return false;
        m_done[static_cast<size_t>(v)] = true;
        return true;
    }
    bool number_float(number_float_t v, const string_t &) override { return value(v); }
    bool string(string_t &v) override { return value(std::move(v)); }
    bool binary(binary_t &) override { return false; }
    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override
    {
        if (m_depth == 1 && m_key == "Done") {
            if (sawDone)
                return false;
            sawDone = m_inDone = true;
            m_depth = 2;
            return true;
        }
        return m_depth > 0 && open();
    }
    bool end_array() override
    {
        m_inDone = false;
        return close();
    }
    bool key(string_t &k) override
    {
        if (m_depth == 1)
            m_key = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    bool value(nlohmann::json v)
    {
        if (m_inDone || m_depth == 0)
            return false;
        if (m_depth == 1)
            members[m_key] = std::move(v);
        return true;
    }
    bool open()
    {
        if (m_inDone)
            return false;
        if (m_depth == 1)
            members[m_key] = nlohmann::json::value_t::discarded; // no member we read is a structure
        ++m_depth;
        return true;
    }
    bool close()
    {
        --m_depth;
        return true;
    }

    PartTable &m_done;
    int m_depth = 0;
    std::string m_key;
    bool m_inDone = false;
};

// The parts a checkpoint of this very object records as done, and the checksum it records; false when
// there is nothing to resume: no checkpoint, one of another object or version, or one that is no
// checkpoint at all.
bool loadCheckpoint(const Plan &plan, PartTable &done, std::optional<uint64_t> &crc)
{
    const auto [head, tail] = checkpointFrame(plan, UINT64_MAX);
    // The longest checkpoint of this object lists every index once; a longer file is not one of ours.
    const uint64_t longest = head.size() + tail.size() + 64 + done.size() * (std::to_string(done.size()).size() + 1);
    struct stat st {};
    if (::stat(plan.checkpoint.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > longest)
        return false;
    std::ifstream in(plan.checkpoint, std::ios::binary);
    CheckpointReader reader(done);
    if (!in || !nlohmann::json::sax_parse(in, &reader) || !reader.sawDone)
        return false;
    const nlohmann::json expected = nlohmann::json::parse(head + tail);
    for (const char *field : {"Bucket", "Key", "Size", "PartSize"}) {
        const auto it = reader.members.find(field);
        if (it == reader.members.end() || it->second != expected[field])
            return false;
    }
    // Only a version known by the same tag then and now, and by no other checksum, is the same object.
    const auto tag = reader.members.find("ETag");
    const std::string now = OpaqueTag(expected["ETag"].get<std::string>());
    if (tag == reader.members.end() || !tag->second.is_string() || now.empty() ||
        OpaqueTag(tag->second.get<std::string>()) != now)
        return false;
    crc.reset();
    if (const auto stated = reader.members.find("Crc64"); stated != reader.members.end()) {
        if (!stated->second.is_number_unsigned())
            return false;
        crc = stated->second.get<uint64_t>();
    }
    return !crc || !plan.crc.value || crc == plan.crc.value;
}

} // namespace

Error PartsDownload::Attempt(const Plan &plan, const RangeFetch &fetch)
{
    using Clock = std::chrono::steady_clock;
    m_corrupt = m_stuck = false;
    if (plan.size < 0 || plan.size > kLargestObject || plan.partSize < 1)
        return Error("download plan: size " + std::to_string(plan.size) + ", part size " + std::to_string(plan.partSize));
    const bool resumable = !plan.checkpoint.empty() && !OpaqueTag(plan.etag).empty();
    TempTarget temp(m_target);
    Error failure = temp.Open(false);
    if (failure) {
        m_stuck = isFolder(temp.path());
        return failure;
    }
    if (m_finished) {
        // Only its move into place failed: the same file of the same version goes in as it is.
        const Finished &f = *m_finished;
        const auto [now, idErr] = temp.Identity();
        if (!idErr && now == f.file && f.size == plan.size && OpaqueTag(f.etag) == OpaqueTag(plan.etag) &&
            (!plan.crc.value || plan.crc.value == f.crc))
            return commit(temp, plan);
        m_finished.reset();
    }
    const auto [tempSize, sizeErr] = temp.Size();
    // A size the store declares is checked before anything is sized after it; a file to resume stays.
    if ((failure = temp.Fits(plan.size))) {
        if (!resumable || tempSize == 0)
            temp.Discard();
        return failure;
    }
    const int64_t count = plan.size / plan.partSize + (plan.size % plan.partSize != 0 ? 1 : 0);
    PartTable done(static_cast<size_t>(count), false);
    // The whole object's checksum as the parts state it (those of an earlier run included), where the
    // HEAD stated none.
    std::optional<uint64_t> partsCrc;
    const bool resumed = resumable && !sizeErr && tempSize == plan.size && loadCheckpoint(plan, done, partsCrc);
    if (!resumed) {
        done.assign(done.size(), false);
        partsCrc.reset();
        failure = temp.Resize(0);
        if (!failure)
            failure = temp.Resize(plan.size);
        if (!failure && resumable)
            failure = saveCheckpoint(plan, done, plan.crc.value);
        if (!resumable && !plan.checkpoint.empty())
            ::unlink(plan.checkpoint.c_str()); // an earlier one: what it records is of no version known now
    } else if (!plan.crc.value && !partsCrc && !done.empty() && std::find(done.begin(), done.end(), false) == done.end()) {
        // Nothing would state a checksum for a file resumed whole: its last part is fetched again, and
        // that answer does, if the store states one at all.
        done.back() = false;
    }
    if (failure) {
        // A folder where the checkpoint goes stays there: no attempt can resume, so nothing is kept.
        m_stuck = resumable && (isFolder(plan.checkpoint) || isFolder(plan.checkpoint + ".new"));
        if (!resumable || m_stuck)
            temp.Discard();
        return failure;
    }

    std::mutex mutex;
    size_t next = 0;
    // A part came from another version, or the file is not the object: nothing of it may be resumed.
    bool untrusted = false;
    size_t unsaved = 0; // parts finished that no checkpoint names yet
    bool saving = false;
    Clock::time_point lastSave = Clock::now();
    // Syncs the file, then names every part finished so far in the checkpoint: when due (a while after
    // the last time) or forced (nothing may come later to do it). One routine saves at a time, outside
    // the lock, and goes on while parts finished meanwhile.
    auto save = [&](std::unique_lock<std::mutex> &lock, bool force) -> Error {
        while (resumable && !untrusted && !saving && unsaved > 0 && (force || Clock::now() - lastSave >= kCheckpointEvery)) {
            saving = true;
            const PartTable named = done;
            const std::optional<uint64_t> stated = plan.crc.value ? plan.crc.value : partsCrc;
            unsaved = 0;
            lock.unlock();
            Error err = temp.Sync();
            if (!err)
                err = saveCheckpoint(plan, named, stated);
            lock.lock();
            saving = false;
            lastSave = Clock::now();
            if (err)
                return err;
        }
        return {};
    };
    auto work = [&]() -> Error {
        for (;;) {
            size_t index;
            {
                std::unique_lock<std::mutex> lock(mutex);
                while (next < done.size() && done[next])
                    ++next;
                if (failure)
                    return {};
                if (next >= done.size())
                    return save(lock, true); // the last parts finish with no other to follow them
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
            Verdict verdict;
            if (writeErr) {
                err = writeErr;
            } else if (!err) {
                verdict = CheckAnswer(answer, {first, last, plan.size, plan.etag, true, plan.crc}, written);
                if (verdict.error)
                    err = Error(range + verdict.error.message());
            }
            std::unique_lock<std::mutex> lock(mutex);
            if (!err && verdict.crc && !plan.crc.value) {
                // One object has one checksum: a part stating another is of another version.
                if (partsCrc && *partsCrc != *verdict.crc) {
                    err = Error(range + "the object changed during the download (CRC-64 " + std::to_string(*partsCrc) +
                                ", then " + std::to_string(*verdict.crc) + ")");
                    verdict.otherVersion = true;
                }
                partsCrc = partsCrc ? partsCrc : verdict.crc;
            }
            untrusted = untrusted || verdict.otherVersion;
            if (err)
                return err;
            done[index] = true;
            ++unsaved;
            if ((err = save(lock, false)))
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
    // Every part passed its answer's checks, but only the whole file's checksum shows that each holds
    // the bytes of its range, including parts resumed from disk.
    const std::optional<uint64_t> crc = plan.crc.value ? plan.crc.value : partsCrc;
    if (!failure && crc) {
        const auto [fileCrc, crcErr] = temp.Crc64();
        failure = crcErr;
        if (!crcErr && fileCrc != *crc) {
            failure = Error("CRC-64 of the downloaded file is " + std::to_string(fileCrc) + ", the store states " +
                            std::to_string(*crc));
            m_corrupt = untrusted = true;
        }
    }
    {
        // What finished is on the disk and named before the file takes the target's name, or before
        // the next attempt resumes it.
        std::unique_lock<std::mutex> lock(mutex);
        const Error err = save(lock, true);
        failure = failure ? failure : err;
    }
    FileIdentity finished;
    Error identityErr;
    if (!failure)
        std::tie(finished, identityErr) = temp.Identity();
    // Synced and closed before it counts as finished: only a failed move may be tried again as it is.
    if (!failure)
        failure = temp.Sync();
    if (!failure)
        failure = temp.Close();
    if (!failure) {
        if (!identityErr)
            m_finished = Finished {plan.size, plan.etag, crc, finished, resumable};
        return commit(temp, plan);
    }
    m_stuck = resumable && isFolder(plan.checkpoint);
    if (!resumable || untrusted || m_stuck)
        temp.Discard();
    if (resumable && untrusted)
        ::unlink(plan.checkpoint.c_str());
    return failure;
}

Error PartsDownload::commit(TempTarget &temp, const Plan &plan)
{
    // When only the move fails, the file stays for the next attempt (see m_finished).
    if (Error err = temp.Commit())
        return err;
    m_finished.reset();
    if (!plan.checkpoint.empty())
        ::unlink(plan.checkpoint.c_str());
    return {};
}

void PartsDownload::GiveUp()
{
    if (m_finished && !m_finished->resumable)
        ::unlink((m_target + kTempSuffix).c_str());
    m_finished.reset();
}

} // namespace download
