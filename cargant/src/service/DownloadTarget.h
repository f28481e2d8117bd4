#pragma once
// The local side of an object download: a temporary file beside the target that is moved over it only
// when the whole object has arrived, and the download of an object in parallel ranges into it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "utils/Error.h"
#include "utils/HttpClient.h"

namespace download {

// Suffix of the file an object is written into before it replaces the target.
constexpr const char *kTempSuffix = ".cvntmp";

// What identifies a file's bytes on disk: a write or another file at the name changes it.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t modified = 0; // nanoseconds
    int64_t changed = 0;  // nanoseconds
    bool operator==(const FileIdentity &other) const;
};

class TempTarget final {
public:
    explicit TempTarget(std::string target);
    ~TempTarget();
    TempTarget(const TempTarget &) = delete;
    TempTarget &operator=(const TempTarget &) = delete;

    // Opens the temporary file (0666 before the umask), made anew and empty when truncate is set; a
    // link planted at its name, symbolic or hard, is removed, never written through.
    Error Open(bool truncate);
    std::pair<int64_t, Error> Size() const;
    // Whether the open file's file system can hold size bytes at all (see FitsFileSystem).
    Error Fits(int64_t size) const;
    Error Resize(int64_t size);
    Error WriteAt(const char *data, size_t size, int64_t offset) const;
    // The CRC-64 of what the file holds now (see utils/Crc64.h).
    std::pair<uint64_t, Error> Crc64() const;
    // Waits until what was written reaches the disk.
    Error Sync() const;
    std::pair<FileIdentity, Error> Identity() const;
    Error Close();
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

// No store holds an object larger than this (the largest any of them takes is under 50 TB): a size
// beyond it is refused before anything is sized after it.
constexpr int64_t kLargestObject = int64_t(64) << 40;

// Refuses only a size that no file on the file system could hold: a negative one, or one beyond the
// total the file system reports (totalBytes 0: none reported). Free space is not judged: some mounts
// report none at all, and a write that finds the disk full fails on its own.
Error FitsFileSystem(int64_t size, unsigned __int128 totalBytes, const std::string &path);

// A store's whole-object CRC-64: the field its answers state it in, and the value the HEAD stated
// (none: the object is not checked).
struct Checksum {
    std::string field;
    std::optional<uint64_t> value;
};

// The CRC-64 an answer states in field: none when it states none; an error when the text is no decimal
// unsigned 64-bit number or the field comes twice with different values.
std::pair<std::optional<uint64_t>, Error> StatedCrc(const http::Response &answer, const std::string &field);

// The opaque part of an entity tag: a weak prefix W/ and the quotes around it name no other version.
std::string OpaqueTag(const std::string &tag);

// The value of a field an answer carries once ("" when it has none); a field repeated with the same
// value counts once, one repeated with another value makes the answer broken.
std::pair<std::string, Error> OneField(const http::Response &answer, const std::string &name);

// The one length an answer's header block declares; missing, unreadable or two lengths are an error.
std::pair<int64_t, Error> DeclaredLength(const http::Response &answer);

// What a GET asked for, which its answer must show it carries.
struct Asked {
    int64_t first = 0;
    int64_t last = -1;  // inclusive; negative: the whole object, no range asked
    int64_t size = -1;  // the object's size as its HEAD gave it; negative: unknown
    std::string etag;   // the HEAD's tag; empty: none known
    // A store always declares its answer's length; a web server may send a body to its end instead.
    bool lengthRequired = true;
    Checksum crc {}; // the HEAD's; an answer that states another is of another version
};

struct Verdict {
    Error error;               // none: the answer carries exactly the bytes asked for
    bool otherVersion = false; // it shows another version of the object (another tag or total size)
    std::optional<uint64_t> crc {}; // the whole object's checksum the answer states in asked.crc.field
};

// The check every download answer passes before its bytes count: a whole object comes with 200 (a range
// that is the whole object may too) and, if it names its bytes, names them all; a part with 206 and the
// very range asked, of an object of the HEAD's size; one readable length (from the header block, never a
// trailer) that the bytes received match; when the HEAD named a version, the same opaque tag and no
// other checksum; and a checksum, when stated, that can be read.
Verdict CheckAnswer(const http::Response &answer, const Asked &asked, int64_t received);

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
    // When the store states one, the finished file must have this CRC-64 to take the target's name.
    Checksum crc {};
};

// The attempts of one object's download within a run, each fetching the object's parts with
// plan.workers parallel fetches into the target's temporary file and moving it into place.
//
// Without a checkpoint a failed attempt removes the temporary file; with one both stay for a resume,
// unless a part came from another version of the object than plan.etag: then neither is kept. Only a
// version known by its tag can be resumed: a plan without one neither resumes nor keeps a checkpoint.
// A checkpoint names only parts whose bytes were synced to the disk before it took its name, with the
// checksum the store stated for them; it is brought up to date about once a second, when the last parts
// finish and when an attempt ends.
//
// The finished file must have the CRC-64 that the HEAD states, or else the one every part states (the
// parts a resumed checkpoint names by the one it records); one that has another keeps nothing (whatever
// bytes of it came from the store or from an earlier run are not the object). A finished file whose
// only failure was its move into place is kept for the next attempt, which moves it without fetching or
// reading it again while it is unchanged on disk.
class PartsDownload final {
public:
    explicit PartsDownload(std::string target) : m_target(std::move(target)) {}

    Error Attempt(const Plan &plan, const RangeFetch &fetch);
    // The last attempt's file was not the object its checksum names.
    bool corrupt() const { return m_corrupt; }
    // The last attempt failed on a local name that no further attempt can mend: a folder stands
    // where the temporary file or the checkpoint must go.
    bool stuck() const { return m_stuck; }
    // After the last attempt failed: a finished file kept only for the attempts of this run goes.
    void GiveUp();
    const std::string &target() const { return m_target; }

private:
    struct Finished {
        int64_t size = 0;
        std::string etag;
        std::optional<uint64_t> crc; // what it was checked against
        FileIdentity file;
        bool resumable = false;
    };
    Error commit(TempTarget &temp, const Plan &plan);

    std::string m_target;
    bool m_corrupt = false;
    bool m_stuck = false;
    std::optional<Finished> m_finished;
};

} // namespace download
