// Batch object downloads from the local S3 store: each object in one request through a temporary file
// that never costs an earlier file, and every wrong answer refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "DownloadSupport.h"
#include "StoreSuites.h"

namespace {

using nlohmann::json;
using testsupport::Count;
using testsupport::Entry;
using testsupport::exists;
using testsupport::HostileAnswer;
using testsupport::kCutOffOrUnmeasured;
using testsupport::kHeaderBlockCutOff;
using testsupport::kNetworkErrorLine;
using testsupport::kSuccessLine;
using testsupport::listDir;
using testsupport::MiB;
using testsupport::ProgramCopy;
using testsupport::Results;
using testsupport::RunResult;
using testsupport::S3Peer;
using testsupport::writeRecord;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;

class S3Download : public S3Suite {
protected:
    RunResult run(const std::vector<Entry> &entries) const
    {
        const std::string record = writeRecord(m_dir + "/record.json", {"bkt"}, entries);
        return s_program->RunRecord({{"Mode", "ossDownload"}, {"Platform", "Aws"}, {"Endpoint", s_peer->endpoint()},
                                     {"RecordFile", record}});
    }
    // A run of its own that downloads key from the store at endpoint into <name>/got.bin over an earlier
    // file (its state in m_earlier), by a program copy in that folder (kept in m_programs).
    std::pair<const ProgramCopy *, json> runOverEarlierFile(const std::string &name, const std::string &key,
                                                           const std::string &endpoint)
    {
        const std::string dir = m_dir + "/" + name;
        ::mkdir(dir.c_str(), 0755);
        testsupport::WriteFile(dir + "/got.bin", "an earlier good file");
        m_earlier[name] = testsupport::FileState(dir + "/got.bin");
        m_programs.push_back(
            std::make_unique<ProgramCopy>(dir + "/program", testsupport::SettingsFor(S3Peer::kAk, S3Peer::kSk, 100)));
        return {m_programs.back().get(),
                {{"Mode", "ossDownload"}, {"Platform", "Aws"}, {"Endpoint", endpoint},
                 {"RecordFile", writeRecord(dir + "/record.json", {"bkt"}, {{dir + "/got.bin", key}})}}};
    }

    std::vector<std::unique_ptr<ProgramCopy>> m_programs;
    std::map<std::string, std::string> m_earlier; // case name -> the earlier file's state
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

// A temporary name that is a hard link of the earlier file shares that file's bytes: it is made anew,
// never emptied or written in place, so a failed download leaves the earlier file byte for byte, and a
// download that succeeds replaces it.
TEST_F(S3Download, HardLinkAtTheTemporaryNameIsMadeAnew)
{
    const std::string source = m_dir + "/source";
    testsupport::WriteFile(source, testsupport::RandomBytes(3000, 580));
    ASSERT_EQ(s_peer->aws({"s3", "cp", source, "s3://bkt/s3down/hardlinked.bin"}).exitCode, 0);
    const std::string local = m_dir + "/target";
    const std::string earlier = testsupport::RandomBytes(3000, 581);
    testsupport::WriteFile(local, earlier);
    ASSERT_EQ(::link(local.c_str(), (local + ".cvntmp").c_str()), 0);
    s_peer->fail("get", 1, 503);
    const RunResult failed = run({{local, "s3down/hardlinked.bin"}});
    EXPECT_EQ(failed.resultLines(), Results(kNetworkErrorLine)) << failed.log;
    EXPECT_TRUE(testsupport::ReadFile(local) == earlier) << "the earlier file was written through the link";
    EXPECT_EQ(listDir(m_dir), (std::set<std::string> {"record.json", "source", "target"}));

    ASSERT_EQ(::link(local.c_str(), (local + ".cvntmp").c_str()), 0);
    const RunResult r = run({{local, "s3down/hardlinked.bin"}});
    ASSERT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
    EXPECT_TRUE(testsupport::ReadFile(local) == testsupport::ReadFile(source));
    EXPECT_EQ(listDir(m_dir), (std::set<std::string> {"record.json", "source", "target"}));
}

// The file reaches the disk before it takes the target's name, and the name before the run ends
// (recorded by FsRecord.c): after a power cut the target holds the earlier file or the whole object,
// and after a success the object.
TEST_F(S3Download, FileIsOnTheDiskBeforeItTakesItsName)
{
    const std::string source = m_dir + "/source";
    testsupport::WriteFile(source, testsupport::RandomBytes(3000, 585));
    ASSERT_EQ(s_peer->aws({"s3", "cp", source, "s3://bkt/s3down/durable.bin"}).exitCode, 0);
    const std::string local = m_dir + "/target";
    testsupport::WriteFile(local, "an earlier good file");
    const std::string recording = m_dir + "/fs.record";
    const std::string record = writeRecord(m_dir + "/record.json", {"bkt"}, {{local, "s3down/durable.bin"}});
    const RunResult r = s_program->RunRecord({{"Mode", "ossDownload"}, {"Platform", "Aws"}, {"Endpoint", s_peer->endpoint()},
                                              {"RecordFile", record}},
                                             "3172580", testsupport::fsRecording(recording));
    ASSERT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
    EXPECT_TRUE(testsupport::ReadFile(local) == testsupport::ReadFile(source));
    const std::vector<testsupport::FsEvent> events = testsupport::readFsRecord(recording);
    EXPECT_TRUE(testsupport::SyncedBeforeItTookItsName(events, local + ".cvntmp", local));
    EXPECT_TRUE(testsupport::FolderSyncedAfterEachRename(events));
}

// The one answer must be a 200 that declares one readable length and delivers all of it: a body cut
// off, one whose length is missing, overflows or is declared twice differently (which the transfer then
// reads up to the connection's end or the last length), one whose length only a trailer names, one whose
// header block never ended, or a part of the object sent as a 206, or as a 200 whose Content-Range names
// less than the whole, is a failure, never a short file reported as a success; so is each behind an
// interim answer spelt oddly. The earlier file stays as it was.
TEST_F(S3Download, CutOffOrUnmeasuredAnswerFailsTheObject)
{
    std::vector<HostileAnswer> cases(std::begin(kCutOffOrUnmeasured), std::end(kCutOffOrUnmeasured));
    cases.insert(cases.end(), std::begin(kHeaderBlockCutOff), std::end(kHeaderBlockCutOff));
    cases.push_back({"first_half_as_partial_content", "status=206&contentrange=bytes%200-1499/3000&length=1500&send=1500",
                     "HTTP 206 to a request for the whole object"});
    cases.push_back({"first_half_as_a_whole_object", "contentrange=bytes%200-1499/3000&length=1500&send=1500",
                     "answer is bytes 0-1499 of an object of 3000 bytes, not the whole object"});
    cases.push_back({"second_half_as_a_whole_object", "contentrange=bytes%201500-2999/3000&length=1500&send=1500",
                     "answer is bytes 1500-2999 of an object of 3000 bytes, not the whole object"});
    cases.push_back({"half_named_as_the_whole_object", "contentrange=bytes%200-2999/3000&length=1500&send=1500",
                     "answer names an object of 3000 bytes and declares 1500"});
    // An interim answer with a blank after the slash is one all the same, whatever length it names.
    cases.push_back({"interim_blank_after_slash_then_half_named",
                     "before=HTTP/%201.1%20100%20Continue&before=Content-Length:%201500&contentrange=bytes%200-1499/3000&"
                     "length=1500&send=1500",
                     "answer is bytes 0-1499 of an object of 3000 bytes, not the whole object"});
    const std::string source = m_dir + "/source";
    testsupport::WriteFile(source, testsupport::RandomBytes(3000, 560));
    std::vector<std::pair<const ProgramCopy *, json>> runs;
    for (const HostileAnswer &c : cases) {
        const std::string key = std::string("hostile/") + c.name;
        ASSERT_EQ(s_peer->aws({"s3", "cp", source, "s3://bkt/" + key}).exitCode, 0);
        s_peer->control("/__control/getanswer?key=" + key + "&" + c.get);
        runs.push_back(runOverEarlierFile(c.name, key, s_peer->endpoint()));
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
        EXPECT_EQ(testsupport::FileState(dir + "/got.bin"), m_earlier.at(cases[i].name));
        EXPECT_EQ(listDir(dir), (std::set<std::string> {"got.bin", "program", "record.json"}));
    }
}

// A header block ends where the transfer ends it, at any line that opens with CR or LF: behind an
// interim answer so ended, whatever length it names, the final answer's length is the one judged, and
// the object comes whole.
TEST_F(S3Download, LengthIsTheFinalAnswersWhereverABlockEnds)
{
    const std::string source = m_dir + "/source";
    testsupport::WriteFile(source, testsupport::RandomBytes(100000, 590));
    std::vector<std::string> names;
    std::vector<std::pair<const ProgramCopy *, json>> runs;
    for (const auto &[endName, end] : testsupport::kBlockEnds) {
        names.push_back(std::string("interim_ended_") + endName);
        const std::string key = "blockend/" + names.back();
        ASSERT_EQ(s_peer->aws({"s3", "cp", source, "s3://bkt/" + key}).exitCode, 0);
        s_peer->control("/__control/getanswer?key=" + key +
                        "&before=HTTP/1.1%20100%20Continue&before=Content-Length:%20{half}&blockend=" + end +
                        "&length={length}");
        runs.push_back(runOverEarlierFile(names.back(), key, s_peer->endpoint()));
    }
    const std::vector<RunResult> results = testsupport::RunConcurrently(runs);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(results[i].resultLines(), Results(kSuccessLine)) << results[i].log;
        EXPECT_THAT(results[i].log, HasSubstr("Download success, Content length: 100000\n"));
        EXPECT_TRUE(testsupport::ReadFile(m_dir + "/" + names[i] + "/got.bin") == testsupport::ReadFile(source));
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
