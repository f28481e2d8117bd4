// Batch object downloads from the local OSS and COS stores: files equal to their objects, OSS in 4 MiB
// parts, COS in three parallel ranges, each through a temporary file that never costs an earlier file,
// and every wrong answer of a store refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sys/statvfs.h>

#include "DownloadSupport.h"
#include "StoreSuites.h"

namespace {

using nlohmann::json;
using testsupport::Count;
using testsupport::Entry;
using testsupport::exists;
using testsupport::kBackends;
using testsupport::kNetworkErrorLine;
using testsupport::kSuccessLine;
using testsupport::listDir;
using testsupport::MiB;
using testsupport::mountTmpfs;
using testsupport::ProgramCopy;
using testsupport::Results;
using testsupport::RunResult;
using testsupport::Unmount;
using testsupport::writeRecord;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;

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

// A temporary name that is a hard link of the earlier file shares that file's bytes: it is made anew,
// never resized or written in place. Between two runs that each fail after one part (OSS keeps its
// resume data from the first), the temporary name is made a link of the earlier file, an earlier version
// of the object of the same size: the second run leaves the earlier file byte for byte, and a third
// against a store that answers takes the object.
TEST_P(StoreDownload, HardLinkAtTheTemporaryNameIsMadeAnew)
{
    const std::string data = testsupport::RandomBytes(isOss() ? 2 * 4 * MiB + 5 : 3005, 640);
    const std::string earlier = testsupport::RandomBytes(data.size(), 641);
    peer().putObject(bucket(), "linked/object", data);
    const std::string local = m_dir + "/got.bin";
    const std::string temp = local + ".cvntmp";
    testsupport::WriteFile(local, earlier);
    const std::string record = writeRecord(m_dir + "/record.json", {bucket()}, {{local, "linked/object"}});
    peer().fail("get", -1, 1);
    EXPECT_EQ(run(record).resultLines(), Results(kNetworkErrorLine));

    ::unlink(temp.c_str());
    ASSERT_EQ(::link(local.c_str(), temp.c_str()), 0);
    peer().reset();
    peer().fail("get", -1, 1);
    const RunResult second = run(record);
    EXPECT_EQ(second.resultLines(), Results(kNetworkErrorLine)) << second.log;
    EXPECT_TRUE(testsupport::ReadFile(local) == earlier) << "the earlier file was written through the link";
    struct stat st {};
    ASSERT_EQ(::stat(local.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    std::set<std::string> left {"got.bin", "record.json"};
    if (isOss())
        left.insert({"got.bin.cp", "got.bin.cvntmp"});
    EXPECT_EQ(listDir(m_dir), left);

    peer().reset();
    const RunResult third = run(record);
    ASSERT_EQ(third.resultLines(), Results(kSuccessLine)) << third.log;
    EXPECT_TRUE(testsupport::ReadFile(local) == data);
    EXPECT_EQ(listDir(m_dir), (std::set<std::string> {"got.bin", "record.json"}));
}

// The finished file reaches the disk before it takes the target's name, so after a power cut the target
// holds the earlier file or the whole object, never a name over lost bytes. Recorded by a file layer
// preloaded into the program (FsRecord.c).
TEST_P(StoreDownload, FileIsOnTheDiskBeforeItTakesItsName)
{
    const std::string data = testsupport::RandomBytes(isOss() ? 4 * MiB + 9 : 3009, 645);
    peer().putObject(bucket(), "durable/object", data);
    const std::string local = m_dir + "/got.bin";
    testsupport::WriteFile(local, "an earlier good file");
    const std::string recording = m_dir + "/fs.record";
    const ProgramCopy program(m_dir + "/program", peer().settings(5));
    const RunResult r = program.RunRecord(
        m_store->batch(writeRecord(m_dir + "/record.json", {bucket()}, {{local, "durable/object"}}), "ossDownload"),
        "3172580", testsupport::fsRecording(recording));
    ASSERT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
    EXPECT_TRUE(testsupport::ReadFile(local) == data);
    EXPECT_TRUE(testsupport::SyncedBeforeItTookItsName(testsupport::readFsRecord(recording), local + ".cvntmp", local));
}

// A folder where the checkpoint or the temporary file must go is no passing fault: the object fails on
// its first attempt, with one ERROR naming the path and the file error as its result; no part is
// fetched, and the earlier file, the folder and what it holds stay as they were, with nothing new
// beside them. COS keeps no checkpoint: a folder of that name is none of its business.
TEST_P(StoreDownload, FolderAtANameTheDownloadNeedsFailsTheFileAtOnce)
{
    struct Case {
        const char *name;
        const char *suffix;
        const char *reason; // nullptr: the download succeeds
    };
    const Case cases[] = {
        {"checkpoint", ".cp", isOss() ? "write .*/checkpoint/got.bin.cp: Is a directory" : nullptr},
        {"temporary_file", ".cvntmp", "open .*/temporary_file/got.bin.cvntmp: Is a directory"},
    };
    const std::string data = testsupport::RandomBytes(isOss() ? 4 * MiB + 5 : 3005, 650);
    std::vector<std::unique_ptr<ProgramCopy>> programs;
    std::vector<std::pair<const ProgramCopy *, json>> runs;
    for (const Case &c : cases) {
        const std::string dir = m_dir + "/" + c.name;
        const std::string key = std::string("folder/") + c.name;
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir + "/got.bin" + c.suffix).c_str(), 0755), 0);
        testsupport::WriteFile(dir + "/got.bin" + c.suffix + "/inside.txt", "the folder's own");
        testsupport::WriteFile(dir + "/got.bin", "an earlier good file");
        peer().putObject(bucket(), key, data);
        programs.push_back(std::make_unique<ProgramCopy>(dir + "/program", peer().settings(5)));
        runs.push_back({programs.back().get(),
                        m_store->batch(writeRecord(dir + "/record.json", {bucket()}, {{dir + "/got.bin", key}}),
                                       "ossDownload")});
    }
    const std::vector<RunResult> results = testsupport::RunConcurrently(runs);
    const json ranges = peer().stats()["ranges"];
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const RunResult &r = results[i];
        const std::string dir = m_dir + "/" + c.name;
        EXPECT_EQ(listDir(dir), (std::set<std::string> {"got.bin", std::string("got.bin") + c.suffix, "program", "record.json"}));
        EXPECT_EQ(listDir(dir + "/got.bin" + c.suffix), (std::set<std::string> {"inside.txt"}));
        const auto fetched = std::count_if(ranges.begin(), ranges.end(),
                                           [&](const json &range) { return range[2] == std::string("folder/") + c.name; });
        if (!c.reason) {
            EXPECT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
            EXPECT_TRUE(testsupport::ReadFile(dir + "/got.bin") == data);
            continue;
        }
        EXPECT_EQ(r.resultLines(), Results(testsupport::kFileErrorLine)) << r.log;
        EXPECT_THAT(r.log, ContainsRegex(std::string("ERROR   .* ") +
                                         (isOss() ? "Ali oss download file error: " : "Tx download error: ") + c.reason +
                                         "\n"));
        const std::vector<std::string> lines = testsupport::SplitLines(r.log);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string &line) { return line.rfind("ERROR", 0) == 0 || line.rfind("WARNING", 0) == 0; }),
                  1)
            << r.log;
        EXPECT_EQ(fetched, 0);
        EXPECT_EQ(testsupport::ReadFile(dir + "/got.bin"), "an earlier good file");
    }
    EXPECT_EQ(Count(peer().stats(), "head"), static_cast<int>(std::size(cases)));
}

// When only the move into place fails (a folder holds the target's name), the file that passed its
// checksum is neither fetched nor read again by the attempts that follow: each of them tries the move
// alone. The reads are counted by a file layer preloaded into the program (FsRecord.c). After the last
// attempt OSS keeps the finished file and a checkpoint naming all its parts, to resume; COS keeps nothing.
TEST_P(StoreDownload, FileThatPassedIsNotReadAgainWhenOnlyItsMoveFails)
{
    const std::string data = testsupport::RandomBytes(isOss() ? 2 * 4 * MiB + 1005 : 2 * MiB + 7, 660);
    peer().putObject(bucket(), "onto/folder", data);
    const std::string local = m_dir + "/got.bin";
    ASSERT_EQ(::mkdir(local.c_str(), 0755), 0);
    testsupport::WriteFile(local + "/inside.txt", "the folder's own");
    const std::string recording = m_dir + "/fs.record";
    const ProgramCopy program(m_dir + "/program", peer().settings(5)); // a log of its own
    const RunResult r = program.RunRecord(
        m_store->batch(writeRecord(m_dir + "/record.json", {bucket()}, {{local, "onto/folder"}}), "ossDownload"),
        "3172580", testsupport::fsRecording(recording));
    EXPECT_EQ(r.resultLines(), Results(kNetworkErrorLine)) << r.log;
    const std::string label = isOss() ? "Ali oss download file error: " : "Tx download error: ";
    EXPECT_THAT(r.log, ContainsRegex("ERROR   .* " + label + "rename .*/got.bin.cvntmp .*/got.bin: Is a directory\n"));
    const std::vector<std::string> lines = testsupport::SplitLines(r.log);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string &line) { return line.rfind("WARNING", 0) == 0; }),
              60);

    int64_t read = 0;
    for (const testsupport::FsEvent &e : testsupport::readFsRecord(recording))
        read += e.op == 'P' && e.path == local + ".cvntmp" ? e.length : 0;
    EXPECT_EQ(read, static_cast<int64_t>(data.size())) << "the finished file was read more than once";
    EXPECT_EQ(peer().stats()["ranges"].size(), 3u);
    EXPECT_EQ(listDir(local), (std::set<std::string> {"inside.txt"}));
    if (isOss()) {
        EXPECT_EQ(listDir(m_dir),
                  (std::set<std::string> {"fs.record", "got.bin", "got.bin.cp", "got.bin.cvntmp", "program", "record.json"}));
        EXPECT_TRUE(testsupport::ReadFile(local + ".cvntmp") == data);
        EXPECT_EQ(json::parse(testsupport::ReadFile(local + ".cp"))["Done"], json::parse("[0,1,2]"));
    } else {
        EXPECT_EQ(listDir(m_dir), (std::set<std::string> {"fs.record", "got.bin", "program", "record.json"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreDownload, ::testing::ValuesIn(kBackends), backendName);

// A store that offers HTTP/2 (as COS does over TLS) may leave the length out of its answers there, where
// the frames say where a body ends. The program asks for HTTP/1.1, in which every answer of a store
// declares its length: an honest store is downloaded from, and one that cuts its answers short still
// fails the object and leaves the earlier file.
TEST(StoreOverHttp2, HonestStoreIsDownloadedFromAndCutAnswersStillFail)
{
    const std::string root = testsupport::MakeTestDir("http2");
    const testsupport::StorePeer peer(testsupport::StorePeer::Kind::Cos, root + "/peer", {testsupport::kCosBucket},
                                      testsupport::StorePeer::Wire::Http2);
    const ProgramCopy program(root + "/program", peer.settings(5));
    const std::string data = testsupport::RandomBytes(3 * MiB + 7, 670);
    peer.putObject(testsupport::kCosBucket, "h2/object", data);
    auto run = [&](const std::string &name) {
        const std::string record = writeRecord(root + "/" + name + ".json", {testsupport::kCosBucket},
                                               {{root + "/" + name + ".bin", "h2/object"}});
        return program.RunRecord({{"Mode", "ossDownload"}, {"Platform", "Tx"}, {"Endpoint", ""},
                                  {"Region", testsupport::StorePeer::kRegion}, {"RecordFile", record}});
    };
    const RunResult honest = run("honest");
    ASSERT_EQ(honest.resultLines(), Results(kSuccessLine)) << honest.log;
    EXPECT_TRUE(testsupport::ReadFile(root + "/honest.bin") == data);
    EXPECT_EQ(peer.stats()["versions"], json::array({"1.1"}));

    peer.control("/__control/cut?times=-1");
    testsupport::WriteFile(root + "/cut.bin", "an earlier good file");
    const RunResult cut = run("cut");
    EXPECT_EQ(cut.resultLines(), Results(kNetworkErrorLine)) << cut.log;
    EXPECT_THAT(cut.log, ContainsRegex("ERROR   .* Tx download error: .*transfer closed with [0-9]+ bytes remaining to "
                                       "read\n"));
    EXPECT_EQ(testsupport::ReadFile(root + "/cut.bin"), "an earlier good file");
    EXPECT_EQ(listDir(root), (std::set<std::string> {"cut.bin", "cut.json", "honest.bin", "honest.json", "peer", "program"}));
}

} // namespace
