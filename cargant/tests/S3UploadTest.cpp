// Uploads against a real S3 protocol server on loopback (s3rver behind the SigV4-verifying proxy),
// with every object read back by the aws command-line client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "StoreSuites.h"

namespace {

using nlohmann::json;
using testsupport::ProgramCopy;
using testsupport::RunResult;
using testsupport::S3Peer;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;

// Sizes below are in binary mebibytes, so 5 * MiB is 5242880 bytes, the size at which the cases
// expect the program to start a second part.
constexpr size_t MiB = 1024 * 1024;
using testsupport::kFileErrorLine;
using testsupport::kNetworkErrorLine;
using testsupport::kProgramErrorLine;
using testsupport::kSuccessLine;
using testsupport::Count;

// Thin local names for the shared helpers, so each expectation reads as a comparison of the run's
// result lines with those that one result line constant stands for.
std::vector<std::string> results(const std::string &line) { return testsupport::Results(line); }
std::vector<std::string> resultLines(const RunResult &r) { return r.resultLines(); }

// Returns the index of the first line containing needle, or std::string::npos when no line does;
// callers compare against npos, and a repeat of the needle further down is never seen. For
// example, {"a", "INFO    x"} with needle "INFO    " gives 1.
size_t lineIndex(const std::vector<std::string> &lines, const std::string &needle)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(needle) != std::string::npos)
            return i;
    return std::string::npos;
}

// Builds the program's upload records against the suite's shared S3 peer and creates source files
// in the case's own folder m_dir, which S3Suite::SetUp makes fresh for each test.
class S3Upload : public S3Suite {
protected:
    // A single-file record; the default bucket "bkt" is one of the two buckets S3Suite creates,
    // and the endpoint is the peer's loopback address, so every request passes the
    // signature-checking proxy.
    static json single(const std::string &local, const std::string &key, const std::string &bucket = "bkt")
    {
        return {{"Mode", "upload"}, {"Platform", "Aws"}, {"Endpoint", s_peer->endpoint()}, {"Bucket", bucket},
                {"LocalFile", local}, {"ObjectName", key}};
    }
    // A batch record names only the record file: the buckets and the files to send come from that
    // file's "Buckets" and "Files" entries.
    static json batch(const std::string &recordFile)
    {
        return {{"Mode", "upload"}, {"Platform", "Aws"}, {"Endpoint", s_peer->endpoint()}, {"RecordFile", recordFile}};
    }
    // The same name, size and seed give the same bytes, so a test can rebuild a source it compares
    // against.
    std::string file(const std::string &name, size_t size, unsigned seed)
    {
        return testsupport::CaseFile(m_dir, name, size, seed);
    }
    // Reads the object back through the peer and compares it byte for byte; the fatal assertion
    // inside the helper ends only the helper, not the calling test.
    void expectObject(const std::string &bucket, const std::string &key, const std::string &local)
    {
        testsupport::ExpectObject(*s_peer, bucket, key, local);
    }

};

// One file size with the number of parts the program is expected to send it in; the name also
// becomes the file name, the key and the test name suffix.
struct SizeCase {
    const char *name;
    size_t size;
    // Only the empty case uses 0: even a one-byte file goes as a one-part multipart upload.
    int parts; // 0: a single request
};

// Runs the same test body once per SizeCase listed in the instantiation below.
class S3UploadSizes : public S3Upload, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(S3UploadSizes, ObjectEqualsItsSource)
{
    const SizeCase c = GetParam();
    const std::string local = file(std::string(c.name) + ".bin", c.size, 11);
    // The key carries a space, '+', '&', '=' and a non-ASCII letter, so the program's key encoding
    // has to agree with the signature the proxy recomputes.
    const std::string key = std::string("sizes/") + c.name + " +&=é.bin";
    const RunResult r = s_program->RunRecord(single(local, key));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(resultLines(r), results(kSuccessLine)) << r.log;
    expectObject("bkt", key, local);

    const json stats = s_peer->stats();
    // An empty "rejected" list means the proxy accepted the signature of every request of the run.
    EXPECT_EQ(stats["rejected"], json::array()) << stats.dump();
    const auto lines = testsupport::SplitLines(r.log);
    EXPECT_NE(lineIndex(lines, "INFO    "), std::string::npos);
    EXPECT_THAT(r.log, ContainsRegex("Aws upload file: " + local + " Bucket: bkt Key: sizes/"));
    // The program asks for the object's head first; a new key answers 404, which this store's
    // upload logs at ERROR level.
    EXPECT_THAT(r.log, ContainsRegex("ERROR   .* Aws get object head error: HTTP 404 Key: sizes/"));
    if (c.parts == 0) {
        EXPECT_EQ(Count(stats, "initiate"), 0);
        EXPECT_EQ(Count(stats, "put"), 1);
        EXPECT_THAT(r.log, HasSubstr("Aws simple upload file success: " + key + "\n"));
    } else {
        EXPECT_EQ(Count(stats, "initiate"), 1);
        EXPECT_EQ(Count(stats, "part"), c.parts);
        EXPECT_EQ(Count(stats, "complete"), 1);
        EXPECT_THAT(r.log, ContainsRegex("Aws upload id: [0-9a-f]+ Key: sizes/"));
        // The part count follows from 5 MiB parts: 5 MiB fits in 1 part, 5 MiB + 1 needs 2, and
        // 100 MiB needs 20.
        EXPECT_THAT(r.log, HasSubstr("File size: " + std::to_string(c.size) + " Part count: " + std::to_string(c.parts) +
                                     " File name: " + local + "\n"));
        // Only the last chunk's line is checked, numbered parts - 1; for the two-part case that is
        // chunk 1.
        EXPECT_THAT(r.log, HasSubstr("Aws upload chunk: " + std::to_string(c.parts - 1) + " " + local + " => " + key));
        EXPECT_THAT(r.log, ContainsRegex("Aws file upload success: [0-9a-f]+ sizes/"));
    }
}

// The lambda turns each case's name into the test name suffix, so names must stay valid
// identifiers and unique.
INSTANTIATE_TEST_SUITE_P(Files, S3UploadSizes,
                         ::testing::Values(SizeCase {"empty", 0, 0}, SizeCase {"one_byte", 1, 1},
                                           SizeCase {"one_part", 5 * MiB, 1}, SizeCase {"part_plus_one", 5 * MiB + 1, 2},
                                           SizeCase {"hundred_mib", 100 * MiB, 20}),
                         [](const auto &info) { return std::string(info.param.name); });

// The store itself, driven by the official client: small non-final parts are refused as Amazon does.
TEST_F(S3Upload, StoreRefusesNonFinalPartsUnderFiveMiB)
{
    // A 4 MiB part is below the 5 MiB minimum that the store enforces for every part but the last.
    const std::string part = file("part", 4 * MiB, 2);
    // The program is not involved here: the aws client talks to the store directly, so the outcome
    // shows the store's own rule.
    const auto created = s_peer->aws({"s3api", "create-multipart-upload", "--bucket", "bkt", "--key", "small-parts"});
    ASSERT_EQ(created.exitCode, 0);
    const std::string uploadId = json::parse(created.out)["UploadId"];
    json parts = json::array();
    // Two 4 MiB parts: part 1 is non-final and too small, so completion must be refused even
    // though each upload-part call succeeds.
    for (int n = 1; n <= 2; ++n) {
        const auto sent = s_peer->aws({"s3api", "upload-part", "--bucket", "bkt", "--key", "small-parts", "--upload-id",
                                       uploadId, "--part-number", std::to_string(n), "--body", part});
        ASSERT_EQ(sent.exitCode, 0);
        // The completion document needs each part's number with the ETag the store returned for
        // it.
        parts.push_back({{"PartNumber", n}, {"ETag", json::parse(sent.out)["ETag"]}});
    }
    const auto completed = s_peer->aws({"s3api", "complete-multipart-upload", "--bucket", "bkt", "--key", "small-parts",
                                        "--upload-id", uploadId, "--multipart-upload", json({{"Parts", parts}}).dump()},
                                       true);
    EXPECT_NE(completed.exitCode, 0);
    // The refusal reason is read from the client's output, not from its exit code alone.
    EXPECT_THAT(completed.out, HasSubstr("EntityTooSmall"));
    EXPECT_EQ(s_peer->stats()["rejected"], json::array()); // the client's signatures were all accepted
}

TEST_F(S3Upload, BatchRunsInWavesOfOneThenNineAndIsSkippedWhenRepeated)
{
    // Bucket indices are the record's string keys; each file refers to one by integer, so with
    // Bucket i % 2 even files go to "bkt" and odd ones to "second-bkt".
    json buckets = {{"0", "bkt"}, {"1", "second-bkt"}};
    json files = json::array();
    std::vector<std::string> locals, keys;
    for (int i = 0; i < 25; ++i) {
        // File 3 is empty, file 7 is 6 MiB (two 5 MiB-based parts), and the rest grow by 3001
        // bytes, e.g. file 24 is 1000 + 24 * 3001 = 73024 bytes.
        const size_t size = i == 3 ? 0 : i == 7 ? 6 * MiB : 1000 + static_cast<size_t>(i) * 3001;
        locals.push_back(file("batch-" + std::to_string(i), size, 100 + i));
        // Keys are numbered 100 to 124, all the same length, so the suffix match below cannot
        // confuse one key with another.
        keys.push_back("batch/file-" + std::to_string(100 + i) + ".bin");
        files.push_back({{"Local", locals.back()}, {"Key", keys.back()}, {"Bucket", i % 2}});
    }
    const std::string record = m_dir + "/record.json";
    testsupport::WriteFile(record, json({{"Buckets", buckets}, {"Files", files}}).dump());

    const RunResult r = s_program->RunRecord(batch(record));
    EXPECT_EQ(resultLines(r), results(kSuccessLine)) << r.log;
    EXPECT_EQ(s_peer->stats()["rejected"], json::array());
    for (int i = 0; i < 25; ++i)
        expectObject(i % 2 ? "second-bkt" : "bkt", keys[i], locals[i]);

    // Every file of a wave starts after each file of the wave before has finished.
    const auto lines = testsupport::SplitLines(r.log);
    // The trailing space keeps "batch-1 " from matching the start line of batch-10 to batch-19.
    auto started = [&](int i) { return lineIndex(lines, "Aws upload file: " + locals[i] + " "); };
    std::vector<size_t> ends;
    for (int i = 0; i < 25; ++i) {
        // Takes the last line that contains "success: " and ends with the key; a file without such
        // a line fails the test at once.
        size_t end = std::string::npos;
        for (size_t l = 0; l < lines.size(); ++l)
            if (lines[l].find("success: ") != std::string::npos && lines[l].size() >= keys[i].size() &&
                lines[l].compare(lines[l].size() - keys[i].size(), keys[i].size(), keys[i]) == 0)
                end = l;
        ASSERT_NE(end, std::string::npos) << keys[i];
        ASSERT_NE(started(i), std::string::npos) << locals[i];
        ends.push_back(end);
    }
    // Expected waves: file 0 alone, then nine at a time, so 25 files fall into 1 + 9 + 9 + 6.
    const std::vector<std::pair<int, int>> waves {{0, 0}, {1, 9}, {10, 18}, {19, 24}};
    // For each wave after the first, the latest end line of the wave before must come before every
    // start line of this wave; for example, files 1 to 9 must all start after file 0's success
    // line.
    for (size_t w = 1; w < waves.size(); ++w) {
        size_t previousEnd = 0;
        for (int i = waves[w - 1].first; i <= waves[w - 1].second; ++i)
            previousEnd = std::max(previousEnd, ends[i]);
        for (int i = waves[w].first; i <= waves[w].second; ++i)
            EXPECT_GT(started(i), previousEnd) << "file " << i << " started before wave " << w - 1 << " ended";
    }

    // Counters are cleared, and every object now exists with its source's size, so the rerun
    // should do one HEAD per file and send no data.
    s_peer->reset();
    const RunResult again = s_program->RunRecord(batch(record));
    EXPECT_EQ(resultLines(again), results(kSuccessLine));
    const json stats = s_peer->stats();
    EXPECT_EQ(Count(stats, "head"), 25);
    // A single PUT, a multipart initiation or a part would each mean a file was sent again.
    EXPECT_EQ(Count(stats, "put") + Count(stats, "initiate") + Count(stats, "part"), 0) << stats.dump();
    for (const auto &key : keys)
        EXPECT_THAT(again.log, HasSubstr("File exists, do not upload: " + key + "\n"));
}

TEST_F(S3Upload, ObjectFromTheAwsClientIsSkippedUnlessItsSizeDiffers)
{
    const std::string local = file("same", 300 * 1024, 5);
    // Both objects are written by the aws client with the same 300 KiB content, so the program
    // sees sizes and metadata it did not set itself.
    ASSERT_EQ(s_peer->aws({"s3", "cp", local, "s3://bkt/from-aws/same.bin"}).exitCode, 0);
    ASSERT_EQ(s_peer->aws({"s3", "cp", local, "s3://bkt/from-aws/other.bin"}).exitCode, 0);
    // Clears the counts so that only the program's requests are counted below.
    s_peer->reset();

    const RunResult same = s_program->RunRecord(single(local, "from-aws/same.bin"));
    EXPECT_EQ(resultLines(same), results(kSuccessLine));
    EXPECT_THAT(same.log, HasSubstr("File exists, do not upload: from-aws/same.bin\n"));
    EXPECT_EQ(Count(s_peer->stats(), "initiate"), 0);

    // The changed source is one byte larger than the stored other.bin, and that size difference
    // alone decides the upload.
    const std::string changed = file("changed", 300 * 1024 + 1, 6);
    const RunResult differs = s_program->RunRecord(single(changed, "from-aws/other.bin"));
    EXPECT_EQ(resultLines(differs), results(kSuccessLine));
    EXPECT_THAT(differs.log, HasSubstr("File sizes do not match, need upload file: from-aws/other.bin\n"));
    expectObject("bkt", "from-aws/other.bin", changed);
}

TEST_F(S3Upload, FailingOperationsAreRetriedAndTheObjectIsIntact)
{
    const std::string local = file("flaky", 5 * MiB + 1, 21);
    // The first initiate fails once, parts fail three times with status 503, and completion fails
    // twice; the other injections log HTTP 500.
    s_peer->fail("initiate", 1);
    s_peer->fail("part", 3, 503);
    s_peer->fail("complete", 2);
    const RunResult r = s_program->RunRecord(single(local, "flaky/object.bin"));
    EXPECT_EQ(resultLines(r), results(kSuccessLine)) << r.log;
    expectObject("bkt", "flaky/object.bin", local);
    // Attempt numbers in the logs start at 0, so "time: 0" is the first failed initiate.
    EXPECT_THAT(r.log, ContainsRegex("WARNING .* Aws initMultipartUploadEvent error: HTTP 500 InternalError: injected "
                                     "failure time: 0 key: flaky/object.bin Bucket: bkt\n"));
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_THAT(r.log, ContainsRegex("WARNING .* Aws upload part error: HTTP 503 .* Time: " +
                                         std::to_string(attempt) + " Upload id: [0-9a-f]+\n"));
    // "time: 1" is the second failed completion, the one after the "time: 0" warning.
    EXPECT_THAT(r.log, ContainsRegex("WARNING .* Aws completedUpload error: HTTP 500 .* Upload id: [0-9a-f]+ time: 1\n"));
    const json stats = s_peer->stats();
    // Two real parts plus three failed attempts make 5 part requests; two failed completions plus
    // the successful one make 3.
    EXPECT_EQ(Count(stats, "part"), 5);
    EXPECT_EQ(Count(stats, "complete"), 3);
}

// The text as a regular expression that matches only itself.
std::string regexLiteral(const std::string &text)
{
    // Puts a backslash before each regex metacharacter, e.g. "again." becomes "again\\.", so a
    // store message can be embedded in a ContainsRegex pattern.
    std::string out;
    for (const char ch : text) {
        if (std::strchr("\\^$.|?*+()[]{}", ch))
            out += '\\';
        out += ch;
    }
    return out;
}

// Unlike OSS and COS, S3 takes no "no such upload" answer for a finished upload: it asks again. So it
// does when a completion fails after its 200 status line and sends an error document instead.
TEST_F(S3Upload, RefusedCompletionIsAskedAgain)
{
    struct Case {
        const char *name;
        int status;
        const char *code;
        const char *message;
    };
    // "lost" is a 404 NoSuchUpload answer; "answered" is a 200 status carrying an InternalError
    // document in place of the completion result.
    const Case cases[] = {
        {"lost", 404, "NoSuchUpload",
         "The specified upload does not exist. The upload ID may be invalid, or the upload may have been aborted or "
         "completed."},
        {"answered", 200, "InternalError", "We encountered an internal error. Please try again."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from zero counts, so the completion count checked below is that case's
        // alone.
        s_peer->reset();
        const std::string local = file(c.name, 5 * MiB + 2, 22);
        const std::string key = std::string(c.name) + "/answer.bin";
        // Only the first completion of this run gets the case's status, code and message.
        s_peer->fail("complete", 1, c.status, c.code, c.message);
        const RunResult r = s_program->RunRecord(single(local, key));
        EXPECT_EQ(resultLines(r), results(kSuccessLine)) << r.log;
        // Two completions: the program asks again after either kind of refusal instead of treating
        // it as done.
        EXPECT_EQ(Count(s_peer->stats(), "complete"), 2);
        // A warning, at the first attempt, then the second completion goes through.
        EXPECT_THAT(r.log, ContainsRegex("WARNING .* Aws completedUpload error: HTTP " + std::to_string(c.status) + " " +
                                         c.code + ": " + regexLiteral(c.message) + " Upload id: [0-9a-f]+ time: 0\n"));
        expectObject("bkt", key, local);
    }
}

TEST_F(S3Upload, WrongKeysOrAnUnreachableStoreEndInNetworkError)
{
    const std::string local = file("unsigned", 1000, 3);
    json record = single(local, "wrong/key.bin");
    // The access key is the peer's real one and only the secret is wrong, so the proxy answers 403
    // SignatureDoesNotMatch.
    record["Ak"] = S3Peer::kAk;
    record["Sk"] = "not the secret";
    const RunResult r = s_program->RunRecord(record);
    EXPECT_EQ(resultLines(r), results(kNetworkErrorLine));
    EXPECT_THAT(r.log, HasSubstr("Aws get object head error: HTTP 403 Key: wrong/key.bin"));
    EXPECT_THAT(r.log, ContainsRegex("ERROR   .* Aws initMultipartUploadEvent error: HTTP 403 SignatureDoesNotMatch"));
    // "time: 59" is the sixtieth attempt counted from 0, the one after which the program gives up.
    EXPECT_THAT(r.log, HasSubstr("time: 59 key: wrong/key.bin"));
    // Neither the wrong secret nor an Authorization header may appear anywhere in the log.
    EXPECT_EQ(r.log.find("not the secret"), std::string::npos);
    EXPECT_EQ(r.log.find("Authorization"), std::string::npos);

    // Ak alone does not mix with the default secret: the default pair replaces both.
    record["Sk"] = "";
    record["Ak"] = "someone-else";
    EXPECT_EQ(resultLines(s_program->RunRecord(record)), results(kSuccessLine));
    expectObject("bkt", "wrong/key.bin", local);
}

TEST_F(S3Upload, BareHostEndpointIsReachedOverTls)
{
    const std::string local = file("tls", 10, 4);
    json record = single(local, "tls/k");
    record["Endpoint"] = s_peer->endpoint().substr(std::string("http://").size());
    // A separate program copy with a 5 ms retry pause, so the failing connection's retries end
    // quickly; the suite's copy pauses 100 ms.
    ProgramCopy quick(m_dir + "/quick", testsupport::SettingsFor(S3Peer::kAk, S3Peer::kSk, 5));
    const RunResult r = quick.RunRecord(record);
    EXPECT_EQ(resultLines(r), results(kNetworkErrorLine));
    EXPECT_THAT(r.log, ContainsRegex("Aws get object head error: HEAD https://" + record["Endpoint"].get<std::string>() +
                                     "/bkt/tls/k: .*SSL"));
    // No HEAD was counted, so no request arrived at the store as plain HTTP.
    EXPECT_EQ(Count(s_peer->stats(), "head"), 0); // nothing reached the store as plain HTTP
}

TEST_F(S3Upload, RefusedBucketNamesSendNothing)
{
    const std::string local = file("refused", 10, 4);
    // Uppercase, a path, a single character and a query string; each must be refused by the
    // program before any request is sent.
    for (const char *bucket : {"Upper", "../etc", "a", "bkt?x=1"}) {
        const RunResult r = s_program->RunRecord(single(local, "k", bucket));
        EXPECT_EQ(resultLines(r), results(kProgramErrorLine)) << bucket;
        EXPECT_THAT(r.log, HasSubstr(std::string("Aws bucket name invalid: ") + bucket + " Key: k"));
    }
    // Empty counts mean no request of any kind reached the peer across all four runs.
    EXPECT_EQ(s_peer->stats()["counts"], json::object());
}

TEST_F(S3Upload, BatchStopsStartingFilesOnceAFailureIsSeen)
{
    json files = json::array();
    std::vector<std::string> locals;
    for (int i = 0; i < 14; ++i) {
        // Fourteen 2000-byte files, so by the wave layout file 4 is in the second wave (1 to 9)
        // and files 10 to 13 in the third.
        locals.push_back(file("stop-" + std::to_string(i), 2000, 40 + i));
        // File 4 points at a bucket index with no entry: an empty, refused bucket name.
        files.push_back({{"Local", locals.back()}, {"Key", "stop/" + std::to_string(i)}, {"Bucket", i == 4 ? 9 : 0}});
    }
    const std::string record = m_dir + "/record.json";
    testsupport::WriteFile(record, json({{"Buckets", {{"0", "bkt"}}}, {"Files", files}}).dump());
    const RunResult r = s_program->RunRecord(batch(record));
    EXPECT_EQ(resultLines(r), results(kProgramErrorLine));
    // Two spaces because the bucket name printed between them is empty.
    EXPECT_THAT(r.log, HasSubstr("Aws bucket name invalid:  Key: stop/4"));
    // Once the failure in the second wave is seen, no file of the third wave may log a start line.
    for (int i = 10; i < 14; ++i)
        EXPECT_EQ(r.log.find("Aws upload file: " + locals[i] + " "), std::string::npos) << "file " << i << " started";
}

TEST_F(S3Upload, BatchWithAMissingFileOrNoFilesSendsNothing)
{
    const std::string present = file("present", 100, 1);
    const std::string record = m_dir + "/record.json";
    testsupport::WriteFile(record, json({{"Buckets", {{"0", "bkt"}}},
                                         {"Files", {{{"Local", present}, {"Key", "m/1"}, {"Bucket", 0}},
                                                    {{"Local", m_dir + "/gone"}, {"Key", "m/2"}, {"Bucket", 0}}}}})
                                       .dump());
    // The second entry's file does not exist, so the whole batch ends in a file error.
    const RunResult missing = s_program->RunRecord(batch(record));
    EXPECT_EQ(resultLines(missing), results(kFileErrorLine));
    EXPECT_THAT(missing.log, ContainsRegex("Get file size error: .* File name: " + m_dir + "/gone\n"));

    // Empty Buckets and Files is a valid record: success, and no request of any kind.
    testsupport::WriteFile(record, R"({"Buckets":{},"Files":[]})");
    const RunResult empty = s_program->RunRecord(batch(record));
    EXPECT_EQ(resultLines(empty), results(kSuccessLine));
    EXPECT_EQ(s_peer->stats()["counts"], json::object());
}

// A store that always fails: the retries run out, the quiet job prints its idle line meanwhile,
// and the file skipped before counts as progress.
TEST_F(S3Upload, StoreThatAlwaysFailsEndsInNetworkErrorWithIdleProgress)
{
    const std::string skipped = file("skipped", MiB, 8);
    // The skipped file is put in place beforehand with the same size, so the program's HEAD finds
    // it and skips it.
    ASSERT_EQ(s_peer->aws({"s3", "cp", skipped, "s3://bkt/idle/skipped.bin"}).exitCode, 0);
    const std::string failing = file("failing", MiB, 9);
    const std::string record = m_dir + "/record.json";
    testsupport::WriteFile(record, json({{"Buckets", {{"0", "bkt"}}},
                                         {"Files", {{{"Local", skipped}, {"Key", "idle/skipped.bin"}, {"Bucket", 0}},
                                                    {{"Local", failing}, {"Key", "idle/failing.bin"}, {"Bucket", 0}}}}})
                                       .dump());
    // A 200 ms retry pause makes the failing run last long enough for the idle progress line to be
    // printed.
    ProgramCopy slow(m_dir + "/slow", testsupport::SettingsFor(S3Peer::kAk, S3Peer::kSk, 200));
    // -1 makes every initiation fail, so the failing file exhausts its retries.
    s_peer->fail("initiate", -1);
    const RunResult r = slow.RunRecord(batch(record));
    EXPECT_EQ(resultLines(r), results(kNetworkErrorLine));
    const auto protocol = r.protocolLines();
    ASSERT_GE(protocol.size(), 4u);
    // One of two files done gives 50 percent and 1/2; the size 2097152 is both 1 MiB files
    // together, and the speed is 0.00 because no byte was sent.
    EXPECT_EQ(protocol[0], R"({"type":"progress", "progress":"50", "file_progress": "1/2", "size": "2097152", "speed": "0.00M/s"})");
    // Sixty attempts are made before the program gives up and reports the network error.
    EXPECT_EQ(Count(s_peer->stats(), "initiate"), 60);
    EXPECT_THAT(r.log, ContainsRegex("ERROR   .* Aws initMultipartUploadEvent error: HTTP 500 InternalError: injected failure\n"));
}

} // namespace
