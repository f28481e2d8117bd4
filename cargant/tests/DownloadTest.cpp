// Batch object downloads from the local OSS, COS and S3 stores: files equal to their objects,
// OSS resumable from its checkpoint, COS in three parallel ranges, S3 in one request through a
// temporary file that never costs an earlier file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <memory>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "StoreSuites.h"

namespace {

using nlohmann::json;
using testsupport::Backend;
using testsupport::kBackends;
using testsupport::Count;
using testsupport::kNetworkErrorLine;
using testsupport::kSuccessLine;
using testsupport::ProgramCopy;
using testsupport::Results;
using testsupport::RunResult;
using testsupport::S3Peer;
using testsupport::StoreFixture;
using testsupport::StorePeer;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;

constexpr size_t MiB = 1024 * 1024;

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

std::set<std::string> listDir(const std::string &dir)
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
std::string mountTmpfs(const std::string &dir, const std::string &options)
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

std::string writeRecord(const std::string &path, const std::vector<std::string> &buckets, const std::vector<Entry> &entries)
{
    json b = json::object();
    for (size_t i = 0; i < buckets.size(); ++i)
        b[std::to_string(i)] = buckets[i];
    json files = json::array();
    for (const Entry &e : entries)
        files.push_back({{"Local", e.local}, {"Key", e.key}, {"Bucket", e.bucket}});
    testsupport::WriteFile(path, json({{"Buckets", b}, {"Files", files}}).dump());
    return path;
}

// Answers to a GET that must not end in a file (a store's getanswer query), and the reason logged.
struct HostileAnswer {
    const char *name;
    const char *get;
    const char *reason;
    const char *head = ""; // the store's own HEAD answers
};
const HostileAnswer kCutOffOrUnmeasured[] = {
    {"overflowing_length", "length=99999999999999999999999",
     "answer length unreadable: strconv.ParseInt: parsing \"99999999999999999999999\": invalid syntax; [0-9]+ bytes "
     "arrived"},
    {"overflowing_length_cut_off", "length=99999999999999999999999&send=100",
     "answer length unreadable: .*; 100 bytes arrived"},
    {"no_length", "length=none", "answer declares no length; [0-9]+ bytes arrived"},
    {"no_length_cut_off", "length=none&send=100", "answer declares no length; 100 bytes arrived"},
    {"cut_off", "send=100", "transfer closed with [0-9]+ bytes remaining to read"},
    // Two lengths that differ: the transfer reads as many bytes as the last one says.
    {"two_lengths", "length={length}&length={half}",
     "answer declares content-length twice: [0-9]+, then [0-9]+; [0-9]+ bytes arrived"},
    // A length after the body, in a chunked answer's trailer, is no length of that body.
    {"length_in_trailer", "chunked=1&send={half}&trailerlength={half}", "answer declares no length; [0-9]+ bytes arrived"},
};

class StoreDownload : public StoreSuite {
protected:
    bool isOss() const { return m_store->backend.kind == StorePeer::Kind::Oss; }
    RunResult run(const std::string &record) const { return program().RunRecord(m_store->batch(record, "ossDownload")); }

    // For each case (its name, and the store's getanswer and headanswer queries for the object's GETs
    // and HEADs, empty for the store's own answers), a copy of data under hostile/<name> is fetched into
    // <name>/got.bin over an earlier file by a program of its own (m_programs, in case order); all run
    // at once.
    template <typename Cases>
    std::vector<RunResult> runAnswering(const Cases &cases, const std::string &data)
    {
        std::vector<std::pair<const ProgramCopy *, json>> runs;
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
            m_programs.push_back(std::make_unique<ProgramCopy>(dir + "/program", peer().settings(5)));
            runs.push_back({m_programs.back().get(),
                            m_store->batch(writeRecord(dir + "/record.json", {bucket()}, {{dir + "/got.bin", key}}),
                                           "ossDownload")});
        }
        return testsupport::RunConcurrently(runs);
    }

    std::vector<std::unique_ptr<ProgramCopy>> m_programs;
};

TEST_P(StoreDownload, EveryObjectArrivesEqualInItsParts)
{
    const size_t sizes[] = {0, 1, 4 * MiB, 4 * MiB + 1, 9 * MiB + 3};
    std::vector<Entry> entries;
    std::vector<std::string> data;
    const std::string second = bucket() + "-two";
    for (size_t i = 0; i < std::size(sizes); ++i) {
        data.push_back(testsupport::RandomBytes(sizes[i], 300 + static_cast<unsigned>(i)));
        entries.push_back({m_dir + "/file-" + std::to_string(i), "down/é " + std::to_string(i), static_cast<int>(i % 2)});
        peer().putObject(i % 2 ? second : bucket(), entries.back().key, data.back());
    }
    testsupport::WriteFile(entries[3].local, std::string(10 * MiB, 'z')); // an earlier, longer file is replaced
    const RunResult r = run(writeRecord(m_dir + "/record.json", {bucket(), second}, entries));
    ASSERT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_TRUE(testsupport::ReadFile(entries[i].local) == data[i]) << entries[i].local;

    // Nothing is left beside the files, and nothing counts as transferred.
    std::set<std::string> expected {"record.json"};
    for (const Entry &e : entries)
        expected.insert(e.local.substr(m_dir.size() + 1));
    EXPECT_EQ(listDir(m_dir), expected);
    for (const std::string &line : r.protocolLines()) {
        if (line.find("progress") != std::string::npos) {
            EXPECT_EQ(line, R"({"type":"progress", "progress":"0", "file_progress": "0/0", "size": "0", "speed": "0.00M/s"})");
        }
    }

    const json stats = peer().stats();
    EXPECT_EQ(stats["rejected"], json::array());
    std::map<int64_t, int> rangesAt;
    for (const json &range : stats["ranges"])
        rangesAt[range[0].get<int64_t>()]++;
    size_t expectedRanges = 0;
    for (size_t size : sizes)
        expectedRanges += isOss() ? (size + 4 * MiB - 1) / (4 * MiB) : std::min<size_t>(size, 3);
    EXPECT_EQ(stats["ranges"].size(), expectedRanges) << stats["ranges"].dump();
    for (const json &range : stats["ranges"]) {
        const int64_t length = range[1].get<int64_t>() - range[0].get<int64_t>() + 1;
        if (isOss()) {
            EXPECT_TRUE(range[0].get<int64_t>() % (4 * MiB) == 0 && length <= static_cast<int64_t>(4 * MiB)) << range;
        }
    }
    if (isOss())
        EXPECT_THAT(r.log, HasSubstr("Ali download file: " + entries[2].local + " , Bucket: " + bucket() +
                                     " , Key: down/é 2\n"));
    else
        EXPECT_THAT(r.log, HasSubstr("Tx download file: " + entries[2].local + " Bucket: " + bucket() + " Key: down/é 2\n"));
}

// The local target is the record's path as given: keys that look like paths never choose another place.
TEST_P(StoreDownload, KeysThatLookLikePathsStayObjectNames)
{
    const std::vector<std::string> keys {"../escape.bin", "/etc/abs.bin", "a/../../up.bin", "./dot.bin"};
    ASSERT_EQ(::mkdir((m_dir + "/inside").c_str(), 0755), 0);
    std::vector<Entry> entries;
    for (size_t i = 0; i < keys.size(); ++i) {
        peer().putObject(bucket(), keys[i], "object " + keys[i]);
        entries.push_back({m_dir + "/inside/target-" + std::to_string(i), keys[i]});
    }
    const RunResult r = run(writeRecord(m_dir + "/record.json", {bucket()}, entries));
    ASSERT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(testsupport::ReadFile(entries[i].local), "object " + keys[i]);
    EXPECT_EQ(listDir(m_dir), (std::set<std::string> {"inside", "record.json"}));
    EXPECT_EQ(listDir(m_dir + "/inside").size(), keys.size());
    EXPECT_EQ(peer().stats()["rejected"], json::array());
}

// A missing object fails after its sixty attempts; no object of a later wave is started.
TEST_P(StoreDownload, MissingObjectEndsTheBatchWithNetworkError)
{
    std::vector<Entry> entries;
    for (int i = 0; i < 12; ++i) {
        entries.push_back({m_dir + "/f" + std::to_string(i), "batch/" + std::to_string(i)});
        if (i != 2)
            peer().putObject(bucket(), entries.back().key, "data " + std::to_string(i));
    }
    const RunResult r = run(writeRecord(m_dir + "/record.json", {bucket()}, entries));
    EXPECT_EQ(r.resultLines(), Results(kNetworkErrorLine));
    if (isOss()) {
        EXPECT_THAT(r.log, ContainsRegex("WARNING .* Ali oss download file error: HTTP 404 , time: 59\n"));
        EXPECT_THAT(r.log, ContainsRegex("ERROR   .* Ali oss download file error: HTTP 404\n"));
    } else {
        EXPECT_THAT(r.log, ContainsRegex("WARNING .* Tx download error: 59 , Msg: HTTP 404\n"));
        EXPECT_THAT(r.log, ContainsRegex("ERROR   .* Tx download error: HTTP 404\n"));
    }
    EXPECT_EQ(Count(peer().stats(), "head"), 9 + 60); // objects 0 to 9 started, one of them missing
    for (int i = 10; i < 12; ++i)
        EXPECT_EQ(r.log.find("download file: " + entries[i].local), std::string::npos) << "object " << i << " started";
    EXPECT_FALSE(exists(entries[2].local));
}

// A size the store declares that no store could hold, that the disk cannot take, that cannot be read or
// that the HEAD states twice differently ends that object with the usual failure and result lines:
// nothing is fetched, nothing is left behind, nothing crashes. A size beyond any store's largest object
// is refused at once, without retrying.
TEST_P(StoreDownload, DeclaredSizeBeyondWhatFitsFailsTheObject)
{
    struct Case {
        const char *length; // the HEAD's Content-Length texts, joined by "&length="
        const char *logged;
        int heads;
    };
    const Case cases[] = {
        {"9223372036854775807", "object of 9223372036854775807 bytes: more than any store holds\n", 1},
        {"35184372088832", "35184372088832 bytes do not fit on the disk\n", 60},
        {"18446744073709551616", "parsing \"18446744073709551616\": invalid syntax\n", 60},
        {"37&length=18", "answer declares content-length twice: 37, then 18\n", 60},
    };
    // All at once, each object under a key of its own and with a program of its own.
    std::vector<std::unique_ptr<ProgramCopy>> programs;
    std::vector<std::pair<const ProgramCopy *, json>> runs;
    int heads = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string key = "huge/" + std::to_string(i);
        peer().putObject(bucket(), key, "a small object that claims to be huge");
        peer().control("/__control/headanswer?key=" + key + "&length=" + cases[i].length);
        const std::string dir = m_dir + "/case-" + std::to_string(i);
        ::mkdir(dir.c_str(), 0755);
        programs.push_back(std::make_unique<ProgramCopy>(dir + "/program", peer().settings(5)));
        const std::string record = writeRecord(dir + "/record.json", {bucket()}, {{dir + "/huge.bin", key}});
        runs.push_back({programs.back().get(), m_store->batch(record, "ossDownload")});
        heads += cases[i].heads;
    }
    const std::vector<RunResult> results = testsupport::RunConcurrently(runs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].length);
        const RunResult &r = results[i];
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.resultLines(), Results(kNetworkErrorLine)) << r.log;
        EXPECT_THAT(r.log, ContainsRegex(std::string("ERROR   .* (Ali oss download file error|Tx download error): .*") +
                                         cases[i].logged));
        if (cases[i].heads == 1) {
            EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
        }
        EXPECT_EQ(r.log.find("Crash:"), std::string::npos) << r.log;
        EXPECT_EQ(listDir(m_dir + "/case-" + std::to_string(i)), (std::set<std::string> {"program", "record.json"}));
    }
    const json stats = peer().stats();
    EXPECT_EQ(Count(stats, "head"), heads);
    EXPECT_EQ(Count(stats, "get"), 0);
}

// Where the file system tells no size (a tmpfs without a limit), the disk refuses nothing: a size beyond
// the largest object any store holds (64 TiB) is still refused at once, before anything is sized after
// it, and the largest size taken is sized on every attempt without running out of memory. Its GETs
// fail here, so it keeps its resume data.
TEST_P(StoreDownload, SizeBeyondAnyStoreIsRefusedAtOnceWhereTheDiskTellsNoSize)
{
    struct Case {
        const char *name;
        const char *length;
        int heads;            // 1: refused at once; 60: every attempt sized the download
        bool keepsResumeData; // on OSS
    };
    const Case cases[] = {
        {"two_to_the_62", "4611686018427387904", 1, false},
        {"two_to_the_50", "1125899906842624", 1, false},
        {"just_beyond_64_tib", "70368744177665", 1, false},
        {"64_tib", "70368744177664", 60, true},
    };
    peer().fail("get", -1);
    Unmount mounts;
    std::vector<std::unique_ptr<ProgramCopy>> programs;
    std::vector<std::pair<const ProgramCopy *, json>> runs;
    int heads = 0;
    for (const Case &c : cases) {
        const std::string dir = m_dir + "/" + c.name;
        ::mkdir(dir.c_str(), 0755);
        const std::string why = mountTmpfs(dir + "/disk", "size=0");
        if (!why.empty())
            GTEST_SKIP() << "no tmpfs to test with: " << why;
        mounts.dirs.push_back(dir + "/disk");
        const std::string key = std::string("absurd/") + c.name;
        peer().putObject(bucket(), key, "a small object that claims to be huge");
        peer().control("/__control/headanswer?key=" + key + "&length=" + c.length);
        testsupport::WriteFile(dir + "/disk/got.bin", "an earlier good file");
        programs.push_back(std::make_unique<ProgramCopy>(dir + "/program", peer().settings(5)));
        runs.push_back({programs.back().get(),
                        m_store->batch(writeRecord(dir + "/record.json", {bucket()}, {{dir + "/disk/got.bin", key}}),
                                       "ossDownload")});
        heads += c.heads;
    }
    const std::vector<RunResult> results = testsupport::RunConcurrently(runs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const RunResult &r = results[i];
        EXPECT_EQ(r.resultLines(), Results(kNetworkErrorLine)) << r.log;
        EXPECT_EQ(r.log.find("Crash:"), std::string::npos) << r.log;
        const std::string disk = m_dir + "/" + cases[i].name + "/disk";
        EXPECT_EQ(testsupport::ReadFile(disk + "/got.bin"), "an earlier good file");
        std::set<std::string> left {"got.bin"};
        if (cases[i].keepsResumeData && isOss())
            left.insert({"got.bin.cp", "got.bin.cvntmp"});
        EXPECT_EQ(listDir(disk), left);
        if (cases[i].heads == 1) {
            EXPECT_THAT(r.log, ContainsRegex(std::string("ERROR   .* (Ali oss download file error|Tx download error): "
                                                         "object of ") +
                                             cases[i].length + " bytes: more than any store holds\n"));
            EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
        }
    }
    EXPECT_EQ(Count(peer().stats(), "head"), heads);
}

// Links planted at the names of the temporary file and of the checkpoint's next version are removed,
// never written through (nor created through, when they dangle); a leftover regular temporary file is
// emptied and filled anew.
TEST_P(StoreDownload, LinksAtTheTemporaryNamesAreRemovedNeverFollowed)
{
    const std::string victim = m_dir + "/victim.txt";
    testsupport::WriteFile(victim, "not the download's");
    const std::string nowhere = m_dir + "/created-through-link";
    const size_t sizes[] = {4 * MiB + 5, 700, 300, 2 * 4 * MiB};
    std::vector<Entry> entries;
    std::vector<std::string> data;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        data.push_back(testsupport::RandomBytes(sizes[i], 600 + static_cast<unsigned>(i)));
        entries.push_back({m_dir + "/target-" + std::to_string(i), "links/" + std::to_string(i)});
        peer().putObject(bucket(), entries.back().key, data.back());
    }
    ASSERT_EQ(::symlink(victim.c_str(), (entries[0].local + ".cvntmp").c_str()), 0);
    ASSERT_EQ(::symlink(nowhere.c_str(), (entries[1].local + ".cvntmp").c_str()), 0);
    testsupport::WriteFile(entries[2].local + ".cvntmp", std::string(5 * MiB, 'L'));
    if (isOss()) {
        ASSERT_EQ(::symlink(victim.c_str(), (entries[3].local + ".cp.new").c_str()), 0);
    }

    const RunResult r = run(writeRecord(m_dir + "/record.json", {bucket()}, entries));
    ASSERT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_TRUE(testsupport::ReadFile(entries[i].local) == data[i]) << entries[i].local;
    EXPECT_TRUE(testsupport::ReadFile(victim) == "not the download's") << "written through a link";
    EXPECT_FALSE(exists(nowhere));
    EXPECT_EQ(listDir(m_dir), (std::set<std::string> {"record.json", "victim.txt", "target-0", "target-1", "target-2",
                                                      "target-3"}));
}

// A part answer whose own length is missing or unreadable, or that ends before its length, fails the
// object even when the bytes that came add up: the store always declares a length, so without one a
// cut-off body cannot be told from a whole one. The earlier file stays; OSS keeps its resume data, in
// which no part of such an answer counts as done.
TEST_P(StoreDownload, CutOffOrUnmeasuredAnswerFailsTheObject)
{
    const auto &cases = kCutOffOrUnmeasured;
    const std::vector<RunResult> results = runAnswering(cases, testsupport::RandomBytes(5000, 800));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const RunResult &r = results[i];
        EXPECT_EQ(r.resultLines(), Results(kNetworkErrorLine)) << r.log;
        EXPECT_THAT(r.log, ContainsRegex(std::string("ERROR   .* ") +
                                         (isOss() ? "Ali oss download file error: " : "Tx download error: ") +
                                         "(range|GET) .*: " + cases[i].reason + "\n"));
        const std::string dir = m_dir + "/" + cases[i].name;
        EXPECT_EQ(testsupport::ReadFile(dir + "/got.bin"), "an earlier good file");
        std::set<std::string> left {"got.bin", "program", "record.json"};
        if (isOss())
            left.insert({"got.bin.cp", "got.bin.cvntmp"});
        EXPECT_EQ(listDir(dir), left);
        if (isOss()) {
            EXPECT_EQ(json::parse(testsupport::ReadFile(dir + "/got.bin.cp"))["Done"], json::array());
        }
    }
}

// A part counts only when its answer is 206 with the very range asked, of an object of the size the
// HEAD gave. A store that answers every range with the object's first bytes (whether its Content-Range
// says so, says nothing or claims the range of another object), that sends the whole range as a 200, or whose HEAD
// states a smaller size than its parts, ends the object failed and the earlier file kept. A wrong slice
// of this very object leaves OSS its resume data, in which only the parts that came right count as
// done; parts of an object of another size name another object, and nothing of them is kept.
TEST_P(StoreDownload, WrongSliceOrObjectSizeFailsTheObject)
{
    struct Case {
        const char *name;
        const char *get;
        const char *head;
        const char *reason;
        const char *done; // the OSS checkpoint's finished parts; nullptr: no resume data is kept
    };
    // Three parts on both stores; the HEAD of the last case is 1000 bytes short.
    const std::string data = testsupport::RandomBytes(2 * 4 * MiB + 1005, 830);
    const std::string shortHead = "length=" + std::to_string(data.size() - 1000);
    const std::string otherObject = "slice=0&contentrange=bytes%20{first}-{last}/" + std::to_string(2 * data.size());
    const Case cases[] = {
        {"first_bytes_said_so", "slice=0", "", "answer is bytes 0-[0-9]+, not the range asked", "[0]"},
        {"first_bytes_claiming_the_range_of_another_object", otherObject.c_str(), "",
         "answer is part of an object of 16779226 bytes, not 8389613", nullptr},
        {"first_bytes_without_range", "slice=0&contentrange=none", "", "answer has no readable Content-Range: \"\"", "[]"},
        {"range_as_a_whole_object", "status=200&contentrange=none", "", "HTTP 200 to a range request", "[]"},
        {"head_short_by_1000", "", shortHead.c_str(), "answer is part of an object of 8389613 bytes, not 8388613",
         nullptr},
    };
    const std::vector<RunResult> results = runAnswering(cases, data);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const RunResult &r = results[i];
        EXPECT_EQ(r.resultLines(), Results(kNetworkErrorLine)) << r.log;
        EXPECT_THAT(r.log, ContainsRegex(std::string("ERROR   .* (Ali oss download file error|Tx download error): "
                                                     "range [0-9]+-[0-9]+: ") +
                                         cases[i].reason + "\n"));
        const std::string dir = m_dir + "/" + cases[i].name;
        EXPECT_EQ(testsupport::ReadFile(dir + "/got.bin"), "an earlier good file");
        std::set<std::string> left {"got.bin", "program", "record.json"};
        if (isOss() && cases[i].done)
            left.insert({"got.bin.cp", "got.bin.cvntmp"});
        EXPECT_EQ(listDir(dir), left);
        if (isOss() && cases[i].done) {
            EXPECT_EQ(json::parse(testsupport::ReadFile(dir + "/got.bin.cp"))["Done"], json::parse(cases[i].done));
        }
    }
}

// Part answers whose tag is not the one of the HEAD that sized the download, or that carry none when the
// HEAD named one, come from another version of the object: the file fails rather than mixing two
// versions, and what was fetched of it is not kept for a later run to resume. Tags are compared as the
// opaque text: quotes and a weak prefix make no other version. A store that names no version at all
// has its parts taken as they come.
TEST_P(StoreDownload, PartsCountOnlyAsTheVersionTheHeadNamed)
{
    struct Case {
        const char *name;
        const char *get;
        const char *head;
        const char *then; // the parts' tag as the failure names it; nullptr: the download succeeds
    };
    const Case cases[] = {
        {"every_part_changed", "etag=%22another-version%22", "", "\"another-version\""},
        {"changed_after_one_part", "after=1&etag=%22another-version%22", "", "\"another-version\""},
        {"parts_without_tag", "etag=none", "", "none"},
        {"parts_unquoted", "etag=etag-aaaa", "etag=%22etag-aaaa%22", nullptr},
        {"parts_weak", "etag=W/%22etag-aaaa%22", "etag=%22etag-aaaa%22", nullptr},
        {"head_unquoted", "etag=%22etag-aaaa%22", "etag=etag-aaaa", nullptr},
        {"no_tag_anywhere", "etag=none", "etag=none", nullptr},
    };
    // Three parts on both stores: OSS cuts 4 MiB parts, COS one part per worker.
    const std::string data = testsupport::RandomBytes(2 * 4 * MiB + 5, 810);
    const std::vector<RunResult> results = runAnswering(cases, data);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const RunResult &r = results[i];
        const std::string dir = m_dir + "/" + cases[i].name;
        EXPECT_EQ(listDir(dir), (std::set<std::string> {"got.bin", "program", "record.json"}));
        if (!cases[i].then) {
            EXPECT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
            EXPECT_TRUE(testsupport::ReadFile(dir + "/got.bin") == data);
            EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << "not at the first attempt: " << r.log;
            continue;
        }
        EXPECT_EQ(r.resultLines(), Results(kNetworkErrorLine)) << r.log;
        EXPECT_THAT(r.log, ContainsRegex(std::string("ERROR   .* (Ali oss download file error|Tx download error): "
                                                     "range [0-9]+-[0-9]+: the object changed during the download "
                                                     "\\(ETag \"[0-9A-Fa-f]+\", then ") +
                                         cases[i].then + "\\)\n"));
        EXPECT_EQ(testsupport::ReadFile(dir + "/got.bin"), "an earlier good file");
    }

    // The store serves one version again: the next run fetches every part, none resumed.
    peer().reset();
    const RunResult again = m_programs[1]->RunRecord(m_store->batch(m_dir + "/changed_after_one_part/record.json",
                                                                    "ossDownload"));
    ASSERT_EQ(again.resultLines(), Results(kSuccessLine)) << again.log;
    EXPECT_TRUE(testsupport::ReadFile(m_dir + "/changed_after_one_part/got.bin") == data);
    EXPECT_EQ(peer().stats()["ranges"].size(), 3u);
}

// Some mounts report no size and no free space at all (a tmpfs without a size limit does): the object
// is still fetched. Only a size beyond the file system's whole total is refused before any byte moves,
// and a disk that fills up during the download fails at the write.
TEST_P(StoreDownload, FileSystemThatReportsNoSpaceStillTakesTheObject)
{
    struct Case {
        const char *name;
        const char *options; // of the tmpfs
        size_t filler;       // bytes written to the tmpfs first
        size_t size;         // of the object
        const char *logged;  // nullptr: the download succeeds
    };
    const Case cases[] = {
        {"no_size_reported", "size=0", 0, 4 * MiB + 5, nullptr},
        {"beyond_total", "size=64k", 0, MiB, "1048576 bytes do not fit on the disk"},
        {"fills_up", "size=64k", 40 * 1024, 40 * 1024, "No space left on device"},
    };
    Unmount mounts;
    std::vector<std::unique_ptr<ProgramCopy>> programs;
    std::vector<std::pair<const ProgramCopy *, json>> runs;
    std::vector<std::string> data;
    for (const Case &c : cases) {
        const std::string dir = m_dir + "/" + c.name;
        ::mkdir(dir.c_str(), 0755);
        const std::string why = mountTmpfs(dir + "/disk", c.options);
        if (!why.empty())
            GTEST_SKIP() << "no tmpfs to test with: " << why;
        mounts.dirs.push_back(dir + "/disk");
        if (c.filler)
            testsupport::WriteFile(dir + "/disk/filler", std::string(c.filler, 'f'));
        const std::string key = std::string("disk/") + c.name;
        data.push_back(testsupport::RandomBytes(c.size, 820));
        peer().putObject(bucket(), key, data.back());
        programs.push_back(std::make_unique<ProgramCopy>(dir + "/program", peer().settings(5)));
        runs.push_back({programs.back().get(),
                        m_store->batch(writeRecord(dir + "/record.json", {bucket()}, {{dir + "/disk/got.bin", key}}),
                                       "ossDownload")});
    }
    struct statvfs fs {};
    ASSERT_EQ(::statvfs((m_dir + "/no_size_reported/disk").c_str(), &fs), 0);
    ASSERT_EQ(fs.f_blocks, 0u) << "the file system reports a size: nothing shown";

    const std::vector<RunResult> results = testsupport::RunConcurrently(runs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const RunResult &r = results[i];
        const std::string target = m_dir + "/" + cases[i].name + "/disk/got.bin";
        if (!cases[i].logged) {
            EXPECT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
            EXPECT_TRUE(testsupport::ReadFile(target) == data[i]);
            continue;
        }
        EXPECT_EQ(r.resultLines(), Results(kNetworkErrorLine)) << r.log;
        EXPECT_THAT(r.log, ContainsRegex(std::string("ERROR   .* (Ali oss download file error|Tx download error): .*") +
                                         cases[i].logged + "\n"));
        EXPECT_FALSE(exists(target));
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreDownload, ::testing::ValuesIn(kBackends), backendName);

class OssResume : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_store = std::make_unique<StoreFixture>(kBackends[0]);
        m_dir = testsupport::MakeTestDir("resume");
        m_data = testsupport::RandomBytes(6 * 4 * MiB - 5, 77); // six parts
        m_store->peer.putObject(testsupport::kOssBucket, "big/object.bin", m_data);
        m_local = m_dir + "/object.bin";
        m_record = writeRecord(m_dir + "/record.json", {testsupport::kOssBucket}, {{m_local, "big/object.bin"}});
    }
    RunResult run() const { return m_store->program.RunRecord(m_store->batch(m_record, "ossDownload")); }
    // The temporary file with the object's bytes and a checkpoint naming the parts done, as a run that
    // stopped leaves them.
    void plantResumeData(const std::string &tag, const std::vector<int> &done) const
    {
        testsupport::WriteFile(m_local + ".cvntmp", m_data);
        testsupport::WriteFile(m_local + ".cp", json({{"Bucket", testsupport::kOssBucket}, {"Key", "big/object.bin"},
                                                      {"Size", m_data.size()}, {"ETag", tag},
                                                      {"PartSize", 4 * MiB}, {"Done", done}})
                                                    .dump());
    }

    std::unique_ptr<StoreFixture> m_store;
    std::string m_dir, m_data, m_local, m_record;
};

// A failed attempt keeps the parts it finished; the next attempt fetches only the rest.
TEST_F(OssResume, NextAttemptFetchesOnlyTheMissingParts)
{
    m_store->peer.fail("get", 1, 2);
    const RunResult r = run();
    ASSERT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
    EXPECT_TRUE(testsupport::ReadFile(m_local) == m_data);
    EXPECT_THAT(r.log, ContainsRegex("WARNING .* Ali oss download file error: HTTP 500 InternalError: injected failure "
                                     ", time: 0\n"));
    const json stats = m_store->peer.stats();
    EXPECT_EQ(stats["ranges"].size(), 6u) << stats["ranges"].dump();
    EXPECT_EQ(Count(stats, "get"), 7);
    EXPECT_FALSE(exists(m_local + ".cp"));
    EXPECT_FALSE(exists(m_local + ".cvntmp"));
}

// A run killed mid-download leaves its checkpoint; the next run resumes from it.
TEST_F(OssResume, KilledRunIsResumedByTheNextOne)
{
    m_store->peer.control("/__control/stall?after=2");
    const int pid = m_store->program.Start(m_store->batch(m_record, "ossDownload"));
    // The stalled part never ends: wait until the checkpoint holds the five others (a minute at
    // most, which only caps a hang).
    size_t done = 0;
    for (int i = 0; i < 6000 && done < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const json cp = json::parse(testsupport::ReadFile(m_local + ".cp"), nullptr, false);
        done = cp.is_object() && cp.contains("Done") ? cp["Done"].size() : 0;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_EQ(done, 5u);
    EXPECT_FALSE(exists(m_local));
    ASSERT_TRUE(exists(m_local + ".cvntmp"));
    // Runs of every version read the checkpoint back: it is the compact JSON of its six members, in
    // name order.
    const std::string checkpoint = testsupport::ReadFile(m_local + ".cp");
    const json members = json::parse(checkpoint);
    EXPECT_EQ(checkpoint, members.dump());
    std::vector<std::string> names;
    for (const auto &member : members.items())
        names.push_back(member.key());
    EXPECT_EQ(names, (std::vector<std::string> {"Bucket", "Done", "ETag", "Key", "PartSize", "Size"}));

    m_store->peer.reset();
    const RunResult r = run();
    ASSERT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
    EXPECT_TRUE(testsupport::ReadFile(m_local) == m_data);
    EXPECT_EQ(m_store->peer.stats()["ranges"].size(), 1u);
    EXPECT_FALSE(exists(m_local + ".cp"));
    EXPECT_FALSE(exists(m_local + ".cvntmp"));
}

// A checkpoint of another version of the object is not trusted: the download starts over.
TEST_F(OssResume, CheckpointOfAnotherObjectVersionIsIgnored)
{
    m_store->peer.fail("get", -1, 3);
    EXPECT_EQ(run().resultLines(), Results(kNetworkErrorLine));
    ASSERT_TRUE(exists(m_local + ".cp"));
    const std::string changed = testsupport::RandomBytes(m_data.size(), 78);
    m_store->peer.putObject(testsupport::kOssBucket, "big/object.bin", changed);
    m_store->peer.reset();
    const RunResult r = run();
    ASSERT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
    EXPECT_TRUE(testsupport::ReadFile(m_local) == changed);
    EXPECT_EQ(m_store->peer.stats()["ranges"].size(), 6u);
}

// Without a tag no version of the object can be told from another of the same size: a run against a
// store that names none keeps nothing to resume when it fails, and the next run fetches the object
// afresh, also past resume data an earlier program left without a tag, never a mix of two objects.
TEST_F(OssResume, ObjectWithoutTagIsNeverResumed)
{
    auto tagless = [&] {
        m_store->peer.control("/__control/headanswer?key=big/object.bin&etag=none");
        m_store->peer.control("/__control/getanswer?key=big/object.bin&etag=none");
    };
    tagless();
    testsupport::WriteFile(m_local, "an earlier good file");
    m_store->peer.fail("get", -1, 5); // every part but the last arrives
    const RunResult first = run();
    EXPECT_EQ(first.resultLines(), Results(kNetworkErrorLine)) << first.log;
    EXPECT_EQ(testsupport::ReadFile(m_local), "an earlier good file");
    EXPECT_EQ(listDir(m_dir), (std::set<std::string> {"object.bin", "record.json"}));

    const std::string other = testsupport::RandomBytes(m_data.size(), 79);
    m_store->peer.putObject(testsupport::kOssBucket, "big/object.bin", other);
    m_store->peer.reset();
    tagless();
    plantResumeData("", {0, 1, 2, 3, 4});
    const RunResult second = run();
    ASSERT_EQ(second.resultLines(), Results(kSuccessLine)) << second.log;
    EXPECT_TRUE(testsupport::ReadFile(m_local) == other) << "not the second object, byte for byte";
    EXPECT_EQ(m_store->peer.stats()["ranges"].size(), 6u);
    EXPECT_EQ(listDir(m_dir), (std::set<std::string> {"object.bin", "record.json"}));
}

// Resume data counts only when it and the object's HEAD name the same version by the same opaque tag;
// quotes and a weak prefix make no other version.
TEST_F(OssResume, ResumeDataCountsOnlyUnderTheSameTag)
{
    struct Case {
        const char *checkpointTag;
        const char *headTag; // headanswer's etag (URL-encoded); the parts carry the same
        bool resumed;
    };
    const Case cases[] = {
        {"\"etag-aaaa\"", "%22etag-aaaa%22", true},
        {"etag-aaaa", "W/%22etag-aaaa%22", true},
        {"W/\"etag-aaaa\"", "etag-aaaa", true},
        {"\"etag-bbbb\"", "%22etag-aaaa%22", false},
        {"\"etag-aaaa\"", "none", false},
        {"", "%22etag-aaaa%22", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.checkpointTag) + " then " + c.headTag);
        m_store->peer.reset();
        m_store->peer.control(std::string("/__control/headanswer?key=big/object.bin&etag=") + c.headTag);
        m_store->peer.control(std::string("/__control/getanswer?key=big/object.bin&etag=") + c.headTag);
        plantResumeData(c.checkpointTag, {0, 1, 2, 3, 4});
        const RunResult r = run();
        ASSERT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
        EXPECT_TRUE(testsupport::ReadFile(m_local) == m_data);
        EXPECT_EQ(m_store->peer.stats()["ranges"].size(), c.resumed ? 1u : 6u);
        EXPECT_EQ(listDir(m_dir), (std::set<std::string> {"object.bin", "record.json"}));
    }
}

class S3Download : public S3Suite {
protected:
    RunResult run(const std::vector<Entry> &entries) const
    {
        const std::string record = writeRecord(m_dir + "/record.json", {"bkt"}, entries);
        return s_program->RunRecord({{"Mode", "ossDownload"}, {"Platform", "Aws"}, {"Endpoint", s_peer->endpoint()},
                                     {"RecordFile", record}});
    }
};

TEST_F(S3Download, EachObjectInOneRequestOverWhateverWasThere)
{
    const size_t sizes[] = {0, 1, 6 * MiB + 1};
    std::vector<Entry> entries;
    std::vector<std::string> data;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        data.push_back(testsupport::RandomBytes(sizes[i], 500 + static_cast<unsigned>(i)));
        const std::string source = m_dir + "/source-" + std::to_string(i);
        testsupport::WriteFile(source, data.back());
        const std::string key = "s3down/" + std::to_string(i) + ".bin";
        ASSERT_EQ(s_peer->aws({"s3", "cp", source, "s3://bkt/" + key}).exitCode, 0);
        entries.push_back({m_dir + "/target-" + std::to_string(i), key});
        testsupport::WriteFile(entries.back().local, std::string(7 * MiB, 'o'));
    }
    s_peer->reset();
    const RunResult r = run(entries);
    ASSERT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_TRUE(testsupport::ReadFile(entries[i].local) == data[i]) << entries[i].local;
        EXPECT_THAT(r.log, HasSubstr("Download success, Content length: " + std::to_string(sizes[i]) + "\n"));
        EXPECT_FALSE(exists(entries[i].local + ".cvntmp"));
    }
    const json stats = s_peer->stats();
    EXPECT_EQ(Count(stats, "get"), 3);
    EXPECT_EQ(stats["rejected"], json::array());
}

// A link planted at the temporary file's name is removed, never written through.
TEST_F(S3Download, LinkAtTheTemporaryNameIsRemovedNeverFollowed)
{
    const std::string source = m_dir + "/source";
    testsupport::WriteFile(source, testsupport::RandomBytes(3000, 550));
    ASSERT_EQ(s_peer->aws({"s3", "cp", source, "s3://bkt/s3down/linked.bin"}).exitCode, 0);
    const std::string victim = m_dir + "/victim.txt";
    testsupport::WriteFile(victim, "not the download's");
    const std::string local = m_dir + "/target";
    ASSERT_EQ(::symlink(victim.c_str(), (local + ".cvntmp").c_str()), 0);
    const RunResult r = run({{local, "s3down/linked.bin"}});
    ASSERT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
    EXPECT_TRUE(testsupport::ReadFile(local) == testsupport::ReadFile(source));
    EXPECT_TRUE(testsupport::ReadFile(victim) == "not the download's") << "written through the link";
    EXPECT_EQ(listDir(m_dir), (std::set<std::string> {"record.json", "source", "target", "victim.txt"}));
}

// The one answer must be a 200 that declares one readable length and delivers all of it: a body cut
// off, one whose length is missing, overflows or is declared twice differently (which the transfer then
// reads up to the connection's end or the last length), one whose length only a trailer names, or a part
// of the object sent as a 206, is a failure, never a short file reported as a success.
TEST_F(S3Download, CutOffOrUnmeasuredAnswerFailsTheObject)
{
    std::vector<HostileAnswer> cases(std::begin(kCutOffOrUnmeasured), std::end(kCutOffOrUnmeasured));
    cases.push_back({"first_half_as_partial_content", "status=206&contentrange=bytes%200-1499/3000&length=1500&send=1500",
                     "HTTP 206 to a request for the whole object"});
    const std::string source = m_dir + "/source";
    testsupport::WriteFile(source, testsupport::RandomBytes(3000, 560));
    std::vector<std::unique_ptr<ProgramCopy>> programs;
    std::vector<std::pair<const ProgramCopy *, json>> runs;
    for (const HostileAnswer &c : cases) {
        const std::string key = std::string("hostile/") + c.name;
        ASSERT_EQ(s_peer->aws({"s3", "cp", source, "s3://bkt/" + key}).exitCode, 0);
        s_peer->control("/__control/getanswer?key=" + key + "&" + c.get);
        const std::string dir = m_dir + "/" + c.name;
        ::mkdir(dir.c_str(), 0755);
        testsupport::WriteFile(dir + "/got.bin", "an earlier good file");
        programs.push_back(std::make_unique<ProgramCopy>(
            dir + "/program", testsupport::SettingsFor(S3Peer::kAk, S3Peer::kSk, 100)));
        runs.push_back({programs.back().get(),
                        {{"Mode", "ossDownload"}, {"Platform", "Aws"}, {"Endpoint", s_peer->endpoint()},
                         {"RecordFile", writeRecord(dir + "/record.json", {"bkt"}, {{dir + "/got.bin", key}})}}});
    }
    const std::vector<RunResult> results = testsupport::RunConcurrently(runs);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const RunResult &r = results[i];
        EXPECT_EQ(r.resultLines(), Results(kNetworkErrorLine)) << r.log;
        EXPECT_THAT(r.log, ContainsRegex(std::string("ERROR   .* Aws download file error: (.* )?") + cases[i].reason +
                                         " Key: hostile/" + cases[i].name + "\n"));
        EXPECT_EQ(r.log.find("Download success"), std::string::npos);
        const std::string dir = m_dir + "/" + cases[i].name;
        EXPECT_EQ(testsupport::ReadFile(dir + "/got.bin"), "an earlier good file");
        EXPECT_EQ(listDir(dir), (std::set<std::string> {"got.bin", "program", "record.json"}));
    }
}

// A target that is a folder takes no file: the object arrives, the move into place fails, and the
// temporary file goes with the failure; the folder stays as it was.
TEST_F(S3Download, TargetThatIsAFolderLeavesNoTemporaryFile)
{
    const std::string source = m_dir + "/source";
    testsupport::WriteFile(source, testsupport::RandomBytes(5000, 570));
    ASSERT_EQ(s_peer->aws({"s3", "cp", source, "s3://bkt/s3down/onto-folder.bin"}).exitCode, 0);
    const std::string folder = m_dir + "/folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    testsupport::WriteFile(folder + "/inside.txt", "the folder's own");
    const RunResult r = run({{folder, "s3down/onto-folder.bin"}});
    EXPECT_EQ(r.resultLines(), Results(testsupport::kFileErrorLine)) << r.log;
    EXPECT_THAT(r.log, ContainsRegex("ERROR   .* Aws download file error: rename .*folder.cvntmp .*folder: Is a directory "
                                     "Key: s3down/onto-folder.bin\n"));
    EXPECT_EQ(listDir(m_dir), (std::set<std::string> {"folder", "record.json", "source"}));
    EXPECT_EQ(listDir(folder), (std::set<std::string> {"inside.txt"}));
}

// The result line carries the fixed text, never the raw reason, and the earlier file stays.
TEST_F(S3Download, FailureKeepsTheEarlierFileAndReportsAFixedText)
{
    const std::string local = m_dir + "/kept.bin";
    testsupport::WriteFile(local, "an earlier good file");
    const RunResult missing = run({{local, "s3down/absent \"quoted\"\nkey"}});
    EXPECT_EQ(missing.resultLines(), Results(kNetworkErrorLine));
    EXPECT_THAT(missing.log, ContainsRegex("ERROR   .* Aws download file error: HTTP 404 NoSuchKey: .* Key: s3down/absent"));
    EXPECT_EQ(testsupport::ReadFile(local), "an earlier good file");

    s_peer->fail("get", 1, 503);
    const RunResult refused = run({{local, "s3down/any"}});
    EXPECT_EQ(refused.resultLines(), Results(kNetworkErrorLine));
    EXPECT_EQ(testsupport::ReadFile(local), "an earlier good file");
    EXPECT_EQ(listDir(m_dir), (std::set<std::string> {"kept.bin", "record.json"}));

    // A target folder that does not exist is not created: a file error.
    const RunResult noFolder = run({{m_dir + "/absent/x.bin", "s3down/any"}});
    EXPECT_EQ(noFolder.resultLines(), Results(testsupport::kFileErrorLine));
    EXPECT_FALSE(exists(m_dir + "/absent"));
}

} // namespace
