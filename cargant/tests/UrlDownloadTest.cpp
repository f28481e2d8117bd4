// The download of one web address from a local web server: through SavePath + ".cvntmp" into place,
// and the log lines and result lines for refusals, stalls, oversize headers and other schemes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <iostream>
#include <unistd.h>

#include "DownloadSupport.h"
#include "TestSupport.h"
#include "logic/Downloader.h"
#include "utils/Encoding.h"

namespace {

using nlohmann::json;
using testsupport::kFileErrorLine;
using testsupport::kNetworkErrorLine;
using testsupport::kSuccessLine;
using testsupport::NodePeer;
using testsupport::ProgramCopy;
using testsupport::Results;
using testsupport::RunResult;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;

// The web server's body: byte i is (i * 31 + seed) mod 256.
std::string pattern(size_t size, int seed)
{
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) & 255);
    return out;
}

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

struct UrlCase {
    const char *name;
    std::string url;       // below the server's address, or a whole address
    std::string savedAs;   // file name under the case's folder
    std::string result;
    std::string expected;  // the file's bytes afterwards; "-" for no file
    std::string tempLeft;  // the temporary file's bytes afterwards; "-" for none
    std::string logged;
};

class UrlDownload : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_root = testsupport::MakeTestDir("urldownload");
        s_web = std::make_unique<NodePeer>("web/server.js", std::vector<std::string> {});
        const std::string tls = s_root + "/tls";
        ::mkdir(tls.c_str(), 0755);
        testsupport::MakeCertificates(tls, "*.web.localhost");
        s_webTls = std::make_unique<NodePeer>(
            "web/server.js", std::vector<std::string> {"--cert", tls + "/server.pem", "--key", tls + "/server.key"});
    }
    static void TearDownTestSuite()
    {
        s_web.reset();
        s_webTls.reset();
    }
    static std::string base() { return "http://127.0.0.1:" + std::to_string(s_web->port()); }
    static std::string tlsBase() { return "https://files.web.localhost:" + std::to_string(s_webTls->port()); }
    // The settings of a program that trusts the HTTPS server.
    static std::string tlsSettings() { return json({{"CaBundle", s_root + "/tls/ca.pem"}}).dump(); }

    // Runs every case at once, each with its own program copy and folder; a case's address below the
    // server's is below from (the plain server's by default).
    static std::vector<RunResult> runAll(const std::vector<UrlCase> &cases, const std::string &tag,
                                         const std::string &from = base(), const std::string &settings = "")
    {
        std::vector<std::unique_ptr<ProgramCopy>> programs;
        std::vector<std::pair<const ProgramCopy *, json>> runs;
        for (const UrlCase &c : cases) {
            programs.push_back(std::make_unique<ProgramCopy>(s_root + "/" + tag + "-" + c.name, settings));
            const std::string url = c.url.rfind("/", 0) == 0 ? from + c.url : c.url;
            runs.push_back({programs.back().get(), {{"Mode", "download"}, {"Url", url}, {"SavePath", savePath(c, tag)}}});
        }
        return testsupport::RunConcurrently(runs);
    }
    static std::string savePath(const UrlCase &c, const std::string &tag)
    {
        return s_root + "/" + tag + "-" + c.name + "/" + c.savedAs;
    }
    // The run's result lines, log, file and temporary file are the case's.
    static void expectOutcome(const UrlCase &c, const RunResult &r, const std::string &tag)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.resultLines(), Results(c.result)) << r.log;
        EXPECT_THAT(r.log, ContainsRegex(c.logged));
        const std::string path = savePath(c, tag);
        if (c.expected == "-")
            EXPECT_FALSE(exists(path));
        else
            EXPECT_TRUE(testsupport::ReadFile(path) == c.expected);
        if (c.tempLeft == "-")
            EXPECT_FALSE(exists(path + ".cvntmp"));
        else
            EXPECT_TRUE(testsupport::ReadFile(path + ".cvntmp") == c.tempLeft);
    }

    // Runs the cases that cases(from) gives for a server's address, over HTTP and over HTTPS, each over
    // an earlier file; one that fails leaves that file as it was, inode and modification time included.
    template <typename Cases>
    static void expectOverEitherScheme(const Cases &cases, const std::string &tag)
    {
        const std::pair<std::string, std::string> schemes[] = {{"http", base()}, {"https", tlsBase()}};
        for (const auto &[scheme, from] : schemes) {
            SCOPED_TRACE(scheme);
            const std::vector<UrlCase> table = cases(from);
            const std::string schemeTag = tag + "-" + scheme;
            std::vector<std::string> earlier;
            for (const UrlCase &c : table) {
                ::mkdir((s_root + "/" + schemeTag + "-" + c.name).c_str(), 0755);
                testsupport::WriteFile(savePath(c, schemeTag), "earlier");
                earlier.push_back(testsupport::FileState(savePath(c, schemeTag)));
            }
            const std::vector<RunResult> results = runAll(table, schemeTag, from, scheme == "https" ? tlsSettings() : "");
            for (size_t i = 0; i < table.size(); ++i) {
                expectOutcome(table[i], results[i], schemeTag);
                if (table[i].result != kSuccessLine) {
                    EXPECT_EQ(testsupport::FileState(savePath(table[i], schemeTag)), earlier[i]) << table[i].name;
                }
            }
        }
    }

    static std::string s_root;
    static std::unique_ptr<NodePeer> s_web;
    static std::unique_ptr<NodePeer> s_webTls;
};
std::string UrlDownload::s_root;
std::unique_ptr<NodePeer> UrlDownload::s_web;
std::unique_ptr<NodePeer> UrlDownload::s_webTls;

TEST_F(UrlDownload, WritesThroughATemporaryFileAndRefusesWhatItShould)
{
    const std::string none = "-";
    const std::vector<UrlCase> cases {
        {"whole", "/file?size=100000&seed=1", "got.bin", kSuccessLine, pattern(100000, 1), none, "Download success: "},
        {"replaces_existing", "/file?size=10&seed=3", "old.bin", kSuccessLine, pattern(10, 3), none, "Download success: "},
        {"no_length", "/file?size=5000&seed=4&noLength=1", "chunked.bin", kSuccessLine, pattern(5000, 4), none,
         "Download success: "},
        {"redirect", "/redirect?to=" + base() + "/file%3Fsize%3D3000%26seed%3D2", "moved.bin", kSuccessLine,
         pattern(3000, 2), none, "Download success: "},
        {"not_found", "/file?status=404", "missing.bin", kNetworkErrorLine, none, "",
         "ERROR   .* Http status: 404 url: /file\n"},
        {"server_error_keeps_file", "/file?status=500", "old.bin", kNetworkErrorLine, "earlier", "",
         "Http status: 500 url: /file\n"},
        {"file_scheme", "file:///etc/hostname", "local.bin", kNetworkErrorLine, none, "",
         "ERROR   .* Http get request error: .*[Pp]rotocol"},
        {"redirect_to_file", "/redirect?to=file:///etc/hostname", "local.bin", kNetworkErrorLine, none, "",
         "ERROR   .* Http get request error: .*[Pp]rotocol"},
        {"folder_missing", "/file?size=10", "absent/x.bin", kFileErrorLine, none, none, "ERROR   .* Dir not exists: "},
        // A length that cannot be read counts as none for the transfer, which cannot tell then whether
        // the body is whole: a failure. No length at all is an ordinary body read to its end.
        {"overflowing_length", "/file?size=100&length=99999999999999999999999", "overflow.bin", kNetworkErrorLine,
         none, pattern(100, 0),
         "ERROR   .* readerBuffer error:  answer length unreadable: strconv.ParseInt: parsing "
         "\"99999999999999999999999\": invalid syntax; 100 bytes arrived\n"},
        // Two lengths that differ make a broken answer, whichever of them the transfer followed.
        {"two_lengths", "/file?size=100&seed=10&length=100&length=50", "two.bin", kNetworkErrorLine, none,
         pattern(50, 10), "ERROR   .* readerBuffer error:  answer declares content-length twice: 100, then 50; 50 bytes "
         "arrived\n"},
        {"the_same_length_twice", "/file?size=100&seed=11&length=100&length=100", "same.bin", kSuccessLine,
         pattern(100, 11), none, "Download success: "},
        // A length in a chunked body's trailer says nothing of the body, which is read to its end.
        {"length_in_trailer", "/file?size=60&seed=12&chunked=1&trailerlength=999", "trailer.bin", kSuccessLine,
         pattern(60, 12), none, "Download success: "},
        // A line that looks like a status line begins no new answer in the middle of the header block
        // (both lengths are the answer's), nor in a trailer (which still says nothing of the body).
        {"status_line_between_two_lengths", "/file?size=100000&seed=13&length=100000&line=HTTP/x:%201&length=50000",
         "mid.bin", kNetworkErrorLine, none, pattern(50000, 13),
         "ERROR   .* readerBuffer error:  answer declares content-length twice: 100000, then 50000; 50000 bytes "
         "arrived\n"},
        {"status_line_in_trailer", "/file?size=60&seed=14&chunked=1&trailer=HTTP/x:%201&trailer=Content-Length:%20999",
         "trailer2.bin", kSuccessLine, pattern(60, 14), none, "Download success: "},
        // A 200 may name its bytes, but only as the whole of what it carries.
        {"half_named_a_part", "/file?size=100000&seed=15&contentrange=bytes%200-49999/100000&length=50000&send=50000",
         "part.bin", kNetworkErrorLine, none, pattern(50000, 15),
         "ERROR   .* readerBuffer error:  answer is bytes 0-49999 of an object of 100000 bytes, not the whole object\n"},
        {"half_named_the_whole", "/file?size=100000&seed=16&chunked=1&contentrange=bytes%200-99999/100000&send=50000",
         "named.bin", kNetworkErrorLine, none, pattern(50000, 16),
         "ERROR   .* readerBuffer error:  answer names an object of 100000 bytes and carries 50000\n"},
        {"whole_named_the_whole", "/file?size=3000&seed=17&contentrange=bytes%200-2999/3000", "whole.bin", kSuccessLine,
         pattern(3000, 17), none, "Download success: "},
        // A long header line is taken; one beyond what the client holds fails the request and says why.
        {"long_header", "/file?size=10&seed=5&headerBytes=60000", "long.bin", kSuccessLine, pattern(10, 5), none,
         "Download success: "},
        {"header_too_large", "/file?size=10&headerBytes=2097152", "big.bin", kNetworkErrorLine, none, "",
         "ERROR   .* Http get request error: GET http://127.0.0.1:[0-9]+/file\\?size=10&headerBytes=2097152: "
         "answer header too large\n"},
    };
    for (const UrlCase &c : cases) {
        ::mkdir((s_root + "/case-" + c.name).c_str(), 0755);
        if (c.savedAs == "old.bin")
            testsupport::WriteFile(savePath(c, "case"), "earlier");
    }
    // Copies first, then the runs: the program files must be complete before any run forks.
    const std::vector<RunResult> results = runAll(cases, "case");
    for (size_t i = 0; i < cases.size(); ++i)
        expectOutcome(cases[i], results[i], "case");
}

// Status lines as libcurl reads them, which is not always as they look: an interim answer spelt with
// two blanks, or a blank after the slash, is one all the same, and so is a redirect spelt so; what
// follows is the answer, and one that contradicts itself fails. A lower-case status line libcurl takes
// for a 200 whose body holds the real answer's header block: it fails too. Over HTTP and HTTPS alike,
// each failure keeps the earlier file, and a proper interim answer or redirect still brings the file.
TEST_F(UrlDownload, StatusLinesCountAsTheTransferReadsThem)
{
    const std::string none = "-";
    const std::string halfNamed = "contentrange=bytes%200-49999/100000&length=50000&send=50000";
    auto cases = [&](const std::string &from) {
        const std::string target = from + "/file?size=100000&seed=24&" + halfNamed;
        return std::vector<UrlCase> {
            {"interim_two_blanks_two_lengths",
             "/file?size=100000&seed=20&before=HTTP/1.1%20%20100%20Continue&length=100000&length=50000&send=50000", "old.bin",
             kNetworkErrorLine, "earlier", pattern(50000, 20),
             "ERROR   .* readerBuffer error:  answer declares content-length twice: 100000, then 50000; 50000 bytes "
             "arrived\n"},
            {"interim_blank_after_slash_half_named",
             "/file?size=100000&seed=21&before=HTTP/%201.1%20100%20Continue&before=Content-Length:%2050000&" + halfNamed,
             "old.bin", kNetworkErrorLine, "earlier", pattern(50000, 21),
             "ERROR   .* readerBuffer error:  answer is bytes 0-49999 of an object of 100000 bytes, not the whole object\n"},
            {"odd_redirect_with_its_own_length", "/redirect?statusline=HTTP/1.1%20%20302%20Found&size=50000&to=" +
                 encoding::UriEncode(target, false),
             "old.bin", kNetworkErrorLine, "earlier", pattern(50000, 24),
             "ERROR   .* readerBuffer error:  answer is bytes 0-49999 of an object of 100000 bytes, not the whole object\n"},
            {"lower_case_interim", "/file?size=100000&seed=22&before=http/1.1%20100%20Continue&length=100000", "old.bin",
             kNetworkErrorLine, "earlier", "",
             "ERROR   .* Http get request error: GET .*: status line \"http/1.1 100 Continue\" does not read as HTTP "
             "200\n"},
            {"proper_interim", "/file?size=100000&seed=23&before=HTTP/1.1%20100%20Continue&length=100000", "old.bin",
             kSuccessLine, pattern(100000, 23), none, "Download success: "},
            {"interim_two_blanks_honest", "/file?size=100000&seed=25&before=HTTP/1.1%20%20100%20Continue&length=100000",
             "old.bin", kSuccessLine, pattern(100000, 25), none, "Download success: "},
            {"proper_redirect", "/redirect?size=50000&to=" + encoding::UriEncode(from + "/file?size=100000&seed=26", false),
             "old.bin", kSuccessLine, pattern(100000, 26), none, "Download success: "},
        };
    };
    expectOverEitherScheme(cases, "status");
}

// An answer whose final header block never ended is no answer, however it was cut (after the status
// line, spelt with a bare LF or for HTTP/1.0 too, after a field or inside one, after the status line
// that follows an interim block or a redirect that was followed): the download fails as one cut off
// before its answer does, and the earlier file stays as it was.
TEST_F(UrlDownload, AnswerCutBeforeItsHeaderBlockEndedFailsAndKeepsTheEarlierFile)
{
    const std::string logged = std::string("ERROR   .* Http get request error: GET .*: ") +
                               testsupport::kNoHeaderBlockEnd + "\n";
    auto cases = [&](const std::string &from) {
        std::vector<UrlCase> table;
        int seed = 40;
        for (const testsupport::HostileAnswer &cut : testsupport::kHeaderBlockCutOff) {
            table.push_back({cut.name, "/file?size=100000&seed=" + std::to_string(seed++) + "&" + cut.get, "old.bin",
                             kNetworkErrorLine, "earlier", "", logged});
        }
        table.push_back({"cut_after_a_followed_redirect",
                         "/redirect?to=" + encoding::UriEncode(from + "/file?size=100000&seed=50&cutafter=%0D%0A", false),
                         "old.bin", kNetworkErrorLine, "earlier", "", logged});
        return table;
    };
    expectOverEitherScheme(cases, "cut");
}

// A header block ends where the transfer ends it, at any line that opens with CR or LF. The length
// judged is the final answer's alone, never an interim answer's so ended, nor a trailer's after a final
// block so ended: each answer brings the whole body it carries over the earlier file.
TEST_F(UrlDownload, LengthIsTheFinalAnswersWhereverABlockEnds)
{
    const std::string interim = "before=HTTP/1.1%20100%20Continue&before=Content-Length:%2050000";
    const std::pair<const char *, std::string> shapes[] = {
        {"interim_then_none", interim + "&length=none"},
        {"interim_then_whole", interim + "&length=100000"},
        {"trailer", "chunked=1&trailerlength=50000"},
    };
    std::vector<std::string> names;
    std::vector<UrlCase> cases;
    int seed = 30;
    for (const auto &[endName, end] : testsupport::kBlockEnds) {
        for (const auto &[shape, query] : shapes) {
            names.push_back(std::string(shape) + "-" + endName);
            cases.push_back({nullptr, "/file?size=100000&seed=" + std::to_string(seed) + "&" + query + "&blockend=" + end,
                             "old.bin", kSuccessLine, pattern(100000, seed), "-", "Download success: "});
            ++seed;
        }
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        cases[i].name = names[i].c_str();
        ::mkdir((s_root + "/blockend-" + names[i]).c_str(), 0755);
        testsupport::WriteFile(savePath(cases[i], "blockend"), "earlier");
    }
    const std::vector<RunResult> results = runAll(cases, "blockend");
    for (size_t i = 0; i < cases.size(); ++i)
        expectOutcome(cases[i], results[i], "blockend");
}

// A server that goes silent is given up on 15 s after the last byte it sent; the idle line meanwhile
// shows the declared size, and a body without a declared length counts as an unknown total of 0,
// never a negative share. The silence is timed by the server, from just before its last write to the
// program closing the connection: the program cannot have the byte earlier, so 15 s is a firm lower
// bound; the program keeps its limit to the moment, so the bound above is all room for a loaded machine
// (a server or program that gets the processor late).
TEST_F(UrlDownload, SilentServerTimesOutAndKeepsThePartialTemporaryFile)
{
    const std::string none = "-";
    const std::vector<UrlCase> cases {
        {"declared", "/file?size=3145728&seed=5&stallAfter=10240&tag=declared", "stalled.bin", kNetworkErrorLine, none,
         pattern(10240, 5), "ERROR   .* readerBuffer error:  time out\n"},
        {"undeclared", "/file?size=100000&seed=6&stallAfter=3000&noLength=1&tag=undeclared", "stalled.bin",
         kNetworkErrorLine, none, pattern(3000, 6), "ERROR   .* readerBuffer error:  time out\n"},
    };
    EXPECT_EQ(Downloader::kReadLimitSeconds, 15);
    for (const UrlCase &c : cases)
        ::mkdir((s_root + "/stall-" + c.name).c_str(), 0755);
    const std::vector<RunResult> results = runAll(cases, "stall");
    const std::string progress[] = {
        R"({"type":"progress", "progress":"0", "file_progress": "0/0", "size": "3145728", "speed": "0.00M/s"})",
        R"({"type":"progress", "progress":"0", "file_progress": "0/0", "size": "0", "speed": "0.00M/s"})",
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const RunResult &r = results[i];
        EXPECT_EQ(r.resultLines(), Results(kNetworkErrorLine)) << r.log;
        EXPECT_THAT(r.log, ContainsRegex(cases[i].logged));
        ASSERT_FALSE(r.protocolLines().empty());
        EXPECT_EQ(r.protocolLines()[0], progress[i]);
        EXPECT_EQ(testsupport::ReadFile(savePath(cases[i], "stall") + ".cvntmp"), cases[i].tempLeft);
        EXPECT_FALSE(exists(savePath(cases[i], "stall")));
        const double silenceMs =
            json::parse(testsupport::ControlRequest(base() + "/silence?tag=" + cases[i].name))["silenceMs"];
        std::cout << "[ measured ] " << cases[i].name << ": given up " << silenceMs / 1000
                  << " s after the last byte" << std::endl;
        // The limit is checked where it lives; the clock only says it was not cut short, and a
        // loaded machine may be late by seconds.
        EXPECT_GE(silenceMs, Downloader::kReadLimitSeconds * 1000);
        EXPECT_LT(silenceMs, 2 * Downloader::kReadLimitSeconds * 1000);
    }
}

// A link planted at the temporary file's name is removed, never written through: the file it points
// to stays as it was, and a dangling one creates nothing where it points.
TEST_F(UrlDownload, LinkAtTheTemporaryNameIsRemovedNeverFollowed)
{
    const std::string none = "-";
    const std::vector<UrlCase> cases {
        {"link_to_file", "/file?size=5000&seed=7", "got.bin", kSuccessLine, pattern(5000, 7), none, "Download success: "},
        {"dangling_link", "/file?size=300&seed=8", "got.bin", kSuccessLine, pattern(300, 8), none, "Download success: "},
        {"leftover_file", "/file?size=200&seed=9", "got.bin", kSuccessLine, pattern(200, 9), none, "Download success: "},
    };
    const std::string victim = s_root + "/victim.txt";
    testsupport::WriteFile(victim, "not the download's");
    const std::string nowhere = s_root + "/created-through-link";
    for (const UrlCase &c : cases) {
        ::mkdir((s_root + "/link-" + c.name).c_str(), 0755);
        const std::string temp = savePath(c, "link") + ".cvntmp";
        if (std::string(c.name) == "leftover_file")
            testsupport::WriteFile(temp, std::string(100000, 'L'));
        else
            ASSERT_EQ(::symlink((std::string(c.name) == "link_to_file" ? victim : nowhere).c_str(), temp.c_str()), 0);
    }
    const std::vector<RunResult> results = runAll(cases, "link");
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(results[i].resultLines(), Results(kSuccessLine)) << results[i].log;
        EXPECT_TRUE(testsupport::ReadFile(savePath(cases[i], "link")) == cases[i].expected);
        EXPECT_FALSE(exists(savePath(cases[i], "link") + ".cvntmp"));
    }
    EXPECT_TRUE(testsupport::ReadFile(victim) == "not the download's") << "written through the link";
    EXPECT_FALSE(exists(nowhere));
}

// A temporary name that is a hard link of the earlier file shares that file's bytes: it is made anew,
// never emptied or written in place, so a failed download leaves the earlier file as it was.
TEST_F(UrlDownload, HardLinkAtTheTemporaryNameIsMadeAnew)
{
    const std::string none = "-";
    const std::vector<UrlCase> cases {
        {"fails", "/file?status=500", "got.bin", kNetworkErrorLine, "an earlier good file", "", "Http status: 500"},
        {"succeeds", "/file?size=4000&seed=18", "got.bin", kSuccessLine, pattern(4000, 18), none, "Download success: "},
    };
    for (const UrlCase &c : cases) {
        ::mkdir((s_root + "/hardlink-" + c.name).c_str(), 0755);
        testsupport::WriteFile(savePath(c, "hardlink"), "an earlier good file");
        ASSERT_EQ(::link(savePath(c, "hardlink").c_str(), (savePath(c, "hardlink") + ".cvntmp").c_str()), 0);
    }
    const std::vector<RunResult> results = runAll(cases, "hardlink");
    for (size_t i = 0; i < cases.size(); ++i) {
        const UrlCase &c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(results[i].resultLines(), Results(c.result)) << results[i].log;
        EXPECT_THAT(results[i].log, ContainsRegex(c.logged));
        EXPECT_TRUE(testsupport::ReadFile(savePath(c, "hardlink")) == c.expected);
        if (c.tempLeft == none)
            EXPECT_FALSE(exists(savePath(c, "hardlink") + ".cvntmp"));
        else
            EXPECT_EQ(testsupport::ReadFile(savePath(c, "hardlink") + ".cvntmp"), c.tempLeft);
    }
}

// The file reaches the disk before it takes the target's name, and the name before the run ends
// (recorded by FsRecord.c): after a power cut the target holds the earlier file or the whole download,
// and after a success the download.
TEST_F(UrlDownload, FileIsOnTheDiskBeforeItTakesItsName)
{
    const std::string dir = s_root + "/durable";
    ::mkdir(dir.c_str(), 0755);
    const std::string local = dir + "/got.bin";
    testsupport::WriteFile(local, "an earlier good file");
    const std::string recording = dir + "/fs.record";
    const ProgramCopy program(dir + "/program", "");
    const RunResult r = program.RunRecord({{"Mode", "download"}, {"Url", base() + "/file?size=5000&seed=19"}, {"SavePath", local}},
                                          "3172580", testsupport::fsRecording(recording));
    ASSERT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
    EXPECT_TRUE(testsupport::ReadFile(local) == pattern(5000, 19));
    const std::vector<testsupport::FsEvent> events = testsupport::readFsRecord(recording);
    EXPECT_TRUE(testsupport::SyncedBeforeItTookItsName(events, local + ".cvntmp", local));
    EXPECT_TRUE(testsupport::FolderSyncedAfterEachRename(events));
}

// A folder that cannot be synced where the file system syncs none (EINVAL) or the folder may not be
// read (EACCES) keeps the new name as any name is kept; any other failure may lose it, and is said.
TEST_F(UrlDownload, FolderThatCannotBeSyncedFailsOnlyOnARealError)
{
    struct Case {
        const char *name;
        int error;
        std::string result;
        const char *logged;
    };
    const std::vector<Case> cases {
        {"no_folder_sync", EINVAL, kSuccessLine, "Download success: "},
        {"not_readable", EACCES, kSuccessLine, "Download success: "},
        {"disk_error", EIO, kFileErrorLine, "ERROR   .* File rename error: sync .*/foldersync-disk_error: Input/output error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = s_root + "/foldersync-" + c.name;
        ::mkdir(dir.c_str(), 0755);
        const std::string local = dir + "/got.bin";
        const ProgramCopy program(dir + "/program", "");
        std::map<std::string, std::string> env = testsupport::fsRecording(dir + "/fs.record");
        env["CARGANT_FSFAIL_FOLDERSYNC"] = std::to_string(c.error);
        const RunResult r = program.RunRecord({{"Mode", "download"}, {"Url", base() + "/file?size=3000&seed=21"}, {"SavePath", local}},
                                              "3172580", env);
        EXPECT_EQ(r.resultLines(), Results(c.result)) << r.log;
        EXPECT_THAT(r.log, ContainsRegex(c.logged));
    }
}

} // namespace
