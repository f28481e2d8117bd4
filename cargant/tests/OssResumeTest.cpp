// The OSS download resumed from its checkpoint: only the parts missing are fetched, only for the same
// version of the object, known by the same tag, and only into a file that ends with the object's checksum.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <sys/wait.h>
#include <thread>

#include "DownloadSupport.h"
#include "StoreSuites.h"
#include "utils/Crc64.h"

namespace {

using nlohmann::json;
using testsupport::Count;
using testsupport::exists;
using testsupport::kBackends;
using testsupport::kNetworkErrorLine;
using testsupport::kSuccessLine;
using testsupport::listDir;
using testsupport::MiB;
using testsupport::ProgramCopy;
using testsupport::Results;
using testsupport::RunResult;
using testsupport::StoreFixture;
using testsupport::writeRecord;
using ::testing::ContainsRegex;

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
    // Beside local, the temporary file with the object's bytes and a checkpoint of key naming the
    // parts done, as a run that stopped leaves them.
    void plantResumeData(const std::string &local, const std::string &key, const std::string &tag,
                         const std::vector<int> &done) const
    {
        testsupport::WriteFile(local + ".cvntmp", m_data);
        testsupport::WriteFile(local + ".cp", json({{"Bucket", testsupport::kOssBucket}, {"Key", key},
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
    // Runs of every version read the checkpoint back: it is the compact JSON of its members, in name
    // order, the checksum the store states among them.
    const std::string checkpoint = testsupport::ReadFile(m_local + ".cp");
    const json members = json::parse(checkpoint);
    EXPECT_EQ(checkpoint, members.dump());
    std::vector<std::string> names;
    for (const auto &member : members.items())
        names.push_back(member.key());
    EXPECT_EQ(names, (std::vector<std::string> {"Bucket", "Crc64", "Done", "ETag", "Key", "PartSize", "Size"}));
    EXPECT_EQ(members["Crc64"], crc64::Update(0, m_data.data(), m_data.size()));

    m_store->peer.reset();
    const RunResult r = run();
    ASSERT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
    EXPECT_TRUE(testsupport::ReadFile(m_local) == m_data);
    EXPECT_EQ(m_store->peer.stats()["ranges"].size(), 1u);
    EXPECT_FALSE(exists(m_local + ".cp"));
    EXPECT_FALSE(exists(m_local + ".cvntmp"));
}

// A checkpoint is what a later run trusts without looking: every part it names had its bytes on the disk
// (written, then synced) before the checkpoint took its name, and the checkpoint itself was synced
// before its rename. Recorded by a file layer preloaded into the program (FsRecord.c), over a download
// whose first attempt fails after three parts and whose second resumes it.
TEST_F(OssResume, CheckpointNamesOnlyPartsWhoseBytesAreOnTheDisk)
{
    m_store->peer.fail("get", 1, 3);
    const std::string recording = m_dir + "/fs.record";
    const RunResult r = m_store->program.RunRecord(m_store->batch(m_record, "ossDownload"), "3172580",
                                                   testsupport::fsRecording(recording, ".cp.new"));
    ASSERT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
    EXPECT_TRUE(testsupport::ReadFile(m_local) == m_data);

    const int64_t partSize = 4 * MiB;
    const size_t parts = 6;
    std::vector<testsupport::Coverage> written, synced;
    for (size_t p = 0; p < parts; ++p)
        written.emplace_back(p * partSize, std::min<int64_t>((p + 1) * partSize, m_data.size()) - 1);
    synced = written;
    const std::string temp = m_local + ".cvntmp", next = m_local + ".cp.new", checkpoint = m_local + ".cp";
    std::string text;        // the next checkpoint's bytes as written
    bool textSynced = false; // and synced since
    int renames = 0;
    std::set<int> named;
    for (const testsupport::FsEvent &e : testsupport::readFsRecord(recording)) {
        if (e.op == 'W' && e.path == temp) {
            for (testsupport::Coverage &c : written)
                c.add(e.offset, e.length);
        } else if (e.op == 'S' && e.path == temp) {
            synced = written;
        } else if (e.op == 'D' && e.path == next) {
            text += e.data;
            textSynced = false;
        } else if (e.op == 'S' && e.path == next) {
            textSynced = true;
        } else if (e.op == 'R' && e.path == next && e.to == checkpoint) {
            ++renames;
            EXPECT_TRUE(textSynced) << "renamed before it was synced: " << text;
            const json doc = json::parse(text, nullptr, false);
            ASSERT_TRUE(doc.is_object() && doc.contains("Done")) << text;
            for (const json &part : doc["Done"]) {
                const int p = part.get<int>();
                named.insert(p);
                EXPECT_TRUE(synced[static_cast<size_t>(p)].whole()) << "part " << p << " named before its bytes were synced";
            }
            text.clear();
            textSynced = false;
        }
    }
    // The first, empty checkpoint; those of the first attempt; and at least one that names every part.
    EXPECT_GE(renames, 3);
    EXPECT_EQ(named.size(), parts);
    // Each checkpoint, and the file, took its name before the run went on trusting it.
    EXPECT_TRUE(testsupport::FolderSyncedAfterEachRename(testsupport::readFsRecord(recording)));
    EXPECT_EQ(listDir(m_dir), (std::set<std::string> {"fs.record", "object.bin", "record.json"}));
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
// store that names none, or names it with a blank, keeps nothing to resume when it fails, and the next
// run fetches the object afresh, also past resume data an earlier program left without a tag, never a
// mix of two objects.
TEST_F(OssResume, ObjectWithoutTagIsNeverResumed)
{
    struct Case {
        const char *name;
        const char *answer; // of the HEAD and the parts
    };
    const Case cases[] = {{"no_tag", "etag=none"}, {"blank_tag", "etag=none&line=ETag:%20"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = c.answer;
        const std::string dir = m_dir + "/" + c.name;
        ::mkdir(dir.c_str(), 0755);
        const std::string key = std::string("tagless/") + c.name;
        const std::string local = dir + "/object.bin";
        const std::string record = writeRecord(dir + "/record.json", {testsupport::kOssBucket}, {{local, key}});
        auto run = [&] { return m_store->program.RunRecord(m_store->batch(record, "ossDownload")); };
        auto store = [&](const std::string &data) {
            m_store->peer.putObject(testsupport::kOssBucket, key, data);
            m_store->peer.reset();
            m_store->peer.control("/__control/headanswer?key=" + key + "&" + answer);
            m_store->peer.control("/__control/getanswer?key=" + key + "&" + answer);
        };
        store(m_data);
        testsupport::WriteFile(local, "an earlier good file");
        m_store->peer.fail("get", -1, 5); // every part but the last arrives
        const RunResult first = run();
        EXPECT_EQ(first.resultLines(), Results(kNetworkErrorLine)) << first.log;
        EXPECT_EQ(testsupport::ReadFile(local), "an earlier good file");
        EXPECT_EQ(listDir(dir), (std::set<std::string> {"object.bin", "record.json"}));

        const std::string other = testsupport::RandomBytes(m_data.size(), 79);
        store(other);
        plantResumeData(local, key, "", {0, 1, 2, 3, 4});
        const RunResult second = run();
        ASSERT_EQ(second.resultLines(), Results(kSuccessLine)) << second.log;
        EXPECT_TRUE(testsupport::ReadFile(local) == other) << "not the second object, byte for byte";
        EXPECT_EQ(m_store->peer.stats()["ranges"].size(), 6u);
        EXPECT_EQ(listDir(dir), (std::set<std::string> {"object.bin", "record.json"}));
    }
}

// A run killed while it reads the finished file back for its checksum has named every part in its
// checkpoint already, so the next run fetches none: where the HEAD states no checksum, only the one the
// parts stated, kept in the checkpoint, tells whether the file is the object. Resume data of an earlier
// program keeps none; its last part is fetched again for the checksum its answer states. A store whose
// parts carry other bytes than the checksum they state ends the object failed, with the earlier file
// kept and nothing to resume; an honest one is resumed into the object.
TEST_F(OssResume, FileResumedWholeIsCheckedAgainstTheChecksumThePartsStated)
{
    struct Case {
        const char *name;
        bool lying;   // every part carries the object's first bytes
        bool killed;  // the resume data is a killed run's, else an earlier program's
        size_t fetched; // parts the run after fetched
    };
    const Case cases[] = {
        {"killed_honest", false, true, 0},
        {"killed_lying", true, true, 6},
        {"earlier_program_honest", false, false, 1},
        {"earlier_program_lying", true, false, 1 + 6},
    };
    const int64_t partSize = 4 * MiB;
    std::string firstBytes; // what the lying store serves
    for (int64_t first = 0; first < static_cast<int64_t>(m_data.size()); first += partSize)
        firstBytes += m_data.substr(0, std::min<size_t>(partSize, m_data.size() - first));
    const uint64_t crc = crc64::Update(0, m_data.data(), m_data.size());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = m_dir + "/" + c.name;
        ::mkdir(dir.c_str(), 0755);
        const std::string key = std::string("checked/") + c.name;
        const std::string local = dir + "/object.bin";
        const std::string record = writeRecord(dir + "/record.json", {testsupport::kOssBucket}, {{local, key}});
        m_store->peer.reset();
        m_store->peer.putObject(testsupport::kOssBucket, key, m_data);
        m_store->peer.control("/__control/headanswer?key=" + key + "&crc=none&etag=%22etag-aaaa%22");
        m_store->peer.control("/__control/getanswer?key=" + key + "&etag=%22etag-aaaa%22" +
                              (c.lying ? "&slice=0&contentrange=bytes%20{first}-{last}/{size}" : ""));
        testsupport::WriteFile(local, "an earlier good file");
        if (c.killed) {
            const testsupport::HeldOperation reading(m_dir + "/" + c.name + "-hold", 'P', local + ".cvntmp");
            const int pid = m_store->program.Start(m_store->batch(record, "ossDownload"), "3172580", reading.env());
            const bool held = reading.waitUntilHeld();
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ASSERT_TRUE(held) << "the finished file was never read back";
            const json checkpoint = json::parse(testsupport::ReadFile(local + ".cp"));
            EXPECT_EQ(checkpoint["Done"], json({0, 1, 2, 3, 4, 5}));
            EXPECT_EQ(checkpoint["Crc64"], crc);
        } else {
            plantResumeData(local, key, "\"etag-aaaa\"", {0, 1, 2, 3, 4, 5});
            testsupport::WriteFile(local + ".cvntmp", c.lying ? firstBytes : m_data);
        }
        ASSERT_TRUE(testsupport::ReadFile(local + ".cvntmp") == (c.lying ? firstBytes : m_data));
        m_store->peer.reset();
        m_store->peer.control("/__control/headanswer?key=" + key + "&crc=none&etag=%22etag-aaaa%22");
        m_store->peer.control("/__control/getanswer?key=" + key + "&etag=%22etag-aaaa%22" +
                              (c.lying ? "&slice=0&contentrange=bytes%20{first}-{last}/{size}" : ""));

        const RunResult r = m_store->program.RunRecord(m_store->batch(record, "ossDownload"));
        EXPECT_EQ(m_store->peer.stats()["ranges"].size(), c.fetched);
        EXPECT_EQ(listDir(dir), (std::set<std::string> {"object.bin", "record.json"}));
        if (!c.lying) {
            EXPECT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
            EXPECT_TRUE(testsupport::ReadFile(local) == m_data);
            continue;
        }
        EXPECT_EQ(r.resultLines(), Results(kNetworkErrorLine)) << r.log;
        EXPECT_THAT(r.log, ContainsRegex("WARNING .* Ali oss download file error: CRC-64 of the downloaded file is [0-9]+, "
                                         "the store states " + std::to_string(crc) + " , time: 0\n"));
        EXPECT_EQ(testsupport::ReadFile(local), "an earlier good file");
    }
}

// A finished file whose only failure was its move into place is moved by the next attempt without being
// read again, but only while it is the very file that was checked: one changed on disk in between is
// checked again, found not the object, and fetched afresh.
TEST_F(OssResume, KeptFileChangedBeforeTheNextMoveIsCheckedAgain)
{
    testsupport::WriteFile(m_local, "an earlier good file");
    const testsupport::HeldOperation moving(m_dir + "/hold", 'R', m_local);
    auto pending = std::async(std::launch::async, [&] {
        return m_store->program.RunRecord(m_store->batch(m_record, "ossDownload"), "3172580", moving.env());
    });
    ASSERT_TRUE(moving.waitUntilHeld()) << "the file never went to take its name";
    const std::string temp = m_local + ".cvntmp";
    ASSERT_TRUE(testsupport::ReadFile(temp) == m_data);
    // Another file at the name, one byte apart.
    std::string changed = m_data;
    changed[3 * 4 * MiB + 7] ^= 0x01;
    testsupport::WriteFile(temp + ".changed", changed);
    ASSERT_EQ(::rename((temp + ".changed").c_str(), temp.c_str()), 0);
    ASSERT_TRUE(moving.release());
    const RunResult r = pending.get();

    const std::string crc = std::to_string(crc64::Update(0, m_data.data(), m_data.size()));
    ASSERT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
    EXPECT_TRUE(testsupport::ReadFile(m_local) == m_data) << "the changed file took the name";
    EXPECT_THAT(r.log, ContainsRegex("WARNING .* Ali oss download file error: rename .*: Input/output error , time: 0\n"));
    EXPECT_THAT(r.log, ContainsRegex("WARNING .* Ali oss download file error: CRC-64 of the downloaded file is [0-9]+, "
                                     "the store states " + crc + " , time: 1\n"));
    EXPECT_EQ(m_store->peer.stats()["ranges"].size(), 2 * 6u);
    EXPECT_EQ(listDir(m_dir), (std::set<std::string> {"hold.go", "hold.held", "object.bin", "record.json"}));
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
    // All at once, each under a key, in a folder and with a program of its own.
    std::vector<std::unique_ptr<ProgramCopy>> programs;
    std::vector<std::pair<const ProgramCopy *, json>> runs;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string key = "tagged/" + std::to_string(i);
        const std::string dir = m_dir + "/case-" + std::to_string(i);
        ::mkdir(dir.c_str(), 0755);
        m_store->peer.putObject(testsupport::kOssBucket, key, m_data);
        m_store->peer.control("/__control/headanswer?key=" + key + "&etag=" + cases[i].headTag);
        m_store->peer.control("/__control/getanswer?key=" + key + "&etag=" + cases[i].headTag);
        plantResumeData(dir + "/object.bin", key, cases[i].checkpointTag, {0, 1, 2, 3, 4});
        programs.push_back(std::make_unique<ProgramCopy>(dir + "/program", m_store->peer.settings(5)));
        runs.push_back({programs.back().get(),
                        m_store->batch(writeRecord(dir + "/record.json", {testsupport::kOssBucket},
                                                   {{dir + "/object.bin", key}}),
                                       "ossDownload")});
    }
    const std::vector<RunResult> results = testsupport::RunConcurrently(runs);
    const json ranges = m_store->peer.stats()["ranges"];
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::string(cases[i].checkpointTag) + " then " + cases[i].headTag);
        const std::string dir = m_dir + "/case-" + std::to_string(i);
        ASSERT_EQ(results[i].resultLines(), Results(kSuccessLine)) << results[i].log;
        EXPECT_TRUE(testsupport::ReadFile(dir + "/object.bin") == m_data);
        const auto fetched = std::count_if(ranges.begin(), ranges.end(),
                                           [&](const json &r) { return r[2] == "tagged/" + std::to_string(i); });
        EXPECT_EQ(fetched, cases[i].resumed ? 1 : 6);
        EXPECT_EQ(listDir(dir), (std::set<std::string> {"object.bin", "program", "record.json"}));
    }
}

// A part on disk that changed after a run recorded it done (a disk that lost a write, another program)
// leaves the finished file with another checksum than the object's: nothing of it is trusted, and the
// object is fetched afresh. Where the store then answers, the file is the object; where it fails, the
// earlier file stays and the resume data kept lists no part of the altered file.
TEST_F(OssResume, AlteredResumeDataIsNeverTrusted)
{
    struct Case {
        const char *name;
        int goodGets; // how many GETs the store answers before it fails every one; -1: it never fails
    };
    const Case cases[] = {{"store_answers", -1}, {"store_fails_after_the_last_part", 1}};
    std::string altered = m_data;
    altered[2 * 4 * MiB + 10] ^= 0x20; // in part 3, recorded done
    const std::string crc = std::to_string(crc64::Update(0, m_data.data(), m_data.size()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = std::string("altered/") + c.name;
        const std::string dir = m_dir + "/" + c.name;
        ::mkdir(dir.c_str(), 0755);
        m_store->peer.reset();
        m_store->peer.putObject(testsupport::kOssBucket, key, m_data);
        m_store->peer.control("/__control/headanswer?key=" + key + "&etag=%22etag-aaaa%22");
        m_store->peer.control("/__control/getanswer?key=" + key + "&etag=%22etag-aaaa%22");
        if (c.goodGets >= 0)
            m_store->peer.fail("get", -1, c.goodGets);
        testsupport::WriteFile(dir + "/object.bin", "an earlier good file");
        plantResumeData(dir + "/object.bin", key, "\"etag-aaaa\"", {0, 1, 2, 3, 4});
        testsupport::WriteFile(dir + "/object.bin.cvntmp", altered);
        const ProgramCopy program(dir + "/program", m_store->peer.settings(5));
        const RunResult r = program.RunRecord(m_store->batch(
            writeRecord(dir + "/record.json", {testsupport::kOssBucket}, {{dir + "/object.bin", key}}), "ossDownload"));

        // The first attempt resumed, fetched part 6 alone and found the file not the object.
        EXPECT_THAT(r.log, ContainsRegex("WARNING .* Ali oss download file error: CRC-64 of the downloaded file is [0-9]+, "
                                         "the store states " + crc + " , time: 0\n"));
        if (c.goodGets < 0) {
            ASSERT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
            EXPECT_TRUE(testsupport::ReadFile(dir + "/object.bin") == m_data);
            EXPECT_EQ(m_store->peer.stats()["ranges"].size(), 1u + 6u);
            EXPECT_EQ(listDir(dir), (std::set<std::string> {"object.bin", "program", "record.json"}));
            continue;
        }
        EXPECT_EQ(r.resultLines(), Results(kNetworkErrorLine)) << r.log;
        EXPECT_EQ(testsupport::ReadFile(dir + "/object.bin"), "an earlier good file");
        EXPECT_EQ(json::parse(testsupport::ReadFile(dir + "/object.bin.cp"))["Done"], json::array());
    }
}

} // namespace
