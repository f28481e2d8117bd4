#pragma once
// The local side of an object download: a temporary file beside the target that is moved over it only
// when the whole object has arrived, and the download of an object in parallel ranges into it.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "utils/Error.h"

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
    // Whether the open file can grow to size bytes on its disk.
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

// Fetches bytes first..last (inclusive) of the object, handing the body to sink in order.
using RangeFetch =
    std::function<Error(int64_t first, int64_t last, const std::function<bool(const char *, size_t)> &sink)>;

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
// it into place. Without a checkpoint a failure removes the temporary file; with one both stay for a resume.
Error Parallel(const Plan &plan, const std::string &target, const RangeFetch &fetch);

} // namespace download
