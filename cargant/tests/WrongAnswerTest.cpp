// Batch object downloads from OSS and COS stores that answer wrongly: sizes no store holds, cut-off or
// unmeasured answers, wrong slices, parts of another version and files that are not the object their
// checksum names each end the object failed, never in a file that is not the object.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "DownloadSupport.h"
#include "StoreSuites.h"
#include "utils/Crc64.h"

namespace {

using nlohmann::json;
using testsupport::Count;
using testsupport::kBackends;
using testsupport::kCutOffOrUnmeasured;
using testsupport::kHeaderBlockCutOff;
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

// A part answer whose own length is missing or unreadable, or that ends before its length or inside its
// header block, fails the object even when the bytes that came add up: the store always declares a
// length, so without one a cut-off body cannot be told from a whole one. The earlier file stays as it
// was; OSS keeps its resume data, in which no part of such an answer counts as done.
TEST_P(StoreDownload, CutOffOrUnmeasuredAnswerFailsTheObject)
{
    std::vector<testsupport::HostileAnswer> cases(std::begin(kCutOffOrUnmeasured), std::end(kCutOffOrUnmeasured));
    cases.insert(cases.end(), std::begin(kHeaderBlockCutOff), std::end(kHeaderBlockCutOff));
    const std::vector<RunResult> results = runAnswering(cases, testsupport::RandomBytes(5000, 800));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const RunResult &r = results[i];
        EXPECT_EQ(r.resultLines(), Results(kNetworkErrorLine)) << r.log;
        EXPECT_THAT(r.log, ContainsRegex(std::string("ERROR   .* ") +
                                         (isOss() ? "Ali oss download file error: " : "Tx download error: ") +
                                         "(range|GET) .*: " + cases[i].reason + "\n"));
        const std::string dir = m_dir + "/" + cases[i].name;
        EXPECT_EQ(testsupport::FileState(dir + "/got.bin"), m_earlier.at(cases[i].name));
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
// says so, says nothing or claims the range of another object), that sends the range as a 200, or
// whose HEAD states a smaller size than its parts, ends the object failed and the earlier file kept. A
// wrong slice of this very object leaves OSS its resume data, in which only the parts that came right
// count as done; parts of an object of another size name another object, and nothing of them is kept.
TEST_P(StoreDownload, WrongSliceOrObjectSizeFailsTheObject)
{
    struct Case {
        const char *name;
        const char *get;
        const char *head;
        const char *reason;
        const char *done; // the OSS checkpoint's finished parts; nullptr: no resume data is kept
    };
    // Two parts on OSS (4 MiB each), three on COS (one per worker); the HEAD of the last case is 1000
    // bytes short.
    const std::string data = testsupport::RandomBytes(isOss() ? 4 * MiB + 1005 : 3005, 830);
    const std::string size = std::to_string(data.size());
    const std::string shortHead = "length=" + std::to_string(data.size() - 1000);
    const std::string otherObject = "slice=0&contentrange=bytes%20{first}-{last}/" + std::to_string(2 * data.size());
    const std::string ofOtherObject =
        "answer is part of an object of " + std::to_string(2 * data.size()) + " bytes, not " + size;
    const std::string ofLongerObject =
        "answer is part of an object of " + size + " bytes, not " + std::to_string(data.size() - 1000);
    const Case cases[] = {
        {"first_bytes_said_so", "slice=0", "", "answer is bytes 0-[0-9]+, not the range asked", "[0]"},
        {"first_bytes_claiming_the_range_of_another_object", otherObject.c_str(), "",
         ofOtherObject.c_str(), nullptr},
        {"first_bytes_without_range", "slice=0&contentrange=none", "", "answer has no readable Content-Range: \"\"", "[]"},
        {"range_as_a_whole_object", "status=200&contentrange=none", "", "HTTP 200 to a range request", "[]"},
        {"head_short_by_1000", "", shortHead.c_str(), ofLongerObject.c_str(), nullptr},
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
    // Two parts on OSS (4 MiB each), three on COS (one per worker).
    const std::string data = testsupport::RandomBytes(isOss() ? 4 * MiB + 5 : 3005, 810);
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
    EXPECT_EQ(peer().stats()["ranges"].size(), isOss() ? 2u : 3u);
}

// What no header of a part answer can show: every part named the very range asked, of the right object,
// but carrying the object's first bytes. The CRC-64 the store states for the whole object, on its HEAD
// or else on its parts, shows that the finished file is not the object; so does a checksum stated
// wrongly. Such a file is fetched afresh once (a fault on the way or on disk may not come twice), then
// fails with the earlier file kept and nothing left to resume. A part answer stating another checksum
// than the HEAD, or than another part, is another version of the object; a checksum that cannot be
// read, or that an answer states twice differently, fails the attempt like any answer that cannot be
// read. A store that states none leaves the file unchecked. The HEAD's checksum is the one of the HEAD
// answer as the transfer reads it, past an interim block however it is spelt.
TEST_P(StoreDownload, FileCountsOnlyWithTheChecksumTheStoreStates)
{
    struct Case {
        const char *name;
        const char *get;
        const char *head;
        std::string reason; // empty: the download succeeds
        int warnings; // one per failed attempt but one that ends the object at once
        const char *done = nullptr; // the OSS checkpoint's finished parts; nullptr: no resume data is kept
    };
    // Two parts on OSS (4 MiB each), three on COS (one per worker).
    const std::string data = testsupport::RandomBytes(isOss() ? 4 * MiB + 1005 : 3005, 840);
    const std::string crc = std::to_string(crc64::Update(0, data.data(), data.size()));
    const std::string field = isOss() ? "x-oss-hash-crc64ecma" : "x-cos-hash-crc64ecma";
    const std::string part = "range [0-9]+-[0-9]+: ";
    const Case cases[] = {
        {"lying_content_range", "slice=0&contentrange=bytes%20{first}-{last}/{size}", "",
         "CRC-64 of the downloaded file is [0-9]+, the store states " + crc, 1},
        {"wrong_checksum", "crc=12345", "crc=12345", "CRC-64 of the downloaded file is " + crc + ", the store states 12345", 1},
        {"parts_state_another_checksum", "", "crc=12345",
         part + "the object changed during the download \\(CRC-64 12345, then " + crc + "\\)", 60},
        {"head_checksum_unreadable", "", "crc=-12345",
         "answer's " + field + " unreadable: strconv.ParseUint: parsing \"-12345\": invalid syntax", 60},
        {"head_states_two_checksums", "", "crc={crc}&crc=12345", "answer declares " + field + " twice: " + crc + ", then 12345",
         60},
        {"part_checksum_unreadable", "crc=0x1F", "",
         part + "answer's " + field + " unreadable: strconv.ParseUint: parsing \"0x1F\": invalid syntax", 60, "[]"},
        {"part_states_two_checksums", "crc={crc}&crc=12345", "",
         part + "answer declares " + field + " twice: " + crc + ", then 12345", 60, "[]"},
        {"parts_state_none", "crc=none", "", "", 0},
        {"no_checksum_anywhere", "crc=none", "crc=none", "", 0},
        {"lying_content_range_checksum_on_the_parts_only", "slice=0&contentrange=bytes%20{first}-{last}/{size}",
         "crc=none", "CRC-64 of the downloaded file is [0-9]+, the store states " + crc, 1},
        {"checksum_on_the_parts_only", "", "crc=none", "", 0},
        // The first part states the object's, the others another: another version, then (every part
        // stating the other) a file twice not the object it names.
        {"parts_state_two_checksums_between_them", "after=1&crc=12345", "crc=none",
         "CRC-64 of the downloaded file is " + crc + ", the store states 12345", 2},
        {"part_checksum_unreadable_head_states_none", "crc=0x1F", "crc=none",
         part + "answer's " + field + " unreadable: strconv.ParseUint: parsing \"0x1F\": invalid syntax", 60, "[]"},
        // A HEAD led by an interim block spelt oddly, which names a size of its own: the HEAD that
        // follows is the answer, and its checksum counts against parts that state none. A lower-case
        // status line, which the transfer takes for a whole answer, fails the HEAD.
        {"interim_two_blanks_before_the_head", "slice=0&contentrange=bytes%20{first}-{last}/{size}&crc=none",
         "before=HTTP/1.1%20%20100%20Continue&before=Content-Length:%20{size}",
         "CRC-64 of the downloaded file is [0-9]+, the store states " + crc, 1},
        {"interim_blank_after_slash_before_the_head", "slice=0&contentrange=bytes%20{first}-{last}/{size}&crc=none",
         "before=HTTP/%201.1%20100%20Continue&before=Content-Length:%20{size}",
         "CRC-64 of the downloaded file is [0-9]+, the store states " + crc, 1},
        {"lower_case_interim_before_the_head", "", "before=http/1.1%20100%20Continue&before=Content-Length:%20{size}",
         "HEAD .*: status line \"http/1.1 100 Continue\" does not read as HTTP 200", 60},
        {"proper_interim_before_the_head", "", "before=HTTP/1.1%20100%20Continue&before=Content-Length:%20{size}", "", 0},
    };
    const std::vector<RunResult> results = runAnswering(cases, data);
    const json ranges = peer().stats()["ranges"];
    const size_t parts = isOss() ? 2 : 3;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const RunResult &r = results[i];
        const std::string dir = m_dir + "/" + c.name;
        std::set<std::string> left {"got.bin", "program", "record.json"};
        if (isOss() && c.done)
            left.insert({"got.bin.cp", "got.bin.cvntmp"});
        EXPECT_EQ(listDir(dir), left);
        const std::string label = isOss() ? "Ali oss download file error: " : "Tx download error: ";
        const std::vector<std::string> lines = testsupport::SplitLines(r.log);
        const auto warnings = std::count_if(lines.begin(), lines.end(),
                                            [](const std::string &line) { return line.find("WARNING ") != std::string::npos; });
        EXPECT_EQ(warnings, c.warnings) << r.log;
        if (c.reason.empty()) {
            EXPECT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
            EXPECT_TRUE(testsupport::ReadFile(dir + "/got.bin") == data);
            continue;
        }
        EXPECT_EQ(r.resultLines(), Results(kNetworkErrorLine)) << r.log;
        EXPECT_THAT(r.log, ContainsRegex("ERROR   .* " + label + c.reason + "\n"));
        EXPECT_EQ(testsupport::ReadFile(dir + "/got.bin"), "an earlier good file");
        if (isOss() && c.done) {
            EXPECT_EQ(json::parse(testsupport::ReadFile(dir + "/got.bin.cp"))["Done"], json::parse(c.done));
        }
        if (std::string(c.name) == "parts_state_two_checksums_between_them") {
            EXPECT_THAT(r.log, ContainsRegex("WARNING .* " + std::string(isOss() ? label : "Tx download error: 0 , Msg: ") +
                                             part + "the object changed during the download \\(CRC-64 [0-9]+, then "
                                                    "[0-9]+\\)"));
        }
        if (c.warnings == 1) {
            // Fetched afresh once: every part twice, the first failure only a warning.
            const auto fetched = std::count_if(ranges.begin(), ranges.end(),
                                               [&](const json &range) { return range[2] == std::string("hostile/") + c.name; });
            EXPECT_EQ(static_cast<size_t>(fetched), 2 * parts);
            EXPECT_THAT(r.log, ContainsRegex("WARNING .* " + std::string(isOss() ? label : "Tx download error: 0 , Msg: ") +
                                             c.reason + (isOss() ? " , time: 0\n" : "\n")));
        }
    }
}

// A folded line (one that starts with a blank) that opens a HEAD answer's header block has no field
// to belong to: the HEAD fails, every time, and the object with it; the program lives on to say so.
// Here the same routine asked for the object's HEAD before, and that answer was whole: the folded line
// is never joined to the field that answer ended with, which is gone by then.
TEST_P(StoreDownload, FoldedLineOpeningAHeadAnswerFailsTheObject)
{
    const std::string key = "folded/object";
    peer().putObject(bucket(), key, testsupport::RandomBytes(3005, 860));
    peer().control("/__control/headanswer?key=" + key + "&after=1&leading=%20X-Folded:%201");
    peer().fail("get", 1); // the first attempt fails after its whole HEAD
    testsupport::WriteFile(m_dir + "/got.bin", "an earlier good file");
    const RunResult r = run(testsupport::writeRecord(m_dir + "/record.json", {bucket()}, {{m_dir + "/got.bin", key}}));
    EXPECT_EQ(r.resultLines(), Results(kNetworkErrorLine)) << r.log;
    EXPECT_THAT(r.log, ContainsRegex("ERROR   .* (Ali oss download file error|Tx download error): HEAD "));
    EXPECT_EQ(r.log.find("Crash:"), std::string::npos) << r.log;
    EXPECT_EQ(testsupport::ReadFile(m_dir + "/got.bin"), "an earlier good file");
    EXPECT_EQ(Count(peer().stats(), "head"), 60);
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreDownload, ::testing::ValuesIn(kBackends), backendName);

} // namespace
