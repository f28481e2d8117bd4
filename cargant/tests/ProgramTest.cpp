// The program as its caller sees it: command lines in, protocol lines and a log file out, exit code 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <future>

#include "TestSupport.h"
#include "cmd/CmdParse.h"

namespace {

using testsupport::ProgramCopy;
using testsupport::RunResult;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;

using testsupport::kFileErrorLine;
using testsupport::kProgramErrorLine;

// The name also names the folder of the case's program copy. args are passed as given, and logged
// is a regex the log file must contain.
struct CommandLineCase {
    const char *name;
    std::vector<std::string> args;
    std::string resultLine; // empty: no line at all
    const char *logged;
};

std::vector<CommandLineCase> commandLineCases()
{
    // The key is passed both to the encoder and as the second argument. In key_digit_9 the record
    // is encoded with "1" but run with "9", and the log reports a json error.
    const auto rec = [](const std::string &json, const std::string &key) { return EncodeCommandRecord(json, key); };
    // The logged argument count includes the program's own name, so no arguments log 1 and three
    // log 4. Lower-case key names still reach the upload, while the Mode value "Upload" writes no
    // line at all, so the value is matched by case and the key names are not.
    return {
        {"no_argument", {}, kProgramErrorLine, "ERROR   .* Command line argument number: 1\n"},
        {"three_arguments", {"a", "b", "c"}, kProgramErrorLine, "Command line argument number: 4\n"},
        {"bad_base64", {"%%%", "1"}, kProgramErrorLine, "Command line argument base64 decode error: illegal"},
        {"empty_key", {rec(R"({"Mode":"upload"})", "1"), ""}, kProgramErrorLine, "Command line argument key error:"},
        {"key_digit_9", {rec(R"({"Mode":"upload"})", "1"), "9"}, kProgramErrorLine, "Command line argument json error:"},
        {"number_value", {rec(R"({"Mode":"upload","Platform":"Aws","Region":1})", "2"), "2"}, kProgramErrorLine,
         "Command line argument json error:"},
        {"mode_other_case", {rec(R"({"Mode":"Upload","Platform":"Aws"})", "2"), "2"}, "", "Region: \n"},
        {"mode_absent", {rec(R"({"Platform":"Aws"})", "2"), "2"}, "", "Region: \n"},
        {"self_test", {"test"}, "", "Self-test settings missing in:"},
        {"self_test_with_more", {"test", "x", "y"}, "", "Self-test settings missing in:"},
        {"unknown_vendor", {rec(R"({"Mode":"upload","Platform":"S3","LocalFile":"/x"})", "45"), "45"},
         kProgramErrorLine, "ERROR   .* Vendor unknown: S3\n"},
        {"lower_case_keys",
         {rec(R"({"mode":"upload","platform":"Aws","localfile":"/nonexistent/file","bucket":"bkt"})", "6"), "6"},
         kFileErrorLine, "Do cvn upload\nERROR   .* Get file size error: .* File name: /nonexistent/file\n"},
        {"missing_record_file",
         {rec(R"({"Mode":"upload","Platform":"Aws","RecordFile":"/nonexistent/r.json","LocalFile":"/x"})", "6"), "6"},
         kFileErrorLine, "Do tlm upload\nERROR   .* File open error: .* File name: /nonexistent/r.json\n"},
        {"download_folder_missing",
         {rec(R"({"Mode":"download","Url":"http://127.0.0.1:1/x","SavePath":"/nonexistent/dir/f"})", "3"), "3"},
         kFileErrorLine, "Download: http://127.0.0.1:1/x /nonexistent/dir/f\nERROR   .* Dir not exists: /nonexistent/dir\n"},
        // The record file is read before the back-end is chosen.
        {"oss_download_record_first",
         {rec(R"({"Mode":"ossDownload","Platform":"S3","RecordFile":"/nonexistent/r.json"})", "4"), "4"},
         kFileErrorLine, "Build time: .*\n.*ERROR   .* File open error: .* File name: /nonexistent/r.json\n"},
    };
}

// Every case runs the real program; the runs go side by side since each takes its three seconds.
TEST(CommandLine, GivesTheDocumentedOutcomes)
{
    const auto cases = commandLineCases();
    const std::string root = testsupport::MakeTestDir("cmdline");
    // Copies first: an executable being written while another thread forks cannot be started.
    std::vector<ProgramCopy> programs;
    for (const auto &c : cases)
        programs.emplace_back(root + "/" + c.name, testsupport::SettingsFor("AK", "SK", 10));
    std::vector<std::future<RunResult>> runs;
    for (size_t i = 0; i < cases.size(); ++i)
        runs.push_back(std::async(std::launch::async, [&programs, &cases, i] { return programs[i].Run(cases[i].args); }));
    for (size_t i = 0; i < cases.size(); ++i) {
        const CommandLineCase &c = cases[i];
        const RunResult r = runs[i].get();
        EXPECT_EQ(r.exitCode, 0) << c.name;
        if (c.resultLine.empty()) {
            EXPECT_EQ(r.out, "") << c.name;
        } else {
            // A failed run writes its result line three times, each ending in a newline.
            EXPECT_EQ(r.out, c.resultLine + "\n" + c.resultLine + "\n" + c.resultLine + "\n") << c.name;
        }
        EXPECT_THAT(r.log, ContainsRegex(c.logged)) << c.name << "\n" << r.log;
        // Every run, whatever its arguments, logs an INFO build-time line with both timestamps in
        // this fixed layout.
        EXPECT_THAT(r.log, ContainsRegex("^INFO    [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Build time: "
                                         "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"))
            << c.name;
    }
}

// Lists dir/log, skipping names that start with a dot, "." and ".." among them. A folder that is
// missing or cannot be opened gives an empty list.
std::vector<std::string> logFiles(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = ::opendir((dir + "/log").c_str())) {
        while (dirent *e = ::readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

TEST(LogFile, OnePerRunInACreatedLogFolder)
{
    const std::string root = testsupport::MakeTestDir("logfile");
    ProgramCopy program(root + "/prog", "");
    // No log folder exists before the first run; the program creates it.
    ASSERT_TRUE(logFiles(program.dir()).empty());
    program.Run({"test"});
    program.Run({"test"});
    const auto names = logFiles(program.dir());
    // Each run adds a file of its own rather than appending to the previous one.
    ASSERT_EQ(names.size(), 2u);
    for (const auto &n : names)
        EXPECT_THAT(n, ContainsRegex("^TLMTR_\\([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2}\\)_\\([0-9]{19}\\)\\.log$"));
}

TEST(LogFile, ProgramFolderEndingInBinEchoesTheLogFirst)
{
    const std::string root = testsupport::MakeTestDir("devmode");
    // The folder's name ends in "bin" without being "bin".
    ProgramCopy program(root + "/cabin", "");
    const RunResult r = program.Run({});
    const auto lines = r.lines;
    // Two log lines come first, followed by the three protocol lines.
    ASSERT_GE(lines.size(), 5u);
    // Log lines come on standard output ahead of the protocol lines, and the file holds the same.
    EXPECT_THAT(lines[0], ContainsRegex("^INFO    .* Build time: "));
    EXPECT_THAT(lines[1], ContainsRegex("^ERROR   .* Command line argument number: 1$"));
    EXPECT_EQ(r.protocolLines(), (std::vector<std::string>(3, kProgramErrorLine)));
    // The log file holds exactly the two echoed lines, and none of the protocol lines.
    EXPECT_EQ(r.log, lines[0] + "\n" + lines[1] + "\n");
}

TEST(LogFile, UnwritableLogFolderIsReportedAndTheRunGoesOn)
{
    const std::string root = testsupport::MakeTestDir("nolog");
    ProgramCopy program(root + "/prog", "");
    // A regular file named log stands where the log folder would be created.
    testsupport::WriteFile(program.dir() + "/log", "a file where the folder should be");
    const RunResult r = program.Run({});
    // The open error goes to standard output, and the run still writes its three result lines and
    // exits 0.
    EXPECT_THAT(r.out, ContainsRegex("^Log file open error: .*\n"));
    EXPECT_THAT(r.out, HasSubstr("Log error: "));
    EXPECT_EQ(r.protocolLines(), (std::vector<std::string>(3, kProgramErrorLine)));
    EXPECT_EQ(r.exitCode, 0);
}

} // namespace
