#pragma once
// The local side of an object download: a temporary file beside the target that is moved over it only
// when the whole object has arrived, and the download of an object in parallel ranges into it.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "utils/Error.h"
#include "utils/HttpClient.h"

namespace download {

// Suffix of the file an object is written into before it replaces the target.
constexpr const char *kTempSuffix = ".cvntmp";

class TempTarget final {
public:
    explicit TempTarget(std::string target);
    ~TempTarget();
    TempTarget(const TempTarget &) = delete;
    TempTarget &operator=(const TempTarget &) = delete;

    // Opens the temporary file (0666 before the umask), emptied when truncate is set; a link planted
    // at its name is removed, never written through.
    Error Open(bool truncate);
    std::pair<int64_t, Error> Size() const;
    // Whether the open file's file system can hold size bytes at all (see FitsFileSystem).
    Error Fits(int64_t size) const;
    Error Resize(int64_t size);
    Error WriteAt(const char *data, size_t size, int64_t offset) const;
    // Closes and moves the temporary file over the target.
    Error Commit();
    // Closes and removes the temporary file.
    void Discard();
    const std::string &path() const { return m_path; }

private:
    std::string m_target;
    std::string m_path;
    int m_fd = -1;
};

// A size as a store's length header carries it: decimal digits only, within 64 bits.
std::pair<int64_t, Error> ParseSize(const std::string &text);

// Refuses only a size that no file on the file system could hold: a negative one, or one beyond the
// total the file system reports (totalBytes 0: none reported). Free space is not judged: some mounts
// report none at all, and a write that finds the disk full fails on its own.
Error FitsFileSystem(int64_t size, unsigned __int128 totalBytes, const std::string &path);

// Whether a store's answer arrived whole. The stores always declare a body's length, so a missing or
// unparseable one is a failure (the transfer cannot tell a cut-off body from a whole one then); the bytes
// written must equal that length and, when known (not negative), the size the object's HEAD gave.
Error WholeAnswer(const http::Response &answer, int64_t expected, int64_t written);

// Fetches bytes first..last (inclusive) of the object, handing the body to sink in order; the answer's
// status and headers are left in answer.
using RangeFetch = std::function<Error(int64_t first, int64_t last,
                                       const std::function<bool(const char *, size_t)> &sink, http::Response &answer)>;

struct Plan {
    std::string bucket;
    std::string key;
    int64_t size = 0;
    std::string etag;
    int64_t partSize = 0;
    int workers = 1;
    // When set, finished parts are recorded here so that a later attempt fetches only the rest.
    std::string checkpoint;
};

// Downloads the object's parts with plan.workers parallel fetches into target's temporary file and moves
// it into place. Without a checkpoint a failure removes the temporary file; with one both stay for a resume,
// unless a part came from another version of the object than plan.etag: then neither is kept.
Error Parallel(const Plan &plan, const std::string &target, const RangeFetch &fetch);

} // namespace download
