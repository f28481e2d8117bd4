/*
 * Unit tests of the transfer program's rules, calling each rule directly instead of running the
 * program. Each test is a table of cases fed to one function, such as part cutting, the skip
 * decision, the retry loop, settings, date, Base64 and URL parsing, record decoding, the store
 * factory or the download answer checks. Each case's value or exact error text is compared with
 * the table. Only three tests touch the disk, each in its own test folder.
 * RecordFile.ParseReportsFileAndJsonFailures opens the logger on its folder first, because it
 * reads the failures back from the log file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <unistd.h>

#include "TestSupport.h"
#include "config/Config.h"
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

// Being int64_t, MiB makes products such as 50000 * MiB (52428800000, beyond an int) 64-bit.
constexpr int64_t MiB = 1024 * 1024;

// Each case's file is cut into parts of partSize. Parts are numbered from 1, sit at offsets that
// are multiples of partSize, and the last part holds the remainder. For example, 11 MiB - 1 at 5
// MiB gives parts of 5 MiB, 5 MiB and MiB - 1 at offsets 0, 5 MiB and 10 MiB.
TEST(GetFileChunks, CutsFilesIntoNumberedParts)
{
    struct Case {
        // sizes lists the expected part sizes, in part order.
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
        // One path serves every case: WriteFile empties it and truncate then sets the case's
        // length.
        const std::string path = dir + "/f";
        testsupport::WriteFile(path, "");
        // truncate sets the length without writing bytes, so the 12 MiB case costs no data
        // written.
        ASSERT_EQ(::truncate(path.c_str(), c.size), 0);
        const auto [chunks, err] = global::getFileChunks("bkt", path, "key", c.partSize);
        ASSERT_FALSE(err);
        ASSERT_EQ(chunks.size(), c.sizes.size()) << c.size;
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].number, static_cast<int>(i + 1));
            // Offsets step by partSize even for a short last part, so a part's offset never
            // depends on earlier part sizes.
            EXPECT_EQ(chunks[i].offset, static_cast<int64_t>(i) * c.partSize);
            EXPECT_EQ(chunks[i].size, c.sizes[i]) << c.size << " part " << i;
            EXPECT_EQ(chunks[i].bucketName, "bkt");
            EXPECT_EQ(chunks[i].localFileName, path);
            EXPECT_EQ(chunks[i].objectName, "key");
        }
    }
    // Called without a part size, so the default applies; a file that cannot be opened yields
    // FileIOError and no parts.
    EXPECT_EQ(global::getFileChunks("bkt", dir + "/missing", "key").second, FileIOError());
}

// The part size stays at 5 MiB while 10000 parts of 5 MiB cover the file, which holds up to 50000
// MiB. One byte more would need 10001 parts, so the part grows by a whole MiB to 6 MiB, which
// gives 8334 parts.
TEST(GetFileChunks, S3PartsStayWithinTenThousand)
{
    EXPECT_EQ(global::s3PartSize(0), 5 * MiB);
    EXPECT_EQ(global::s3PartSize(50000 * MiB), 5 * MiB);
    EXPECT_EQ(global::s3PartSize(50000 * MiB + 1), 6 * MiB);
    // For 4 TiB, 10000 parts need more than 419 MiB each; only the whole-MiB rule and the count
    // limit are asserted, not the exact size.
    const int64_t huge = int64_t(1) << 42; // 4 TiB
    const int64_t part = global::s3PartSize(huge);
    EXPECT_EQ(part % MiB, 0);
    // Ceiling division counts the parts, the last one possibly short.
    EXPECT_LE((huge + part - 1) / part, 10000);
}

// The third argument of decideSkip is the modification time, now minus the case's age. 2160000 s
// is exactly 25 days, so an age of 2160000 still skips and 2160001 is Expired. The last case shows
// size is compared first: a 0 against 10 byte pair reports SizeDiffers even at an age that would
// have expired.
TEST(SkipRule, SameSizeWithinTwentyFiveDaysIsSkipped)
{
    using global::SkipDecision;
    // A fixed now keeps the cases independent of the clock.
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

// Retry takes the attempt, a per-failure logger given the attempt index from 0, a give-up callback
// given the last error, the pause, and optionally a predicate. A loop that never succeeds makes 60
// calls and logs indices 0 to 59. It hands "boom 59" to the give-up callback and returns
// NetworkError.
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
    // With a 1 ms pause, at least 60 ms shows a pause follows every failed attempt, the last one
    // included.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60)); // paused after every one

    // Second run: success on the third call. Only the two failures are logged, give-up is never
    // called, and the result is an empty Error.
    calls = 0;
    attempts.clear();
    const Error ok = global::Retry([&] { return ++calls < 3 ? Error("flaky") : Error(); },
                                   [&](const Error &, int attempt) { attempts.push_back(attempt); },
                                   [&](const Error &) { FAIL() << "gave up"; }, std::chrono::milliseconds(0));
    EXPECT_FALSE(ok);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(attempts, (std::vector<int> {0, 1}));

    // A failure that no attempt could end otherwise is given up on at once, logged once.
    calls = 0;
    attempts.clear();
    gaveUp.clear();
    // The predicate reads calls, which reaches 3 only once the third attempt has run. That third
    // failure is not logged as an attempt; it goes straight to give-up and ends the loop with
    // NetworkError.
    const Error refused = global::Retry([&] { return Error(++calls < 3 ? "flaky" : "refused"); },
                                        [&](const Error &, int attempt) { attempts.push_back(attempt); },
                                        [&](const Error &last) { gaveUp = last.message(); },
                                        std::chrono::milliseconds(0), [&] { return calls == 3; });
    EXPECT_EQ(refused, NetworkError());
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(attempts, (std::vector<int> {0, 1}));
    EXPECT_EQ(gaveUp, "refused");
}

// The pause between attempts is a whole number of milliseconds an int holds; any other value in the
// settings file is refused with a warning that names it, and the 2 s pause stays. Read as a wider number,
// 4294967295 would have become a pause of -1 ms: sixty attempts with none.
TEST(Settings, RetryPauseOutsideTheRangeOfAnIntIsRefused)
{
    struct Case {
        const char *text;
        // pause is the value expected in the loaded settings, which is the 2000 ms default
        // whenever the text is refused.
        int pause;
        const char *warning; // empty: none
    };
    // 2147483648 is one past the int maximum. The quoted "100" is refused as a JSON string even
    // though its content is digits, and 1.5 is refused as not whole.
    const Case cases[] = {
        {"0", 0, ""},
        {"2147483647", 2147483647, ""},
        {"2147483648", 2000, "RetryPauseMs is no whole number of milliseconds from 0 to 2147483647: 2147483648 in "},
        {"4294967295", 2000, "RetryPauseMs is no whole number of milliseconds from 0 to 2147483647: 4294967295 in "},
        {"18446744073709551615", 2000, "from 0 to 2147483647: 18446744073709551615 in "},
        {"-1", 2000, "from 0 to 2147483647: -1 in "},
        {"1.5", 2000, "from 0 to 2147483647: 1.5 in "},
        {"\"100\"", 2000, "from 0 to 2147483647: \"100\" in "},
    };
    const std::string dir = testsupport::MakeTestDir("settings");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = dir + "/cargant.json";
        // The settings file holds only RetryPauseMs and is rewritten for each case.
        testsupport::WriteFile(path, std::string("{\"RetryPauseMs\": ") + c.text + "}");
        std::string warning;
        const config::Settings s = config::LoadSettings(path, &warning);
        EXPECT_EQ(s.retryPauseMs, c.pause);
        // The warning must contain the expected text followed at once by the settings file's path.
        if (*c.warning)
            EXPECT_THAT(warning, ::testing::HasSubstr(c.warning + path));
        else
            EXPECT_EQ(warning, "");
    }
}

// Only the fixed form is accepted: a two-digit day, a three-letter month and weekday, and the zone
// GMT. Worked example: 2022-03-05 is 19056 days after 1970-01-01, so 19056 * 86400 + 8 h 15 min 30
// s gives 1646468130. Calendar checks are real: 29 Feb 2016 passes, while 31 Feb and hour 24 fail.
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
        // The output starts at -1 and is compared only for accepted texts.
        int64_t s = -1;
        EXPECT_EQ(timetext::ParseHttpDate(c.text, s), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(s, c.seconds) << c.text;
        }
    }
}

// Padding is required and only the standard alphabet passes. CR and LF inside the text are
// skipped, but a space, the URL-safe characters and padding before more data are refused.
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
    // Prefix lengths 0, 1, 2, 3, 998 and 1000 leave remainders 0, 1, 2, 0, 2 and 1 modulo 3, so
    // every padding form is round-tripped through Base64Encode.
    const std::string all = testsupport::RandomBytes(1000, 7);
    for (size_t n : {0u, 1u, 2u, 3u, 998u, 1000u})
        EXPECT_EQ(encoding::Base64Decode(encoding::Base64Encode(all.substr(0, n))).first, all.substr(0, n));
}

// BaseUrl lowercases the scheme, drops a trailing slash and puts https before a bare host. An
// empty endpoint builds the regional AWS host, falling back to us-east-1 when the region is empty
// too.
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
    // Anything but http or https, an empty host, user info or a path returns an error instead of a
    // URL.
    for (const char *bad : {"ftp://host", "file:///etc", "http://", "http://user@host", "http://host/path"})
        EXPECT_TRUE(AwsS3::BaseUrl(bad, "").second) << bad;
}

TEST(S3Addressing, BucketNamesMustBeDnsLabels)
{
    // The long good name is exactly 63 characters; the long bad one below is 64.
    for (const char *good : {"bkt", "my-bucket-01", "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0"})
        EXPECT_TRUE(AwsS3::ValidBucketName(good)) << good;
    // Refused: fewer than 3 characters, a hyphen at either end, capitals, dots, slashes, other
    // punctuation and spaces.
    for (const char *bad : {"", "ab", "-bkt", "bkt-", "Bkt", "b.kt", "b/kt", "b?x", "../x", "b kt",
                            "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz01"})
        EXPECT_FALSE(AwsS3::ValidBucketName(bad)) << bad;
    // With true as the second argument, '/' and '~' pass unchanged. Space, '+', '?', '#' and '%'
    // are percent-encoded with uppercase hex, and é as its two UTF-8 bytes.
    EXPECT_EQ(encoding::UriEncode("a b/c+d~é?#%", true), "a%20b/c%2Bd~%C3%A9%3F%23%25");
}

TEST(RecordFile, DecodesBucketsAndFiles)
{
    // Field names match in any letter case (FILES, local, KEY, buckets), and unknown fields such
    // as Other are ignored.
    RecordParser r;
    std::string reason;
    ASSERT_TRUE(r.decode(R"({"buckets":{"0":"alpha","7":"beta"},"FILES":[
        {"local":"/a","KEY":"k/a","Bucket":7},{"Local":"/b","Key":"k/b"},{"Local":"/c","Key":"k/c","Bucket":3}],
        "Other":[1,2]})", reason)) << reason;
    // Bucket keys are decimal strings turned into ints.
    EXPECT_EQ(r.Buckets, (std::map<int, std::string> {{0, "alpha"}, {7, "beta"}}));
    ASSERT_EQ(r.Files.size(), 3u);
    EXPECT_EQ(r.Files[0].Local, "/a");
    EXPECT_EQ(r.Files[0].Key, "k/a");
    EXPECT_EQ(r.Files[0].Bucket, 7);
    // A file without Bucket gets 0.
    EXPECT_EQ(r.Files[1].Bucket, 0);
    // Bucket 3 names no entry of Buckets and is still accepted by decode.
    EXPECT_EQ(r.Files[2].Bucket, 3);

    // Decoding again on the same parser leaves Files empty, so decode replaces what an earlier
    // decode filled instead of appending.
    ASSERT_TRUE(r.decode(R"({"Buckets":{},"Files":[]})", reason));
    EXPECT_TRUE(r.Files.empty());
}

TEST(RecordFile, RefusesWhatIsNotARecord)
{
    // Refused: a leading UTF-8 byte order mark, bucket keys that are not whole numbers, bucket
    // names that are not strings, Buckets as an array, a non-string Local, Bucket given as a
    // string or a fraction, Files as an object, a top-level array, and cut-off JSON.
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
        // Each text gets a fresh parser, so no earlier decode's state affects the verdict.
        RecordParser r;
        std::string reason;
        EXPECT_FALSE(r.decode(text, reason)) << text;
    }
}

TEST(RecordFile, ParseReportsFileAndJsonFailures)
{
    const std::string dir = testsupport::MakeTestDir("record");
    // parse reports its failures to the log, so the logger is opened on this folder and read back
    // at the end.
    logger::Open(dir, false);
    RecordParser r;
    // A file that cannot be opened and a folder both give FileIOError, while JSON of the wrong
    // shape gives ProgramError. Each failure leaves an ERROR line naming its file or reason.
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
    // Vendor names match exactly: other case, other vendor names, empty and a trailing space give
    // ProgramError and no service.
    for (const char *vendor : {"tx", "ALI", "S3", "aws", "", "Aws "}) {
        const auto [service, err] = GetService("a", "b", "http://127.0.0.1:1", "", vendor);
        EXPECT_EQ(err, ProgramError()) << vendor;
        EXPECT_EQ(service, nullptr);
    }
    // "Aws" with an empty key pair still gives a service, so the keys are not checked when the
    // service is made.
    const auto [service, err] = GetService("", "", "http://127.0.0.1:1", "", "Aws");
    EXPECT_FALSE(err);
    EXPECT_NE(service, nullptr);
}

// A store's length header: plain decimal digits within 64 bits, nothing a lenient parser would forgive.
TEST(DownloadChecks, LengthHeadersAreDecimalSizesOnly)
{
    // INT64_MAX is the largest length accepted; the second list refuses one more.
    const std::pair<const char *, int64_t> valid[] = {{"0", 0}, {"100", 100}, {"9223372036854775807", INT64_MAX}};
    for (const auto &[text, value] : valid) {
        const auto [parsed, err] = download::ParseSize(text);
        EXPECT_FALSE(err) << text;
        EXPECT_EQ(parsed, value) << text;
    }
    // Signs, spaces, exponents, hex, separators and the empty text are all refused with one error
    // form that quotes the input.
    for (const char *text : {"", "9223372036854775808", "99999999999999999999999", "-1", "+5", " 5", "5 ", "1e3", "0x10",
                             "12,34"}) {
        EXPECT_EQ(download::ParseSize(text).second,
                  Error("strconv.ParseInt: parsing \"" + std::string(text) + "\": invalid syntax"))
            << text;
    }
}

// The whole object's CRC-64 as OSS and COS state it: a decimal unsigned 64-bit number, once (or repeated
// with the same value); no field is no checksum.
TEST(DownloadChecks, StatedChecksumsAreDecimalUnsigned64BitNumbersOnly)
{
    // The field name is an argument, so the OSS name stands in here for any store's field.
    const std::string field = "x-oss-hash-crc64ecma";
    struct Case {
        std::vector<std::string> texts; // the field's values, in order; none: no such field
        // value is the checksum expected, nullopt both when the field is absent and when it is
        // refused.
        std::optional<uint64_t> value;
        const char *reason; // nullptr: readable
    };
    // 18446744073709551616 is one past UINT64_MAX, and hex text is refused even though it looks
    // like a checksum. Two equal values count as one.
    const Case cases[] = {
        {{}, std::nullopt, nullptr},
        {{"0"}, 0, nullptr},
        {{"11051210869376104954"}, 11051210869376104954ULL, nullptr},
        {{"18446744073709551615"}, UINT64_MAX, nullptr},
        {{"42", "42"}, 42, nullptr},
        {{"42", "43"}, std::nullopt, "answer declares x-oss-hash-crc64ecma twice: 42, then 43"},
        {{"18446744073709551616"}, std::nullopt, "18446744073709551616"},
        {{""}, std::nullopt, ""},
        {{"-1"}, std::nullopt, "-1"},
        {{"+5"}, std::nullopt, "+5"},
        {{" 5"}, std::nullopt, " 5"},
        {{"0x10"}, std::nullopt, "0x10"},
        {{"995DC9BBDF1939FA"}, std::nullopt, "995DC9BBDF1939FA"},
    };
    for (const Case &c : cases) {
        http::Response answer;
        for (const std::string &text : c.texts)
            answer.headers.emplace(field, text);
        const auto [value, err] = download::StatedCrc(answer, field);
        // For a single refused value the table holds only the raw text, so the full message is
        // built around it. For example, "-1" becomes: answer's x-oss-hash-crc64ecma unreadable:
        // strconv.ParseUint: parsing "-1": invalid syntax. The duplicate case's table text is
        // already the whole message.
        const std::string reason = !c.reason || c.texts.size() > 1
            ? std::string(c.reason ? c.reason : "")
            : "answer's x-oss-hash-crc64ecma unreadable: strconv.ParseUint: parsing \"" + std::string(c.reason) +
                "\": invalid syntax";
        EXPECT_EQ(err, c.reason ? Error(reason) : Error()) << ::testing::PrintToString(c.texts);
        EXPECT_EQ(value, c.value) << ::testing::PrintToString(c.texts);
    }
}

// The one check of every download answer: a status that fits the request, the very range asked of an
// object of the HEAD's size, one readable length (from the header block alone) that the bytes received
// match, and the HEAD's version by its opaque tag and its checksum.
TEST(DownloadChecks, AnswerCountsOnlyWhenItCarriesTheBytesAsked)
{
    using Fields = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char *name;
        download::Asked asked;
        long status;
        Fields fields;
        int64_t received;
        const char *reason; // nullptr: taken
        bool otherVersion;
        std::optional<uint64_t> stated {}; // the checksum a taken answer hands on
    };
    const download::Asked whole;           // a plain GET, no HEAD before it
    // Fields in order are first byte, last byte (-1 for the whole object), the HEAD's size and the
    // HEAD's tag. partOfCrc42 and partOfNoCrc add the checksum field and the value the HEAD
    // stated, nullopt where it stated none.
    const download::Asked wholeOf100 {0, -1, 100, ""};
    const download::Asked part {100, 199, 1000, "\"tag\""};
    const download::Asked partOfCrc42 {100, 199, 1000, "\"tag\"", true, {"x-cos-hash-crc64ecma", 42}};
    const download::Asked partOfNoCrc {100, 199, 1000, "\"tag\"", true, {"x-cos-hash-crc64ecma", std::nullopt}};
    // web drops lengthRequired, so a missing or huge length passes, but a duplicated or unreadable
    // one still fails.
    download::Asked web;
    web.lengthRequired = false;
    // A correct 206 answer to part: the range, total, length and tag all agree.
    const Fields partFields {{"content-range", "bytes 100-199/1000"}, {"content-length", "100"}, {"etag", "\"tag\""}};
    // partWith drops one field and, when the value is not empty, appends it anew, so a single
    // field can be altered or removed.
    auto partWith = [&](const std::string &name, const std::string &value) {
        Fields f;
        for (const auto &field : partFields)
            if (field.first != name)
                f.push_back(field);
        if (!value.empty())
            f.emplace_back(name, value);
        return f;
    };
    // plus appends a second copy of a field, for the duplicate cases.
    auto plus = [](Fields f, const std::string &name, const std::string &value) {
        f.emplace_back(name, value);
        return f;
    };
    // otherVersion is set only where the answer shows a different object: sizes differing from the
    // HEAD, or a changed tag or checksum. Cut-off bodies and malformed headers are failures
    // without it. Tags match ignoring quotes and a W/ prefix, and a HEAD tag of "" counts as none
    // known, so any tag passes. 2^62 bytes is refused from a store while 2^46 is accepted. A 200
    // answer to a range covering the whole object is taken like a 206.
    const Case cases[] = {
        {"whole", whole, 200, {{"content-length", "100"}}, 100, nullptr, false},
        {"whole_of_head", wholeOf100, 200, {{"content-length", "100"}}, 100, nullptr, false},
        {"empty", {0, -1, 0, ""}, 200, {{"content-length", "0"}}, 0, nullptr, false},
        {"cut_off", wholeOf100, 200, {{"content-length", "100"}}, 40, "40 of 100 bytes arrived (answer declared 100)", false},
        {"cut_off_without_head", whole, 200, {{"content-length", "100"}}, 40,
         "40 of 100 bytes arrived (answer declared 100)", false},
        {"declares_less_than_head", wholeOf100, 200, {{"content-length", "40"}}, 40,
         "40 of 100 bytes arrived (answer declared 40)", true},
        {"more_than_declared", whole, 200, {{"content-length", "40"}}, 100, "100 of 40 bytes arrived (answer declared 40)",
         false},
        {"no_length", wholeOf100, 200, {}, 100, "answer declares no length; 100 bytes arrived", false},
        {"no_length_without_head", whole, 200, {}, 100, "answer declares no length; 100 bytes arrived", false},
        {"overflowing_length", wholeOf100, 200, {{"content-length", "99999999999999999999999"}}, 100,
         "answer length unreadable: strconv.ParseInt: parsing \"99999999999999999999999\": invalid syntax; "
         "100 bytes arrived",
         false},
        {"two_lengths", whole, 200, {{"content-length", "100"}, {"content-length", "50"}}, 50,
         "answer declares content-length twice: 100, then 50; 50 bytes arrived", false},
        {"the_same_length_twice", whole, 200, {{"content-length", "100"}, {"content-length", "100"}}, 100, nullptr, false},
        {"partial_content_to_a_plain_get", whole, 206, {{"content-range", "bytes 0-49/100"}, {"content-length", "50"}}, 50,
         "HTTP 206 to a request for the whole object", false},
        {"beyond_any_store", whole, 200, {{"content-length", "4611686018427387904"}}, 10,
         "answer declares 4611686018427387904 bytes, more than any store holds", false},
        {"at_the_largest_object", whole, 200, {{"content-length", "70368744177664"}}, 70368744177664, nullptr, false},
        // A web server may send a body to its end without a length, and any size; a length it declares
        // must still be one and readable.
        {"web_without_length", web, 200, {}, 100, nullptr, false},
        {"web_beyond_any_store", web, 200, {{"content-length", "4611686018427387904"}}, 4611686018427387904, nullptr,
         false},
        {"web_two_lengths", web, 200, {{"content-length", "100"}, {"content-length", "50"}}, 50,
         "answer declares content-length twice: 100, then 50; 50 bytes arrived", false},
        {"web_unreadable_length", web, 200, {{"content-length", "1e3"}}, 1000,
         "answer length unreadable: strconv.ParseInt: parsing \"1e3\": invalid syntax; 1000 bytes arrived", false},

        {"part", part, 206, partFields, 100, nullptr, false},
        {"part_unit_in_capitals", part, 206, partWith("content-range", "BYTES 100-199/1000"), 100, nullptr, false},
        {"part_of_another_slice", part, 206, partWith("content-range", "bytes 0-99/1000"), 100,
         "answer is bytes 0-99, not the range asked", false},
        {"part_of_a_smaller_object", part, 206, partWith("content-range", "bytes 100-199/200"), 100,
         "answer is part of an object of 200 bytes, not 1000", true},
        {"part_of_a_larger_object", {100, 199, 900, "\"tag\""}, 206, partFields, 100,
         "answer is part of an object of 1000 bytes, not 900", true},
        {"part_without_content_range", part, 206, partWith("content-range", ""), 100,
         "answer has no readable Content-Range: \"\"", false},
        {"part_of_unknown_total", part, 206, partWith("content-range", "bytes 100-199/*"), 100,
         "answer has no readable Content-Range: \"bytes 100-199/*\"", false},
        {"part_with_two_ranges", part, 206, plus(partFields, "content-range", "bytes 0-99/1000"), 100, "answer declares content-range twice: bytes 100-199/1000, then bytes 0-99/1000", false},
        {"whole_object_to_a_part", part, 200, partWith("content-range", ""), 100, "HTTP 200 to a range request", false},
        {"whole_object_to_a_range_of_all", {0, 999, 1000, "\"tag\""}, 200, {{"content-length", "1000"}, {"etag", "\"tag\""}},
         1000, nullptr, false},
        {"other_whole_object_to_a_range_of_all", {0, 999, 1000, ""}, 200, {{"content-length", "900"}}, 900,
         "900 of 1000 bytes arrived (answer declared 900)", true},
        {"part_cut_off", part, 206, partFields, 40, "40 of 100 bytes arrived (answer declared 100)", false},
        {"part_shorter_than_asked", part, 206, partWith("content-length", "50"), 50,
         "50 of 100 bytes arrived (answer declared 50)", false},
        {"tag_without_quotes", part, 206, partWith("etag", "tag"), 100, nullptr, false},
        {"weak_tag", part, 206, partWith("etag", "W/\"tag\""), 100, nullptr, false},
        {"other_tag", part, 206, partWith("etag", "\"other\""), 100,
         "the object changed during the download (ETag \"tag\", then \"other\")", true},
        {"no_tag", part, 206, partWith("etag", ""), 100, "the object changed during the download (ETag \"tag\", then none)",
         true},
        {"any_tag_when_none_known", {100, 199, 1000, ""}, 206, partWith("etag", "\"other\""), 100, nullptr, false},
        {"empty_tag_is_none", {100, 199, 1000, "\"\""}, 206, partWith("etag", ""), 100, nullptr, false},

        {"same_checksum", partOfCrc42, 206, partWith("x-cos-hash-crc64ecma", "42"), 100, nullptr, false, 42},
        {"no_checksum_on_a_part", partOfCrc42, 206, partFields, 100, nullptr, false},
        {"other_checksum", partOfCrc42, 206, partWith("x-cos-hash-crc64ecma", "43"), 100,
         "the object changed during the download (CRC-64 42, then 43)", true},
        {"unreadable_checksum", partOfCrc42, 206, partWith("x-cos-hash-crc64ecma", "42abc"), 100,
         "answer's x-cos-hash-crc64ecma unreadable: strconv.ParseUint: parsing \"42abc\": invalid syntax", false},
        {"two_checksums", partOfCrc42, 206,
         plus(partWith("x-cos-hash-crc64ecma", "42"), "x-cos-hash-crc64ecma", "43"), 100, "answer declares x-cos-hash-crc64ecma twice: 42, then 43", false},
        {"other_store_field_is_no_checksum", partOfCrc42, 206, partWith("x-oss-hash-crc64ecma", "43"), 100, nullptr, false},
        // What a part states counts where the HEAD stated nothing: read, and handed on.
        {"checksum_when_none_known", partOfNoCrc, 206, partWith("x-cos-hash-crc64ecma", "43"), 100, nullptr, false, 43},
        {"unreadable_checksum_when_none_known", partOfNoCrc, 206, partWith("x-cos-hash-crc64ecma", "not a number"), 100,
         "answer's x-cos-hash-crc64ecma unreadable: strconv.ParseUint: parsing \"not a number\": invalid syntax", false},

        // A whole object's answer that names its bytes must name all it carries, never a part.
        {"whole_named_a_part", whole, 200, {{"content-range", "bytes 0-49/100"}, {"content-length", "50"}}, 50,
         "answer is bytes 0-49 of an object of 100 bytes, not the whole object", false},
        {"whole_named_a_later_part", whole, 200, {{"content-range", "bytes 50-99/100"}, {"content-length", "50"}}, 50,
         "answer is bytes 50-99 of an object of 100 bytes, not the whole object", false},
        {"whole_named_a_larger_whole", whole, 200, {{"content-range", "bytes 0-99/100"}, {"content-length", "50"}}, 50,
         "answer names an object of 100 bytes and declares 50", false},
        {"whole_named_itself", whole, 200, {{"content-range", "bytes 0-99/100"}, {"content-length", "100"}}, 100, nullptr,
         false},
        {"whole_named_unreadably", whole, 200, {{"content-range", "bytes 0-99/*"}, {"content-length", "100"}}, 100,
         "answer has no readable Content-Range: \"bytes 0-99/*\"", false},
        {"web_whole_named_a_part", web, 200, {{"content-range", "bytes 0-49/100"}}, 50,
         "answer is bytes 0-49 of an object of 100 bytes, not the whole object", false},
        {"web_whole_named_more_than_came", web, 200, {{"content-range", "bytes 0-99/100"}}, 60,
         "answer names an object of 100 bytes and carries 60", false},
        {"web_whole_named_itself", web, 200, {{"content-range", "bytes 0-99/100"}}, 100, nullptr, false},
        {"range_of_all_answered_with_a_part", {0, 999, 1000, "\"tag\""}, 200,
         {{"content-range", "bytes 0-499/1000"}, {"content-length", "500"}, {"etag", "\"tag\""}}, 500,
         "answer is bytes 0-499 of an object of 1000 bytes, not the whole object", false},
        {"range_of_all_answered_with_another_object", {0, 999, 1000, "\"tag\""}, 200,
         {{"content-range", "bytes 0-1199/1200"}, {"content-length", "1000"}, {"etag", "\"tag\""}}, 1000,
         "answer names an object of 1200 bytes and declares 1000", true},
    };
    // Each case builds an answer from its status and fields and checks it against what was asked
    // and the byte count received.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        http::Response answer;
        answer.status = c.status;
        for (const auto &[name, value] : c.fields)
            answer.headers.emplace(name, value);
        const download::Verdict verdict = download::CheckAnswer(answer, c.asked, c.received);
        // Error texts are compared in full, so a changed wording fails the case.
        EXPECT_EQ(verdict.error, c.reason ? Error(c.reason) : Error());
        EXPECT_EQ(verdict.otherVersion, c.otherVersion);
        // verdict.crc is what the answer itself stated. That is 42 in same_checksum and 43 where
        // the HEAD stated none; it is nullopt when a part states no checksum, even though the HEAD
        // stated 42.
        if (!c.reason) {
            EXPECT_EQ(verdict.crc, c.stated);
        }
    }
}

// Only a size no file there could hold is refused: free space is not judged, and a file system that
// reports no total (some network and user-space mounts, a tmpfs without a size) refuses nothing.
TEST(DownloadChecks, OnlySizesNoFileCouldHoldAreRefused)
{
    // TiB is 128-bit because TiB * TiB is 2^80, beyond any 64-bit total.
    const unsigned __int128 TiB = static_cast<unsigned __int128>(1) << 40;
    struct Case {
        int64_t size;
        unsigned __int128 total;
        bool fits;
    };
    // A total of 0 means none reported, and refuses only negative sizes. A size equal to the total
    // fits, and one byte more is refused. INT64_MAX fits a 2^80 total but not 1 TiB.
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
        // The refusal names the path and the size, for example: write /x/f.cvntmp: 65537 bytes do
        // not fit on the disk.
        EXPECT_EQ(err, c.fits ? Error()
                              : Error("write /x/f.cvntmp: " + std::to_string(c.size) + " bytes do not fit on the disk"))
            << c.size << " on " << static_cast<double>(c.total);
    }
}

} // namespace
