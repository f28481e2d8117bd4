/*
 * Tests the command-line record parsing. It checks cyclicRightShift's rotation for each key digit,
 * and executeConfig::parse given a program name, a base64 cipher and a digit key. Records are
 * built with EncodeCommandRecord and parsed in a fixture whose log is opened once per suite. Each
 * case then checks either the filled fields or, on failure, the ProgramError result together with
 * the last log line.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "cmd/CmdParse.h"
#include "logger/Logger.h"
#include "output/Output.h"
#include "utils/Encoding.h"

namespace {

TEST(CyclicRightShift, KeyDigitsRotateOrClear)
{
    struct Case {
        uint8_t data;
        char keyChar;
        uint8_t expected;
    };
    // Digits 0 and 8 leave the byte unchanged and 1 to 7 rotate it right, so 0xB4 rotated by 1
    // gives 0x5A and 0x81 rotated by 7 gives 0x03. The digit 9 and any non-digit clear the byte.
    const Case cases[] = {
        {0xB4, '0', 0xB4}, {0xB4, '1', 0x5A}, {0x01, '1', 0x80}, {0xB4, '3', 0x96}, {0x81, '7', 0x03},
        {0xB4, '8', 0xB4}, {0xB4, '9', 0x00}, {0xFF, 'a', 0x00}, {0xFF, '/', 0x00}, {0xFF, ' ', 0x00},
    };
    for (const Case &c : cases) {
        // The subtraction wraps in uint8_t, so '/' becomes 255 and ' ' becomes 240 rather than a
        // negative count.
        const auto places = static_cast<uint8_t>(static_cast<uint8_t>(c.keyChar) - static_cast<uint8_t>('0'));
        EXPECT_EQ(cyclicRightShift(c.data, places), c.expected) << "key character " << c.keyChar;
    }
}

TEST(CyclicRightShift, UndoesTheCallersRotationForEveryByteAndDigit)
{
    // Digit 9 is left out because it clears the byte, so there is nothing left to undo.
    for (int digit = 0; digit <= 8; ++digit) {
        for (int b = 0; b < 256; ++b) {
            const std::string encoded = EncodeCommandRecord(std::string(1, static_cast<char>(b)), std::to_string(digit));
            // With a one-byte record and a one-digit key, the first decoded byte is b in its
            // rotated form.
            const std::string rotated = encoding::Base64Decode(encoded).first;
            ASSERT_EQ(cyclicRightShift(static_cast<uint8_t>(rotated[0]), static_cast<uint8_t>(digit)), b);
        }
    }
}

// Every parse writes into this process's log, so each case can look at the line it caused.
class CommandRecordParse : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = testsupport::MakeTestDir("cmdparse");
        // Every case appends to this one log file, which is why only its last line belongs to the
        // current parse.
        logger::Open(s_dir, false);
    }
    static std::string lastLogLine()
    {
        const auto lines = testsupport::SplitLines(testsupport::ReadFile(logger::FilePath()));
        return lines.empty() ? std::string() : lines.back();
    }
    static Error parse(const std::vector<std::string> &args, executeConfig &c) { return c.parse(args); }
    static std::string s_dir;
};
std::string CommandRecordParse::s_dir;

struct BadLine {
    const char *name;
    std::vector<std::string> args;
    const char *logged;
};

TEST_F(CommandRecordParse, BadCommandLinesAreProgramErrors)
{
    const std::string good = EncodeCommandRecord(R"({"Mode":"upload"})", "12");
    // The cases fail at successive stages: the argument count, base64 decoding, an empty key, and
    // then JSON. An empty cipher decodes to no bytes and so fails as JSON, not as base64.
    const BadLine cases[] = {
        {"no argument", {"Cargant"}, "ERROR   .* Command line argument number: 1$"},
        {"one argument", {"Cargant", good}, "Command line argument number: 2$"},
        {"three arguments", {"Cargant", good, "12", "x"}, "Command line argument number: 4$"},
        {"not base64", {"Cargant", "abc", "12"}, "Command line argument base64 decode error: illegal base64"},
        {"missing padding", {"Cargant", "eyJ9fQ", "0"}, "base64 decode error:"},
        {"padding inside", {"Cargant", "ab==abcd", "0"}, "base64 decode error:"},
        {"non-alphabet", {"Cargant", "ab-_", "0"}, "base64 decode error:"},
        {"empty key", {"Cargant", good, ""}, "Command line argument key error: empty key"},
        {"key digit 9 clears bytes", {"Cargant", EncodeCommandRecord(R"({"Mode":"upload"})", "0"), "9"},
         "Command line argument json error:"},
        {"number value", {"Cargant", EncodeCommandRecord(R"({"Mode":"upload","Bucket":5})", "0"), "0"},
         "Command line argument json error: .*Bucket"},
        {"array record", {"Cargant", EncodeCommandRecord(R"(["upload"])", "4"), "4"},
         "Command line argument json error:"},
        {"text after the object", {"Cargant", EncodeCommandRecord(R"({"Mode":"upload"} x)", "4"), "4"},
         "Command line argument json error:"},
        {"empty cipher", {"Cargant", "", "1"}, "Command line argument json error:"},
    };
    for (const BadLine &c : cases) {
        executeConfig record;
        // Every bad line yields the same ProgramError, so only the logged text tells the stages
        // apart.
        EXPECT_EQ(parse(c.args, record), ProgramError()) << c.name;
        EXPECT_THAT(lastLogLine(), ::testing::ContainsRegex(c.logged)) << c.name;
    }
}

TEST_F(CommandRecordParse, FillsTheTwelveFieldsWithoutRegardToCase)
{
    // Unknown and "Region " match no field, since Find compares whole names, so their numbers
    // cause no type error.
    const std::string json = R"({"mode":"upload","PLATFORM":"Aws","ak":"id","sK":"secret","Bucket":"b",
        "endpoint":"http://h:1","region":"r","localfile":"/l","ObjectName":"k","recordFILE":"/rf",
        "url":"http://u","savepath":"/s","Unknown":7,"Region ":5})";
    executeConfig c;
    ASSERT_FALSE(parse({"Cargant", EncodeCommandRecord(json, "3172580"), "3172580"}, c));
    const std::vector<std::string> fields {c.Mode,       c.Platform,  c.Ak,         c.Sk,
                                           c.Bucket,     c.Endpoint,  c.Region,     c.LocalFile,
                                           c.ObjectName, c.RecordFile, c.Url,       c.SavePath};
    EXPECT_EQ(fields, (std::vector<std::string> {"upload", "Aws", "id", "secret", "b", "http://h:1", "r", "/l", "k",
                                                 "/rf", "http://u", "/s"}));
    // The three informative lines, and never a key.
    const std::string log = testsupport::ReadFile(logger::FilePath());
    EXPECT_THAT(log, ::testing::HasSubstr("RecordFile: /rf\n"));
    EXPECT_THAT(log, ::testing::HasSubstr("Endpoint: http://h:1\n"));
    EXPECT_THAT(log, ::testing::HasSubstr("Region: r\n"));
    // The secret key must never reach the log.
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST_F(CommandRecordParse, ExactKeyWinsNullLeavesEmptyAndLineBreaksAreSkipped)
{
    // Find's exact match takes "Mode" over "MODE" and "mode".
    const std::string json = R"({"MODE":"other","Mode":"upload","mode":"third","Url":null})";
    std::string cipher = EncodeCommandRecord(json, "5");
    // Line breaks inside and after the base64 text must not stop it from decoding.
    cipher.insert(8, "\r\n");
    cipher += "\n";
    executeConfig c;
    ASSERT_FALSE(parse({"Cargant", cipher, "5"}, c));
    EXPECT_EQ(c.Mode, "upload");
    EXPECT_EQ(c.Url, "");
}

TEST_F(CommandRecordParse, ShortKeyRepeatsFromItsFirstDigit)
{
    const std::string json = R"({"Mode":"ossDownload","RecordFile":"/tmp/record file.json"})";
    // Keys both shorter and longer than the record must all decode the same record.
    for (const std::string key : {"7", "12", "80", "0123456781234567812345678"}) {
        executeConfig c;
        ASSERT_FALSE(parse({"Cargant", EncodeCommandRecord(json, key), key}, c)) << key;
        EXPECT_EQ(c.Mode, "ossDownload") << key;
        EXPECT_EQ(c.RecordFile, "/tmp/record file.json") << key;
    }
}

TEST_F(CommandRecordParse, NullRecordIsAcceptedAndLeavesEverythingEmpty)
{
    executeConfig c;
    // The literal null is accepted and fills no field.
    EXPECT_FALSE(parse({"Cargant", EncodeCommandRecord("null", "1"), "1"}, c));
    EXPECT_EQ(c.Mode, "");
}

} // namespace
