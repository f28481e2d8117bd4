// Downloads over HTTPS through a forward proxy that tunnels with CONNECT, taken from https_proxy as
// libcurl takes it: the proxy's own answer to CONNECT is no answer of the request, so the file comes
// whole, from a web server and from each store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "DownloadSupport.h"
#include "StoreSuites.h"

namespace {

using nlohmann::json;
using testsupport::kSuccessLine;
using testsupport::MiB;
using testsupport::NodePeer;
using testsupport::ProgramCopy;
using testsupport::Results;
using testsupport::RunResult;
using testsupport::StorePeer;

TEST(ThroughAProxy, HttpsDownloadsComeWhole)
{
    const std::string root = testsupport::MakeTestDir("proxy");
    const NodePeer proxy("connectproxy/server.js", {});
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
    // Both spellings of each variable are set, and no_proxy is emptied so that no host, loopback
    // included, bypasses the proxy.
    const std::map<std::string, std::string> env {
        {"https_proxy", proxyUrl}, {"HTTPS_PROXY", proxyUrl}, {"no_proxy", ""}, {"NO_PROXY", ""}};

    const std::string tls = root + "/web-tls";
    ::mkdir(tls.c_str(), 0755);
    // The wildcard certificate covers files.web.localhost, and the url case trusts it through
    // CaBundle in its settings.
    testsupport::MakeCertificates(tls, "*.web.localhost");
    const NodePeer web("web/server.js", {"--cert", tls + "/server.pem", "--key", tls + "/server.key"});
    const StorePeer oss(StorePeer::Kind::Oss, root + "/oss", {testsupport::kOssBucket}, StorePeer::Wire::Tls);
    const StorePeer cos(StorePeer::Kind::Cos, root + "/cos", {testsupport::kCosBucket});

    struct Case {
        const char *name;
        std::string settings;
        json record;
        std::string expected;
        std::string tunnel; // the host and port the proxy was asked for
    };
    const std::string local = "/got.bin";
    std::string pattern(100000, '\0');
    // Byte i is (31*i + 3) mod 256; for example, i = 1 gives 34. The web server is expected to
    // send exactly this for size=100000&seed=3.
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<char>((i * 31 + 3) & 255);
    const std::string ossData = testsupport::RandomBytes(4 * MiB + 5, 900); // two parts
    const std::string cosData = testsupport::RandomBytes(3005, 901);
    oss.putObject(testsupport::kOssBucket, "through/proxy", ossData);
    cos.putObject(testsupport::kCosBucket, "through/proxy", cosData);
    // Creates the run folder and a record that lists one bucket and one entry saving
    // "through/proxy" to dir + "/got.bin", then returns the ossDownload command for that peer.
    auto batch = [&](const StorePeer &peer, const char *platform, const char *bucket, const std::string &dir) {
        ::mkdir(dir.c_str(), 0755);
        return json {{"Mode", "ossDownload"}, {"Platform", platform}, {"Endpoint", peer.endpoint()},
                     {"Region", StorePeer::kRegion},
                     {"RecordFile", testsupport::writeRecord(dir + "/record.json", {bucket}, {{dir + local, "through/proxy"}})}};
    };
    const std::string webHost = "files.web.localhost:" + std::to_string(web.port());
    const std::string ossHost = std::string(testsupport::kOssBucket) + "." + oss.endpoint().substr(8);
    // The COS tunnel host is assembled from the bucket, "cos", the region and the TxPublicDomain
    // read from the peer's settings.
    const std::string cosDomain = json::parse(cos.settings(5))["TxPublicDomain"];
    const Case cases[] = {
        {"url", json({{"CaBundle", tls + "/ca.pem"}}).dump(),
         {{"Mode", "download"}, {"Url", "https://" + webHost + "/file?size=100000&seed=3"}, {"SavePath", root + "/url" + local}},
         pattern, webHost},
        {"oss", oss.settings(5), batch(oss, "Ali", testsupport::kOssBucket, root + "/oss-run"), ossData, ossHost},
        {"cos", cos.settings(5), batch(cos, "Tx", testsupport::kCosBucket, root + "/cos-run"), cosData,
         std::string(testsupport::kCosBucket) + ".cos." + StorePeer::kRegion + "." + cosDomain},
    };
    ::mkdir((root + "/url").c_str(), 0755);
    const std::string saved[] = {root + "/url" + local, root + "/oss-run" + local, root + "/cos-run" + local};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const ProgramCopy program(root + "/program-" + c.name, c.settings);
        const RunResult r = program.RunRecord(c.record, "3172580", env);
        EXPECT_EQ(r.resultLines(), Results(kSuccessLine)) << r.log;
        // Comparing with == inside EXPECT_TRUE reports only true or false, so a mismatch keeps the
        // raw file bytes out of the failure message.
        EXPECT_TRUE(testsupport::ReadFile(saved[i]) == c.expected);
        const json tunnels = json::parse(testsupport::ControlRequest(proxyUrl + "/"))["tunnels"];
        // Contains rather than equality, since the proxy's list is read after each case and may
        // still hold tunnels from the earlier ones.
        EXPECT_THAT(tunnels.get<std::vector<std::string>>(), ::testing::Contains(c.tunnel)) << tunnels.dump();
    }
}

} // namespace
