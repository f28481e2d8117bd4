// Uploads to the local OSS and COS stores, whose every request's signature is checked with the
// vendors' official signers; each object is read back from the store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <openssl/evp.h>

#include "DownloadSupport.h"
#include "StoreSuites.h"
#include "utils/Encoding.h"

namespace {

using nlohmann::json;
using testsupport::kNetworkErrorLine;
using testsupport::kSuccessLine;
using testsupport::Count;
using testsupport::ProgramCopy;
using testsupport::Results;
using testsupport::RunResult;
using testsupport::StorePeer;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;

using testsupport::MiB;
using testsupport::Backend;
using testsupport::kBackends;
using testsupport::kCosBucket;
using testsupport::StoreFixture;

// Lowercases byte by byte, casting through unsigned char so bytes above 127 are valid std::tolower
// input; used so stored ETags compare regardless of the letter case a store uses.
std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// MD5 of the whole string through OpenSSL's one-shot EVP_Digest; size receives the digest length
// (16 bytes for MD5) before the raw bytes are hex-encoded for comparison with a part's ETag.
std::string md5Hex(const std::string &data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), md, &size, EVP_md5(), nullptr);
    return encoding::Hex(std::string(reinterpret_cast<char *>(md), size));
}

// Per-case helpers over the backend picked by the test's parameter: files go in the case's folder,
// and objects are read back from that backend's peer.
class StoreUpload : public StoreSuite {
protected:
    std::string file(const std::string &name, size_t size, unsigned seed)
    {
        return testsupport::CaseFile(m_dir, name, size, seed);
    }
    void expectObject(const std::string &bucket, const std::string &key, const std::string &local)
    {
        testsupport::ExpectObject(m_store->peer, bucket, key, local);
    }
    // The backend's log prefix, "Ali" or "Tx" in the expectations below.
    const std::string &label() const { return m_store->backend.label; }
};

struct SizeCase {
    const char *name;
    size_t size;
    int parts; // 0: a single request
};

// Unlike the S3 suite, these stores get 4 MiB parts: 4 MiB fits in one part, 4 MiB + 1 needs two,
// and 12 MiB - 5 needs three.
TEST_P(StoreUpload, FilesOfEverySizeArriveInFourMiBPartsCompletedInOrder)
{
    const SizeCase cases[] = {{"empty", 0, 0},
                              {"one_byte", 1, 1},
                              {"one_part", 4 * MiB, 1},
                              {"part_plus_one", 4 * MiB + 1, 2},
                              {"three_parts", 12 * MiB - 5, 3}};
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // All size cases share one test body, so the peer's counts and completions are cleared for
        // each case.
        peer().reset();
        const std::string local = file(std::string(c.name) + ".bin", c.size, 17);
        // Special characters in the key test that the program's encoding matches the signature
        // each store checks.
        const std::string key = std::string("sizes/") + c.name + " +&=é.bin";
        const RunResult r = program().RunRecord(m_store->single(local, key));
        EXPECT_EQ(r.exitCode, 0);
        ASSERT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
        expectObject(bucket(), key, local);

        const json stats = peer().stats();
        EXPECT_EQ(stats["rejected"], json::array()) << stats.dump();
        EXPECT_THAT(r.log, HasSubstr(label() + " upload file: " + local + " Bucket: " + bucket() + " Key: " + key + "\n"));
        if (c.parts == 0) {
            EXPECT_EQ(Count(stats, "initiate"), 0);
            EXPECT_EQ(Count(stats, "put"), 1);
            EXPECT_THAT(r.log, HasSubstr(label() + " simple upload file success: " + key + "\n"));
            // An empty file is sent with one PUT and has no parts to inspect.
            continue;
        }
        EXPECT_EQ(Count(stats, "put"), 0);
        // The peer records each completion with its upload id and the parts it listed, in order.
        ASSERT_EQ(stats["completions"].size(), 1u);
        const json &completion = stats["completions"][0];
        const std::string source = testsupport::ReadFile(local);
        ASSERT_EQ(completion["parts"].size(), static_cast<size_t>(c.parts));
        for (int n = 1; n <= c.parts; ++n) {
            const json &part = completion["parts"][n - 1];
            EXPECT_EQ(part["number"], n);
            // Part n starts at (n - 1) * 4 MiB; for three_parts, part 3 starts at 8 MiB and holds
            // min(4 MiB, 12 MiB - 5 - 8 MiB) = 4 MiB - 5 bytes.
            const size_t offset = static_cast<size_t>(n - 1) * 4 * MiB;
            const std::string bytes = source.substr(offset, std::min(4 * MiB, c.size - offset));
            // Each listed ETag must be the quoted MD5 of exactly that slice, which shows the parts
            // were listed in order and none was swapped.
            EXPECT_EQ(lower(part["etag"].get<std::string>()), "\"" + md5Hex(bytes) + "\"") << "part " << n;
            // The size the store received for part n of this upload must equal the slice's length.
            EXPECT_EQ(stats["parts"][completion["uploadId"].get<std::string>()][std::to_string(n)], bytes.size());
            // Chunks in these logs are numbered from 1.
            EXPECT_THAT(r.log, HasSubstr(label() + " upload chunk: " + std::to_string(n) + " " + local + " => " + key));
        }
        EXPECT_THAT(r.log, HasSubstr("File size: " + std::to_string(c.size) + " Part count: " + std::to_string(c.parts)));
        // The two backends word the final line differently, and both print the upload id in
        // uppercase hex.
        EXPECT_THAT(r.log, ContainsRegex(label() + (label() == "Ali" ? " upload success: " : " file upload success: ") +
                                         "[0-9A-F]+ sizes/"));
    }
}

TEST_P(StoreUpload, BatchOfTwentyFiveArrivesInBothBuckets)
{
    json files = json::array();
    std::vector<std::string> locals, keys;
    for (int i = 0; i < 25; ++i) {
        // File 3 is empty and file 7 is 5 MiB, two parts at 4 MiB; the rest are small single-part
        // files.
        const size_t size = i == 3 ? 0 : i == 7 ? 5 * MiB : 1000 + static_cast<size_t>(i) * 3001;
        locals.push_back(file("batch-" + std::to_string(i), size, 200 + i));
        keys.push_back("batch/file-" + std::to_string(i) + ".bin");
        files.push_back({{"Local", locals.back()}, {"Key", keys.back()}, {"Bucket", i % 2}});
    }
    // The second bucket is named after the first, so both backends get their own pair.
    const std::string second = bucket() + "-two";
    const std::string record = m_dir + "/record.json";
    testsupport::WriteFile(record, json({{"Buckets", {{"0", bucket()}, {"1", second}}}, {"Files", files}}).dump());
    const RunResult r = program().RunRecord(m_store->batch(record));
    ASSERT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
    EXPECT_EQ(peer().stats()["rejected"], json::array());
    for (int i = 0; i < 25; ++i)
        expectObject(i % 2 ? second : bucket(), keys[i], locals[i]);
}

// A completion whose answer was lost: the store finished the object and now says it knows no such upload.
TEST_P(StoreUpload, NoSuchUploadAtCompletionCountsAsSuccess)
{
    // 4 MiB + 10 bytes needs two parts, so the run reaches a multipart completion.
    const std::string local = file("lost-answer", 4 * MiB + 10, 31);
    // The store answers the next completion with NoSuchUpload, once.
    peer().control("/__control/nosuchupload?times=1");
    const RunResult r = program().RunRecord(m_store->single(local, "lost/answer.bin"));
    EXPECT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
    // A single completion: the answer counts as success and is not asked again, unlike the S3
    // suite's behaviour.
    EXPECT_EQ(Count(peer().stats(), "complete"), 1);
    EXPECT_EQ(r.log.find("completed upload error"), std::string::npos);
    expectObject(bucket(), "lost/answer.bin", local);
}

// A completion answered 200 counts only when its body is the completion result: an error document (or
// nothing) in its place is a failure and retried, unless it says the upload is already done.
TEST_P(StoreUpload, CompletionAnsweredOkWithoutItsResultIsAFailure)
{
    struct Case {
        const char *body;
        int times;
        const std::string &result;
        int completions;
        const char *logged; // the first failed attempt's reason; empty: none is logged
    };
    // Body kinds: an error document, an empty body, or the phrase for an already finished upload;
    // times -1 keeps failing, so the last case exhausts its 60 attempts.
    const Case cases[] = {
        {"error", 1, kSuccessLine, 2, "HTTP 200 InternalError: We encountered an internal error. Please try again."},
        {"empty", 1, kSuccessLine, 2, "HTTP 200: the answer is no completion result"},
        {"phrase", 1, kSuccessLine, 1, ""},
        {"error", -1, kNetworkErrorLine, 60, "HTTP 200 InternalError: We encountered an internal error."},
    };
    // 1000 bytes make a one-part multipart upload, so every case reaches a completion.
    const std::string local = file("answered", 1000, 51);
    // All at once, each under a key of its own and with a program of its own (whose log holds its lines only).
    std::vector<std::unique_ptr<ProgramCopy>> programs;
    std::vector<std::pair<const ProgramCopy *, json>> runs;
    int total = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string key = "answered/" + std::to_string(i) + ".bin";
        // The injection is tied to each key, so concurrent runs do not take each other's injected
        // answers.
        peer().control("/__control/complete200?key=" + key + "&body=" + cases[i].body +
                       "&times=" + std::to_string(cases[i].times));
        // Settings with the short retry pause argument 5, so the 60-attempt case ends quickly.
        programs.push_back(std::make_unique<ProgramCopy>(m_dir + "/program-" + std::to_string(i), peer().settings(5)));
        runs.push_back({programs.back().get(), m_store->single(local, key)});
        // The expected total over all runs is 2 + 2 + 1 + 60 = 65 completions.
        total += cases[i].completions;
    }
    const std::vector<RunResult> results = testsupport::RunConcurrently(runs);
    EXPECT_EQ(Count(peer().stats(), "complete"), total);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(std::string(c.body) + " x" + std::to_string(c.times));
        const std::string key = "answered/" + std::to_string(i) + ".bin";
        const RunResult &r = results[i];
        EXPECT_EQ(r.resultLines(), Results(c.result)) << r.log;
        // An empty logged text (first character '\0') means no completion warning may appear.
        if (*c.logged)
            EXPECT_THAT(r.log, ContainsRegex("WARNING .* " + label() + " completed upload error: " + c.logged));
        else
            EXPECT_EQ(r.log.find("completed upload error"), std::string::npos) << r.log;
        if (c.result == kSuccessLine) {
            expectObject(bucket(), key, local);
        } else {
            bool stored = true;
            // In the failed case the object must not exist; getObject sets stored to false when it
            // is absent.
            peer().getObject(bucket(), key, &stored);
            EXPECT_FALSE(stored);
        }
    }
}

// A PUT answer whose header block never ended is no answer, whatever it said, cut where a download's
// answer may be: every attempt fails as one cut off does, and the upload ends failed and says why. (An
// empty file goes in one PUT.)
TEST_P(StoreUpload, PutAnswerCutBeforeItsHeaderBlockEndedFails)
{
    // Each entry names an answer cut off before its header block ended, with the control query
    // that makes the store send it.
    const auto &cuts = testsupport::kHeaderBlockCutOff;
    // An empty file goes in one PUT, so every cut answer applies to the PUT itself.
    const std::string local = file("empty", 0, 61);
    std::vector<std::unique_ptr<ProgramCopy>> programs;
    std::vector<std::pair<const ProgramCopy *, json>> runs;
    for (const testsupport::HostileAnswer &cut : cuts) {
        const std::string key = std::string("cut/") + cut.name;
        peer().control("/__control/putanswer?key=" + key + "&" + cut.get);
        programs.push_back(std::make_unique<ProgramCopy>(m_dir + "/program-" + cut.name, peer().settings(5)));
        runs.push_back({programs.back().get(), m_store->single(local, key)});
    }
    const std::vector<RunResult> results = testsupport::RunConcurrently(runs);
    // Every cut makes each of its 60 PUT attempts fail.
    EXPECT_EQ(Count(peer().stats(), "put"), static_cast<int>(60 * std::size(cuts)));
    for (size_t i = 0; i < std::size(cuts); ++i) {
        SCOPED_TRACE(cuts[i].name);
        const RunResult &r = results[i];
        EXPECT_EQ(r.resultLines(), Results(kNetworkErrorLine)) << r.log;
        // Each run must end with the no-header-end reason at ERROR level for its own key.
        EXPECT_THAT(r.log, ContainsRegex("ERROR   .* " + label() + " simple upload error: PUT .*: " +
                                         testsupport::kNoHeaderBlockEnd + " Key: cut/" + cuts[i].name + "\n"));
        EXPECT_EQ(r.log.find("simple upload file success"), std::string::npos) << r.log;
    }
}

TEST_P(StoreUpload, FailuresAreRetriedUntilTheyRunOut)
{
    // 4 MiB + 1 byte is sent as two parts, so part failures can be aimed at a second part.
    const std::string local = file("flaky", 4 * MiB + 1, 41);
    peer().fail("initiate", 1);
    peer().fail("part", 2, 1, 503); // the second part fails twice
    peer().fail("complete", 1);
    const RunResult r = program().RunRecord(m_store->single(local, "flaky/object.bin"));
    EXPECT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
    expectObject(bucket(), "flaky/object.bin", local);
    const json stats = peer().stats();
    // One failed and one good initiate; two parts plus two failed attempts make 4 part requests;
    // one failed and one good completion.
    EXPECT_EQ(Count(stats, "initiate"), 2);
    EXPECT_EQ(Count(stats, "part"), 4);
    EXPECT_EQ(Count(stats, "complete"), 2);
    // The two backends place Key and Time in a different order in the initiate line, and Time
    // before or after the upload id in the completion line.
    if (label() == "Ali") {
        EXPECT_THAT(r.log, ContainsRegex("WARNING .* Ali initMultipartUploadEvent error: HTTP 500 InternalError: "
                                         "injected failure Key: flaky/object.bin Time: 0\n"));
        // "Time: 1" is the second failure of the same part, counted from 0.
        EXPECT_THAT(r.log, ContainsRegex("WARNING .* Ali upload part error: HTTP 503 .* Time: 1 Upload id: [0-9A-F]+\n"));
        EXPECT_THAT(r.log, ContainsRegex("WARNING .* Ali completed upload error: HTTP 500 .* Time: 0 Upload id: "));
    } else {
        EXPECT_THAT(r.log, ContainsRegex("WARNING .* Tx initMultipartUploadEvent error: HTTP 500 InternalError: "
                                         "injected failure Time: 0 Key: flaky/object.bin\n"));
        EXPECT_THAT(r.log, ContainsRegex("WARNING .* Tx upload part error: HTTP 503 .* Time: 1 Upload id: [0-9A-F]+\n"));
        EXPECT_THAT(r.log, ContainsRegex("WARNING .* Tx completed upload error: HTTP 500 .* Upload id: [0-9A-F]+ Time: 0\n"));
    }

    // A part that never goes through ends the file after sixty attempts.
    peer().reset();
    // -1 makes every part request fail.
    peer().fail("part", -1);
    const RunResult failed = program().RunRecord(m_store->single(local, "flaky/never.bin"));
    EXPECT_EQ(failed.resultLines(), Results(kNetworkErrorLine));
    EXPECT_EQ(Count(peer().stats(), "part"), 60);
    // No completion is ever sent once a part has run out of attempts.
    EXPECT_EQ(Count(peer().stats(), "complete"), 0);
    EXPECT_THAT(failed.log, ContainsRegex("ERROR   .* " + label() + " upload part error: HTTP 500 InternalError: "
                                                                      "injected failure Upload id: [0-9A-F]+\n"));
}

// The skip rule reads the store's Content-Length and Last-Modified texts.
TEST_P(StoreUpload, RecentObjectOfTheSameSizeIsSkipped)
{
    struct Case {
        const char *name;
        int64_t age; // seconds before now
        int sizeDelta;
        bool skipped;
        const char *logged;
    };
    // 2160000 seconds is 25 days; the cases sit 30 seconds on either side, a Last-Modified one day
    // in the future still counts as recent, and a 2001-byte object differs in size.
    const Case cases[] = {
        {"recent", 3600, 0, true, "File exists, do not upload: "},
        {"just_inside", 2160000 - 30, 0, true, "File exists, do not upload: "},
        {"just_outside", 2160000 + 30, 0, false, "The file life cycle is coming to an end, need upload file: "},
        {"future", -86400, 0, true, "File exists, do not upload: "},
        {"other_size", 60, 1, false, "File sizes do not match, need upload file: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string local = file(c.name, 2000, 7);
        const std::string key = std::string("skip/") + c.name;
        // The stored object gets a Last-Modified of now minus the age; the reset that follows
        // keeps that setup request out of the counts.
        peer().putObject(bucket(), key, std::string(2000 + c.sizeDelta, 'x'), std::time(nullptr) - c.age);
        peer().reset();
        const RunResult r = program().RunRecord(m_store->single(local, key));
        EXPECT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
        EXPECT_THAT(r.log, HasSubstr(c.logged + key + "\n"));
        const json stats = peer().stats();
        // Each decision takes exactly one HEAD, whichever way it goes.
        EXPECT_EQ(Count(stats, "head"), 1);
        // A 2000-byte upload is a one-part multipart upload, so a single initiate marks it as
        // sent.
        EXPECT_EQ(Count(stats, "initiate"), c.skipped ? 0 : 1);
        if (!c.skipped)
            expectObject(bucket(), key, local);
    }
    const std::string local = file("absent", 10, 8);
    const RunResult absent = program().RunRecord(m_store->single(local, "skip/absent"));
    // A missing object is logged at INFO level here, with different wording per backend.
    EXPECT_THAT(absent.log, ContainsRegex("INFO    .* " + std::string(label() == "Ali" ? "Ali get object meta error:"
                                                                                      : "Tx get object head error:") +
                                          " HTTP 404 Key: skip/absent\n"));
}

TEST_P(StoreUpload, WrongSecretIsRefusedAndNeverLogged)
{
    const std::string local = file("unsigned", 100, 3);
    json record = m_store->single(local, "wrong/secret.bin");
    // The real access key with a wrong secret, so the store computes a different signature and
    // refuses it.
    record["Ak"] = StorePeer::kAk;
    record["Sk"] = "not-the-secret";
    const RunResult r = program().RunRecord(record);
    EXPECT_EQ(r.resultLines(), Results(kNetworkErrorLine));
    EXPECT_THAT(r.log, HasSubstr("HTTP 403 SignatureDoesNotMatch: signature mismatch"));
    EXPECT_EQ(r.log.find("not-the-secret"), std::string::npos);
    EXPECT_EQ(r.log.find(StorePeer::kSk), std::string::npos);
    EXPECT_EQ(r.log.find("Authorization"), std::string::npos);
    // Sixty initiations show the 403 was retried to exhaustion before the run reported a network
    // error.
    EXPECT_EQ(Count(peer().stats(), "initiate"), 60);
}

// Bucket names become part of the address: anything but a DNS label is refused before a request.
TEST_P(StoreUpload, RefusedBucketNamesSendNothing)
{
    const std::string local = file("refused", 10, 4);
    // The empty name, a dotted name and one with a slash are refused as well, since any of them
    // would change the address built from the bucket name.
    for (const char *name : {"Upper", "../etc", "", "bkt.evil.com", "bkt/x"}) {
        json record = m_store->single(local, "k");
        record["Bucket"] = name;
        const RunResult r = program().RunRecord(record);
        EXPECT_EQ(r.resultLines(), Results(testsupport::kProgramErrorLine)) << name;
        EXPECT_THAT(r.log, HasSubstr(label() + " bucket name invalid: " + name + " Key: k\n"));
    }
    // Empty counts mean no request of any kind reached the peer across all five runs.
    EXPECT_EQ(peer().stats()["counts"], json::object());
}

// Each backend's platform name becomes the test name suffix.
INSTANTIATE_TEST_SUITE_P(Backends, StoreUpload, ::testing::ValuesIn(kBackends), backendName);

// The stores themselves, driven by the vendors' official Node clients: what they accept, these stores
// accept, and a wrong secret is refused.
TEST(StorePeers, OfficialClientsAreServedAndWrongSecretsRefused)
{
    const std::string root = testsupport::MakeTestDir("official");
    // The validator scripts live in the source tree's testpeers folder, one per store.
    const std::string validators = std::string(CORVANE_SOURCE_DIR) + "/testpeers/";
    {
        // The OSS peer lives in its own block, so it is destroyed before the COS peer starts.
        StorePeer oss(StorePeer::Kind::Oss, root + "/oss", {"official-bkt"});
        const auto r = testsupport::RunProcess(
            {"node", validators + "oss/validate.js", oss.endpoint(), StorePeer::kAk, StorePeer::kSk, "official-bkt"}, {},
            true);
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(r.out, "ok\n");
        // The validator sends one request with a wrong secret on purpose, so exactly one rejection
        // is expected.
        EXPECT_EQ(oss.stats()["rejected"].size(), 1u) << oss.stats().dump(); // the wrong secret only
    }
    StorePeer cos(StorePeer::Kind::Cos, root + "/cos", {kCosBucket});
    // The COS client is given the domain the peer puts in its program settings, not the plain
    // endpoint.
    const std::string domain = json::parse(cos.settings(1))["TxPublicDomain"];
    const auto r = testsupport::RunProcess({"node", validators + "cos/validate.js", domain, StorePeer::kAk, StorePeer::kSk,
                                            kCosBucket, StorePeer::kRegion},
                                           {{"NODE_EXTRA_CA_CERTS", cos.caFile()}}, true);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_EQ(cos.stats()["rejected"].size(), 1u) << cos.stats().dump();
}

// OSS at an address endpoint names the bucket in the path; the store checks the same signature.
TEST(OssAddressing, AddressEndpointUsesPathStyleAndBareHostsTls)
{
    const std::string root = testsupport::MakeTestDir("oss-path");
    StorePeer peer(StorePeer::Kind::Oss, root + "/peer", {"path-bkt"});
    ProgramCopy program(root + "/prog", peer.settings(5));
    const std::string local = root + "/f.bin";
    testsupport::WriteFile(local, testsupport::RandomBytes(4 * MiB + 3, 9));
    const std::string endpoint = "http://127.0.0.1:" + peer.endpoint().substr(peer.endpoint().rfind(':') + 1);
    const RunResult r = program.RunRecord({{"Mode", "upload"}, {"Platform", "Ali"}, {"Endpoint", endpoint},
                                           {"Bucket", "path-bkt"}, {"LocalFile", local}, {"ObjectName", "p/k"}});
    EXPECT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
    bool ok = false;
    EXPECT_TRUE(peer.getObject("path-bkt", "p/k", &ok) == testsupport::ReadFile(local));
    EXPECT_EQ(peer.stats()["rejected"], json::array());

    // A bare host is reached over TLS: the plain store never sees a request.
    peer.reset();
    // A bare host:port makes the program use https and put the bucket in front of the host, which
    // the regex below expects.
    const std::string bare = peer.endpoint().substr(std::string("http://").size());
    const RunResult tls = program.RunRecord({{"Mode", "upload"}, {"Platform", "Ali"}, {"Endpoint", bare},
                                             {"Bucket", "path-bkt"}, {"LocalFile", local}, {"ObjectName", "p/tls"}});
    EXPECT_EQ(tls.resultLines(), Results(kNetworkErrorLine));
    EXPECT_THAT(tls.log, ContainsRegex("Ali get object meta error: HEAD https://path-bkt\\." + bare + "/p/tls: .*SSL"));
    EXPECT_EQ(peer.stats()["counts"], json::object());
}

// COS is HTTPS only and its certificate is checked: without the deployment's CA bundle nothing is sent,
// and neither is anything to a host that a region has made foreign.
TEST(CosTransport, UntrustedCertificateOrForeignRegionSendsNothing)
{
    const std::string root = testsupport::MakeTestDir("cos-tls");
    StorePeer peer(StorePeer::Kind::Cos, root + "/peer", {kCosBucket});
    json settings = json::parse(peer.settings(1));
    // Without the CaBundle setting, the program cannot verify the peer's certificate.
    settings.erase("CaBundle");
    ProgramCopy program(root + "/prog", settings.dump());
    const std::string local = root + "/f.bin";
    testsupport::WriteFile(local, "data");
    // No Endpoint is given: the program builds the host from the bucket and the region, as the
    // regex below spells out.
    const RunResult r = program.RunRecord({{"Mode", "upload"}, {"Platform", "Tx"}, {"Region", StorePeer::kRegion},
                                           {"Bucket", kCosBucket}, {"LocalFile", local}, {"ObjectName", "t/k"}});
    EXPECT_EQ(r.resultLines(), Results(kNetworkErrorLine));
    EXPECT_THAT(r.log, ContainsRegex("Tx get object head error: HEAD https://" + std::string(kCosBucket) +
                                     "\\.cos\\.ap-test\\.cos-test\\.localhost:[0-9]+/t/k: .*certificate"));
    EXPECT_EQ(peer.stats()["counts"], json::object());

    // A region that would change the bucket's host is a bad address, retried and then given up.
    ProgramCopy trusting(root + "/trusting", peer.settings(1));
    // This region changes the host the bucket is sent to, so URL parsing fails on every attempt
    // ("Time: 59" is the last of 60) and nothing reaches the peer.
    const RunResult bad = trusting.RunRecord({{"Mode", "upload"}, {"Platform", "Tx"}, {"Region", "evil.com/x"},
                                              {"Bucket", kCosBucket}, {"LocalFile", local}, {"ObjectName", "t/k"}});
    EXPECT_EQ(bad.resultLines(), Results(kNetworkErrorLine));
    EXPECT_THAT(bad.log, ContainsRegex("Tx url parse error: .* Time: 59 Url: https://" + std::string(kCosBucket) +
                                       "\\.cos\\.evil\\.com/x\\."));
    EXPECT_EQ(peer.stats()["counts"], json::object());
}

} // namespace
