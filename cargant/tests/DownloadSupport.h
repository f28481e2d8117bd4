#pragma once
// What the download tests share: folders and record files, a private tmpfs, and the hostile answers
// that every store's download must refuse.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "StoreSuites.h"
#include "TestSupport.h"

namespace testsupport {

constexpr size_t MiB = 1024 * 1024;

inline bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

// A file as a user finds it again: its inode, its modification time and its bytes.
inline std::string FileState(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "none";
    return "inode " + std::to_string(st.st_ino) + ", modified " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ", bytes \"" + ReadFile(path) + "\"";
}

inline std::set<std::string> listDir(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (dirent *e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

// Mounts a tmpfs with the options at dir, inside a mount namespace of this test process: the programs
// it starts see the mount, nothing outside does. Empty when mounted, else why not (no privilege here).
inline std::string mountTmpfs(const std::string &dir, const std::string &options)
{
    static const std::string isolated = [] {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("unshare: ") + std::strerror(errno);
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("private mounts: ") + std::strerror(errno);
        return std::string();
    }();
    if (!isolated.empty())
        return isolated;
    if (::mkdir(dir.c_str(), 0755) != 0 || ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
        return "mount tmpfs at " + dir + ": " + std::strerror(errno);
    return {};
}

struct Unmount {
    std::vector<std::string> dirs;
    ~Unmount()
    {
        for (const std::string &d : dirs)
            ::umount2(d.c_str(), MNT_DETACH);
    }
};

struct Entry {
    std::string local;
    std::string key;
    int bucket = 0;
};

inline std::string writeRecord(const std::string &path, const std::vector<std::string> &buckets, const std::vector<Entry> &entries)
{
    nlohmann::json b = nlohmann::json::object();
    for (size_t i = 0; i < buckets.size(); ++i)
        b[std::to_string(i)] = buckets[i];
    nlohmann::json files = nlohmann::json::array();
    for (const Entry &e : entries)
        files.push_back({{"Local", e.local}, {"Key", e.key}, {"Bucket", e.bucket}});
    testsupport::WriteFile(path, nlohmann::json({{"Buckets", b}, {"Files", files}}).dump());
    return path;
}

// The environment that has the program's file operations recorded into file (see FsRecord.c), with the
// bytes written to files whose names end in dataSuffix.
inline std::map<std::string, std::string> fsRecording(const std::string &file, const std::string &dataSuffix = "")
{
    return {{"LD_PRELOAD", CARGANT_FSRECORD}, {"CARGANT_FSRECORD", file}, {"CARGANT_FSRECORD_DATA", dataSuffix}};
}

// One line of such a record (paths without blanks).
struct FsEvent {
    char op = 0;
    std::string path; // a rename's source
    std::string to;    // a rename's target
    int64_t offset = 0;
    int64_t length = 0;
    std::string data; // the bytes of a D line
};

inline std::vector<FsEvent> readFsRecord(const std::string &file)
{
    std::vector<FsEvent> events;
    for (const std::string &line : SplitLines(ReadFile(file))) {
        std::istringstream in(line);
        FsEvent e;
        in >> e.op >> e.path;
        if (e.op == 'W' || e.op == 'P') {
            in >> e.offset >> e.length;
        } else if (e.op == 'R') {
            in >> e.to;
        } else if (e.op == 'D') {
            std::string hex;
            in >> hex;
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                e.data += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        events.push_back(e);
    }
    return events;
}

// Whether the record shows `temp` synced after its last write and before it took the name `target`.
inline ::testing::AssertionResult SyncedBeforeItTookItsName(const std::vector<FsEvent> &events, const std::string &temp,
                                                            const std::string &target)
{
    bool written = false, synced = false;
    for (const FsEvent &e : events) {
        if (e.op == 'W' && e.path == temp) {
            written = true;
            synced = false;
        } else if (e.op == 'S' && e.path == temp) {
            synced = true;
        } else if (e.op == 'R' && e.path == temp && e.to == target) {
            if (written && synced)
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << temp << (written ? " took its name unsynced" : " was never written");
        }
    }
    return ::testing::AssertionFailure() << temp << " never took the name " << target;
}

// Whether the record shows every rename followed by a sync of the folder that holds the new name: only
// then does a power cut leave the new name.
inline ::testing::AssertionResult FolderSyncedAfterEachRename(const std::vector<FsEvent> &events)
{
    int renames = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].op != 'R')
            continue;
        ++renames;
        const std::string folder = events[i].to.substr(0, events[i].to.rfind('/'));
        const auto synced = std::find_if(events.begin() + static_cast<std::ptrdiff_t>(i) + 1, events.end(),
                                         [&](const FsEvent &e) { return e.op == 'S' && e.path == folder; });
        if (synced == events.end())
            return ::testing::AssertionFailure() << "no sync of " << folder << " after the rename onto " << events[i].to;
    }
    if (renames == 0)
        return ::testing::AssertionFailure() << "no rename recorded";
    return ::testing::AssertionSuccess();
}

// One file operation of the program held by the recording layer (see FsRecord.c): the test waits until
// the program has reached it, does what it needs meanwhile, and then lets it go on (or ends the program).
class HeldOperation {
public:
    // op: 'P' for the first pread of path, 'R' for the first rename onto path (which then fails).
    HeldOperation(const std::string &fifo, char op, const std::string &path)
        : m_fifo(fifo), m_asked(std::string(1, op) + " " + path)
    {
        if (::mkfifo((fifo + ".held").c_str(), 0600) != 0 || ::mkfifo((fifo + ".go").c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo " + fifo + ": " + std::strerror(errno));
        // Opened now, without a writer: the layer's byte is what the wait reads.
        m_held = ::open((fifo + ".held").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~HeldOperation()
    {
        if (m_held >= 0)
            ::close(m_held);
    }
    HeldOperation(const HeldOperation &) = delete;
    HeldOperation &operator=(const HeldOperation &) = delete;

    std::map<std::string, std::string> env() const
    {
        return {{"LD_PRELOAD", CARGANT_FSRECORD}, {"CARGANT_FSHOLD", m_asked}, {"CARGANT_FSHOLD_FIFO", m_fifo}};
    }
    // Whether the program reached the operation (within the hang cap).
    bool waitUntilHeld() const
    {
        pollfd p {m_held, POLLIN, 0};
        char c;
        return ::poll(&p, 1, kHangCapMs) == 1 && ::read(m_held, &c, 1) == 1;
    }
    // Lets the held operation go on; false when the program is no longer there to take it.
    bool release() const
    {
        const int go = ::open((m_fifo + ".go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const bool sent = go >= 0 && ::write(go, "g", 1) == 1;
        if (go >= 0)
            ::close(go);
        return sent;
    }

    // Caps a wait for the program; it never slows a passing test.
    static constexpr int kHangCapMs = 60000;

private:
    std::string m_fifo;
    std::string m_asked;
    int m_held = -1;
};

// How many bytes of [first, last] the pieces written cover, each byte once.
class Coverage {
public:
    Coverage(int64_t first, int64_t last) : m_first(first), m_last(last) {}
    void add(int64_t offset, int64_t length)
    {
        int64_t from = std::max(offset, m_first), to = std::min(offset + length - 1, m_last);
        if (from > to)
            return;
        // Merged with every piece it touches.
        auto it = m_pieces.upper_bound(from);
        if (it != m_pieces.begin() && std::prev(it)->second + 1 >= from)
            --it;
        while (it != m_pieces.end() && it->first <= to + 1) {
            from = std::min(from, it->first);
            to = std::max(to, it->second);
            it = m_pieces.erase(it);
        }
        m_pieces[from] = to;
    }
    bool whole() const
    {
        return m_pieces.size() == 1 && m_pieces.begin()->first == m_first && m_pieces.begin()->second == m_last;
    }

private:
    int64_t m_first, m_last;
    std::map<int64_t, int64_t> m_pieces; // first -> last, inclusive
};

// Answers to a GET that must not end in a file (a store's getanswer query), and the reason logged.
struct HostileAnswer {
    const char *name;
    const char *get;
    const char *reason;
    const char *head = ""; // the store's own HEAD answers
};
inline const HostileAnswer kCutOffOrUnmeasured[] = {
    {"overflowing_length", "length=99999999999999999999999",
     "answer length unreadable: strconv.ParseInt: parsing \"99999999999999999999999\": invalid syntax; [0-9]+ bytes "
     "arrived"},
    {"overflowing_length_cut_off", "length=99999999999999999999999&send=100",
     "answer length unreadable: .*; 100 bytes arrived"},
    {"no_length", "length=none", "answer declares no length; [0-9]+ bytes arrived"},
    {"no_length_cut_off", "length=none&send=100", "answer declares no length; 100 bytes arrived"},
    {"cut_off", "send=100", "transfer closed with [0-9]+ bytes remaining to read"},
    // An interim answer spelt with two blanks is one all the same: what follows is the answer.
    {"interim_two_blanks_then_two_lengths",
     "before=HTTP/1.1%20%20100%20Continue&before=Content-Length:%20{half}&length={length}&length={half}&send={half}",
     "answer declares content-length twice: [0-9]+, then [0-9]+; [0-9]+ bytes arrived"},
    // A lower-case status line the transfer takes for a whole answer, the real one for its body.
    {"lower_case_interim", "before=http/1.1%20100%20Continue",
     "status line \"http/1.1 100 Continue\" does not read as HTTP 200"},
    // Two lengths that differ: the transfer reads as many bytes as the last one says.
    {"two_lengths", "length={length}&length={half}",
     "answer declares content-length twice: [0-9]+, then [0-9]+; [0-9]+ bytes arrived"},
    // A length after the body, in a chunked answer's trailer, is no length of that body.
    {"length_in_trailer", "chunked=1&send={half}&trailerlength={half}", "answer declares no length; [0-9]+ bytes arrived"},
    // A line that looks like a status line begins no new answer in the middle of a header block, nor in
    // a trailer: the lengths around it are the one answer's, and a trailer's is still none.
    {"status_line_between_two_lengths", "length={length}&line=HTTP/x:%201&length={half}&send={half}",
     "answer declares content-length twice: [0-9]+, then [0-9]+; [0-9]+ bytes arrived"},
    {"status_line_in_trailer", "chunked=1&send={half}&trailer=HTTP/x:%201&trailer=Content-Length:%20{half}",
     "answer declares no length; [0-9]+ bytes arrived"},
    // The transfer ends a header block at any line that opens with CR or LF: the length in an interim
    // answer so ended is none of the answer's, nor is a trailer's after a final block so ended.
    {"interim_ended_cr_blank",
     "before=HTTP/1.1%20100%20Continue&before=Content-Length:%20{half}&blockend=%0D%20%0D%0A&length=none&send={half}",
     "answer declares no length; [0-9]+ bytes arrived"},
    {"interim_ended_cr_cr",
     "before=HTTP/1.1%20100%20Continue&before=Content-Length:%20{half}&blockend=%0D%0D%0A&length=none&send={half}",
     "answer declares no length; [0-9]+ bytes arrived"},
    {"interim_ended_cr_letter",
     "before=HTTP/1.1%20100%20Continue&before=Content-Length:%20{half}&blockend=%0DX%0D%0A&length=none&send={half}",
     "answer declares no length; [0-9]+ bytes arrived"},
    {"interim_ended_cr_tab",
     "before=HTTP/1.1%20100%20Continue&before=Content-Length:%20{half}&blockend=%0D%09%0D%0A&length=none&send={half}",
     "answer declares no length; [0-9]+ bytes arrived"},
    {"trailer_after_block_ended_cr_blank", "chunked=1&send={half}&trailerlength={half}&blockend=%0D%20%0D%0A",
     "answer declares no length; [0-9]+ bytes arrived"},
    {"trailer_after_block_ended_cr_cr", "chunked=1&send={half}&trailerlength={half}&blockend=%0D%0D%0A",
     "answer declares no length; [0-9]+ bytes arrived"},
    {"trailer_after_block_ended_cr_letter", "chunked=1&send={half}&trailerlength={half}&blockend=%0DX%0D%0A",
     "answer declares no length; [0-9]+ bytes arrived"},
    {"trailer_after_block_ended_cr_tab", "chunked=1&send={half}&trailerlength={half}&blockend=%0D%09%0D%0A",
     "answer declares no length; [0-9]+ bytes arrived"},
};

// Answers whose final header block never ended, whatever it said (a getanswer query, or a web server's
// file query): the request fails as one cut off before its answer does.
inline const char *const kNoHeaderBlockEnd = "transfer closed before the final answer's header block ended";
inline const HostileAnswer kHeaderBlockCutOff[] = {
    {"cut_after_the_status_line", "cutafter=%0D%0A", kNoHeaderBlockEnd},
    {"cut_after_a_field", "etag=%22e1%22&cutafter=ETag:%20%22e1%22%0D%0A", kNoHeaderBlockEnd},
    {"cut_inside_a_field", "cutafter=Content-Length:%20{length}", kNoHeaderBlockEnd},
    {"cut_after_a_bare_lf_status_line", "statusline=HTTP/1.1%20{status}%20OK%0A&cutafter=OK%0A", kNoHeaderBlockEnd},
    {"cut_after_an_http_1_0_status_line", "statusline=HTTP/1.0%20{status}%20OK&cutafter=%0D%0A", kNoHeaderBlockEnd},
    {"cut_after_an_interim_block_and_a_status_line",
     "before=HTTP/1.1%20100%20Continue&statusline=HTTP/1.1%20{status}%20OK&cutafter=OK%0D%0A", kNoHeaderBlockEnd},
};

// The lines at which the transfer ends a header block, as a query gives them: any line that opens with
// CR or LF. The first is the one servers write.
inline const std::pair<const char *, const char *> kBlockEnds[] = {
    {"crlf", "%0D%0A"},  {"cr_blank", "%0D%20%0D%0A"}, {"cr_cr", "%0D%0D%0A"},
    {"cr_letter", "%0DX%0D%0A"}, {"cr_tab", "%0D%09%0D%0A"}};

} // namespace testsupport

// The OSS and COS download cases: one store of each kind per suite, the test's parameter picks one.
class StoreDownload : public StoreSuite {
protected:
    bool isOss() const { return m_store->backend.kind == testsupport::StorePeer::Kind::Oss; }
    testsupport::RunResult run(const std::string &record) const { return program().RunRecord(m_store->batch(record, "ossDownload")); }

    // For each case (its name, and the store's getanswer and headanswer queries for the object's GETs
    // and HEADs, empty for the store's own answers), a copy of data under hostile/<name> is fetched into
    // <name>/got.bin over an earlier file (its state in m_earlier) by a program of its own (m_programs, in
    // case order); all run at once.
    template <typename Cases>
    std::vector<testsupport::RunResult> runAnswering(const Cases &cases, const std::string &data)
    {
        std::vector<std::pair<const testsupport::ProgramCopy *, nlohmann::json>> runs;
        for (const auto &c : cases) {
            const std::string name = c.name, get = c.get, head = c.head;
            const std::string key = "hostile/" + name;
            peer().putObject(bucket(), key, data);
            if (!get.empty())
                peer().control("/__control/getanswer?key=" + key + "&" + get);
            if (!head.empty())
                peer().control("/__control/headanswer?key=" + key + "&" + head);
            const std::string dir = m_dir + "/" + name;
            ::mkdir(dir.c_str(), 0755);
            testsupport::WriteFile(dir + "/got.bin", "an earlier good file");
            m_earlier[name] = testsupport::FileState(dir + "/got.bin");
            m_programs.push_back(std::make_unique<testsupport::ProgramCopy>(dir + "/program", peer().settings(5)));
            runs.push_back({m_programs.back().get(),
                            m_store->batch(testsupport::writeRecord(dir + "/record.json", {bucket()}, {{dir + "/got.bin", key}}),
                                           "ossDownload")});
        }
        return testsupport::RunConcurrently(runs);
    }

    std::vector<std::unique_ptr<testsupport::ProgramCopy>> m_programs;
    std::map<std::string, std::string> m_earlier; // case name -> the earlier file's state
};
