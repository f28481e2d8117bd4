#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <unistd.h>

#include "TestSupport.h"
#include "logger/Logger.h"
#include "logic/RecordParser.h"
#include "output/Output.h"
#include "service/AwsS3.h"
#include "service/DownloadTarget.h"
#include "service/Factory.h"
#include "service/Global.h"
#include "utils/Encoding.h"
#include "utils/TimeText.h"

namespace {

constexpr int64_t MiB = 1024 * 1024;

TEST(GetFileChunks, CutsFilesIntoNumberedParts)
{
    struct Case {
        int64_t size, partSize;
        std::vector<int64_t> sizes;
    };
    const Case cases[] = {
        {0, 4 * MiB, {4 * MiB}}, // empty files never get here; the rule still answers one part
        {1, 4 * MiB, {1}},
        {4 * MiB, 4 * MiB, {4 * MiB}},
        {4 * MiB + 1, 4 * MiB, {4 * MiB, 1}},
        {12 * MiB, 4 * MiB, {4 * MiB, 4 * MiB, 4 * MiB}},
        {5 * MiB, 5 * MiB, {5 * MiB}},
        {5 * MiB + 1, 5 * MiB, {5 * MiB, 1}},
        {11 * MiB - 1, 5 * MiB, {5 * MiB, 5 * MiB, MiB - 1}},
    };
    const std::string dir = testsupport::MakeTestDir("chunks");
    for (const Case &c : cases) {
        const std::string path = dir + "/f";
        testsupport::WriteFile(path, "");
        ASSERT_EQ(::truncate(path.c_str(), c.size), 0);
        const auto [chunks, err] = global::getFileChunks("bkt", path, "key", c.partSize);
        ASSERT_FALSE(err);
        ASSERT_EQ(chunks.size(), c.sizes.size()) << c.size;
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].number, static_cast<int>(i + 1));
            EXPECT_EQ(chunks[i].offset, static_cast<int64_t>(i) * c.partSize);
            EXPECT_EQ(chunks[i].size, c.sizes[i]) << c.size << " part " << i;
            EXPECT_EQ(chunks[i].bucketName, "bkt");
            EXPECT_EQ(chunks[i].localFileName, path);
            EXPECT_EQ(chunks[i].objectName, "key");
        }
    }
    EXPECT_EQ(global::getFileChunks("bkt", dir + "/missing", "key").second, FileIOError());
}

TEST(GetFileChunks, S3PartsStayWithinTenThousand)
{
    EXPECT_EQ(global::s3PartSize(0), 5 * MiB);
    EXPECT_EQ(global::s3PartSize(50000 * MiB), 5 * MiB);
    EXPECT_EQ(global::s3PartSize(50000 * MiB + 1), 6 * MiB);
    const int64_t huge = int64_t(1) << 42; // 4 TiB
    const int64_t part = global::s3PartSize(huge);
    EXPECT_EQ(part % MiB, 0);
    EXPECT_LE((huge + part - 1) / part, 10000);
}

TEST(SkipRule, SameSizeWithinTwentyFiveDaysIsSkipped)
{
    using global::SkipDecision;
    const int64_t now = 1800000000;
    struct Case {
        int64_t local, remote, age;
        SkipDecision expected;
    };
    const Case cases[] = {
        {10, 10, 0, SkipDecision::Skip},
        {10, 10, 2160000, SkipDecision::Skip},
        {10, 10, 2160001, SkipDecision::Expired},
        {10, 10, -3600, SkipDecision::Skip}, // clock skew: modified in the future
        {10, 11, 0, SkipDecision::SizeDiffers},
        {0, 10, 99999999, SkipDecision::SizeDiffers},
    };
    for (const Case &c : cases)
        EXPECT_EQ(global::decideSkip(c.local, c.remote, now - c.age, now), c.expected) << c.age;
}

TEST(RetryPolicy, SixtyAttemptsEachLoggedAndPausedThenNetworkError)
{
    std::vector<int> attempts;
    int calls = 0;
    std::string gaveUp;
    const auto start = std::chrono::steady_clock::now();
    const Error err = global::Retry([&] { return Error("boom " + std::to_string(calls++)); },
                                    [&](const Error &, int attempt) { attempts.push_back(attempt); },
                                    [&](const Error &last) { gaveUp = last.message(); }, std::chrono::milliseconds(1));
    EXPECT_EQ(err, NetworkError());
    EXPECT_EQ(calls, 60);
    ASSERT_EQ(attempts.size(), 60u);
    EXPECT_EQ(attempts.front(), 0);
    EXPECT_EQ(attempts.back(), 59);
    EXPECT_EQ(gaveUp, "boom 59");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60)); // paused after every one

    calls = 0;
    attempts.clear();
    const Error ok = global::Retry([&] { return ++calls < 3 ? Error("flaky") : Error(); },
                                   [&](const Error &, int attempt) { attempts.push_back(attempt); },
                                   [&](const Error &) { FAIL() << "gave up"; }, std::chrono::milliseconds(0));
    EXPECT_FALSE(ok);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(attempts, (std::vector<int> {0, 1}));
}

TEST(HttpDate, OnlyTheFixedGmtFormParses)
{
    struct Case {
        const char *text;
        bool ok;
        int64_t seconds;
    };
    const Case cases[] = {
        {"Sat, 05 Mar 2022 08:15:30 GMT", true, 1646468130},
        {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
        {"Mon, 29 Feb 2016 23:59:59 GMT", true, 1456790399},
        {"Sat, 5 Mar 2022 08:15:30 GMT", false, 0},
        {"Sat, 05 Mar 2022 08:15:30 UTC", false, 0},
        {"Saturday, 05-Mar-22 08:15:30 GMT", false, 0},
        {"Sat, 31 Feb 2022 08:15:30 GMT", false, 0},
        {"Sat, 05 Mar 2022 24:15:30 GMT", false, 0},
        {"", false, 0},
    };
    for (const Case &c : cases) {
        int64_t s = -1;
        EXPECT_EQ(timetext::ParseHttpDate(c.text, s), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(s, c.seconds) << c.text;
        }
    }
}

TEST(Base64, StandardAlphabetPaddingRequired)
{
    struct Case {
        const char *text;
        bool ok;
        const char *decoded;
    };
    const Case cases[] = {
        {"", true, ""},           {"TQ==", true, "M"},      {"TWE=", true, "Ma"},   {"TWFu", true, "Man"},
        {"TW\r\nFu\n", true, "Man"}, {"+/8=", true, "\xfb\xff"}, {"TQ", false, ""}, {"TQ=", false, ""},
        {"T===", false, ""},      {"TQ==TWFu", false, ""},  {"-_8=", false, ""},   {"TW Fu", false, ""},
    };
    for (const Case &c : cases) {
        const auto [data, err] = encoding::Base64Decode(c.text);
        EXPECT_EQ(!err, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(data, c.decoded) << c.text;
        }
    }
    const std::string all = testsupport::RandomBytes(1000, 7);
    for (size_t n : {0u, 1u, 2u, 3u, 998u, 1000u})
        EXPECT_EQ(encoding::Base64Decode(encoding::Base64Encode(all.substr(0, n))).first, all.substr(0, n));
}

TEST(S3Addressing, BareHostsUseHttpsAndOnlyWebSchemesPass)
{
    struct Case {
        const char *endpoint, *region, *expected;
    };
    const Case cases[] = {
        {"s3.example.com", "", "https://s3.example.com"},
        {"http://127.0.0.1:9000", "", "http://127.0.0.1:9000"},
        {"https://minio.local:9000/", "", "https://minio.local:9000"},
        {"HTTP://Host", "", "http://Host"},
        {"", "eu-west-1", "https://s3.eu-west-1.amazonaws.com"},
        {"", "", "https://s3.us-east-1.amazonaws.com"},
    };
    for (const Case &c : cases) {
        const auto [url, err] = AwsS3::BaseUrl(c.endpoint, c.region);
        EXPECT_FALSE(err) << c.endpoint;
        EXPECT_EQ(url, c.expected) << c.endpoint;
    }
    for (const char *bad : {"ftp://host", "file:///etc", "http://", "http://user@host", "http://host/path"})
        EXPECT_TRUE(AwsS3::BaseUrl(bad, "").second) << bad;
}

TEST(S3Addressing, BucketNamesMustBeDnsLabels)
{
    for (const char *good : {"bkt", "my-bucket-01", "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0"})
        EXPECT_TRUE(AwsS3::ValidBucketName(good)) << good;
    for (const char *bad : {"", "ab", "-bkt", "bkt-", "Bkt", "b.kt", "b/kt", "b?x", "../x", "b kt",
                            "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz01"})
        EXPECT_FALSE(AwsS3::ValidBucketName(bad)) << bad;
    EXPECT_EQ(encoding::UriEncode("a b/c+d~é?#%", true), "a%20b/c%2Bd~%C3%A9%3F%23%25");
}

TEST(RecordFile, DecodesBucketsAndFiles)
{
    RecordParser r;
    std::string reason;
    ASSERT_TRUE(r.decode(R"({"buckets":{"0":"alpha","7":"beta"},"FILES":[
        {"local":"/a","KEY":"k/a","Bucket":7},{"Local":"/b","Key":"k/b"},{"Local":"/c","Key":"k/c","Bucket":3}],
        "Other":[1,2]})", reason)) << reason;
    EXPECT_EQ(r.Buckets, (std::map<int, std::string> {{0, "alpha"}, {7, "beta"}}));
    ASSERT_EQ(r.Files.size(), 3u);
    EXPECT_EQ(r.Files[0].Local, "/a");
    EXPECT_EQ(r.Files[0].Key, "k/a");
    EXPECT_EQ(r.Files[0].Bucket, 7);
    EXPECT_EQ(r.Files[1].Bucket, 0);
    EXPECT_EQ(r.Files[2].Bucket, 3);

    ASSERT_TRUE(r.decode(R"({"Buckets":{},"Files":[]})", reason));
    EXPECT_TRUE(r.Files.empty());
}

TEST(RecordFile, RefusesWhatIsNotARecord)
{
    const char *const bad[] = {
        "\xEF\xBB\xBF{\"Buckets\":{},\"Files\":[]}",
        R"({"Buckets":{"x":"alpha"},"Files":[]})",
        R"({"Buckets":{"1.5":"alpha"},"Files":[]})",
        R"({"Buckets":{"0":5},"Files":[]})",
        R"({"Buckets":[],"Files":[]})",
        R"({"Files":[{"Local":1,"Key":"k"}]})",
        R"({"Files":[{"Local":"/a","Key":"k","Bucket":"0"}]})",
        R"({"Files":[{"Local":"/a","Key":"k","Bucket":1.5}]})",
        R"({"Files":{"Local":"/a"}})",
        "[]",
        "{",
    };
    for (const char *text : bad) {
        RecordParser r;
        std::string reason;
        EXPECT_FALSE(r.decode(text, reason)) << text;
    }
}

TEST(RecordFile, ParseReportsFileAndJsonFailures)
{
    const std::string dir = testsupport::MakeTestDir("record");
    logger::Open(dir, false);
    RecordParser r;
    EXPECT_EQ(r.parse(dir + "/missing.json"), FileIOError());
    EXPECT_EQ(r.parse(dir), FileIOError()); // a folder opens but cannot be read
    testsupport::WriteFile(dir + "/bad.json", "{\"Files\": 3}");
    EXPECT_EQ(r.parse(dir + "/bad.json"), ProgramError());
    const std::string log = testsupport::ReadFile(logger::FilePath());
    EXPECT_THAT(log, ::testing::HasSubstr("ERROR   "));
    EXPECT_THAT(log, ::testing::ContainsRegex("File open error: .* File name: " + dir + "/missing.json"));
    EXPECT_THAT(log, ::testing::ContainsRegex("File data read error: .* File name: " + dir));
    EXPECT_THAT(log, ::testing::HasSubstr("Record file json unmarshal error: Files: not an array"));
}

TEST(Factory, VendorNamesAreMatchedExactly)
{
    for (const char *vendor : {"tx", "ALI", "S3", "aws", "", "Aws "}) {
        const auto [service, err] = GetService("a", "b", "http://127.0.0.1:1", "", vendor);
        EXPECT_EQ(err, ProgramError()) << vendor;
        EXPECT_EQ(service, nullptr);
    }
    const auto [service, err] = GetService("", "", "http://127.0.0.1:1", "", "Aws");
    EXPECT_FALSE(err);
    EXPECT_NE(service, nullptr);
}

// A store's length header: plain decimal digits within 64 bits, nothing a lenient parser would forgive.
TEST(DownloadChecks, LengthHeadersAreDecimalSizesOnly)
{
    const std::pair<const char *, int64_t> valid[] = {{"0", 0}, {"100", 100}, {"9223372036854775807", INT64_MAX}};
    for (const auto &[text, value] : valid) {
        const auto [parsed, err] = download::ParseSize(text);
        EXPECT_FALSE(err) << text;
        EXPECT_EQ(parsed, value) << text;
    }
    for (const char *text : {"", "9223372036854775808", "99999999999999999999999", "-1", "+5", " 5", "5 ", "1e3", "0x10",
                             "12,34"}) {
        EXPECT_EQ(download::ParseSize(text).second,
                  Error("strconv.ParseInt: parsing \"" + std::string(text) + "\": invalid syntax"))
            << text;
    }
}

// An answer counts as whole only with a readable length that the bytes written match, and the size the
// HEAD gave when there is one.
TEST(DownloadChecks, AnswerIsWholeOnlyWhenItsLengthAndTheObjectSizeAgree)
{
    struct Case {
        const char *name;
        const char *length; // nullptr: no header
        int64_t expected, written;
        const char *reason; // nullptr: whole
    };
    const Case cases[] = {
        {"whole", "100", 100, 100, nullptr},
        {"whole_without_head", "100", -1, 100, nullptr},
        {"empty", "0", 0, 0, nullptr},
        {"cut_off", "100", 100, 40, "40 of 100 bytes arrived (answer declared 100)"},
        {"cut_off_without_head", "100", -1, 40, "40 of 100 bytes arrived (answer declared 100)"},
        {"declares_less_than_head", "40", 100, 40, "40 of 100 bytes arrived (answer declared 40)"},
        {"more_than_declared", "40", -1, 100, "100 of 40 bytes arrived (answer declared 40)"},
        {"no_length", nullptr, 100, 100, "answer declares no length; 100 bytes arrived"},
        {"no_length_without_head", nullptr, -1, 100, "answer declares no length; 100 bytes arrived"},
        {"overflowing_length", "99999999999999999999999", 100, 100,
         "answer length unreadable: strconv.ParseInt: parsing \"99999999999999999999999\": invalid syntax; "
         "100 bytes arrived"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        http::Response answer;
        answer.status = 200;
        if (c.length)
            answer.headers["content-length"] = c.length;
        EXPECT_EQ(download::WholeAnswer(answer, c.expected, c.written), c.reason ? Error(c.reason) : Error());
    }
}

// Only a size no file there could hold is refused: free space is not judged, and a file system that
// reports no total (some network and user-space mounts, a tmpfs without a size) refuses nothing.
TEST(DownloadChecks, OnlySizesNoFileCouldHoldAreRefused)
{
    const unsigned __int128 TiB = static_cast<unsigned __int128>(1) << 40;
    struct Case {
        int64_t size;
        unsigned __int128 total;
        bool fits;
    };
    const Case cases[] = {
        {0, 0, true},
        {INT64_MAX, 0, true}, // nothing reported: the writes will tell
        {1 << 20, 64 * 1024, false},
        {64 * 1024, 64 * 1024, true},
        {64 * 1024 + 1, 64 * 1024, false},
        {INT64_MAX, TiB, false},
        {INT64_MAX, TiB * TiB, true},
        {-1, 0, false},
        {-1, TiB, false},
        {INT64_MIN, TiB, false},
    };
    for (const Case &c : cases) {
        const Error err = download::FitsFileSystem(c.size, c.total, "/x/f.cvntmp");
        EXPECT_EQ(err, c.fits ? Error()
                              : Error("write /x/f.cvntmp: " + std::to_string(c.size) + " bytes do not fit on the disk"))
            << c.size << " on " << static_cast<double>(c.total);
    }
}

} // namespace
