// Keys with empty, "." and ".." segments are object names, not paths: each back-end uploads them under
// the exact key (the stores check the signature of the path as sent) and reads them back from there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "StoreSuites.h"

namespace {

using nlohmann::json;
using testsupport::kSuccessLine;
using testsupport::ProgramCopy;
using testsupport::Results;
using testsupport::RunResult;
using testsupport::S3Peer;
using testsupport::StoreFixture;

// Sizes the first item at 5 MiB plus one byte, the largest of the five sources.
constexpr size_t MiB = 1024 * 1024;

// One store of the parameter's kind and a program that talks to it.
class Store {
public:
    // For "Aws" this builds an S3Peer with the one bucket "bkt" and a ProgramCopy of its own; any
    // other platform takes the StoreFixture of the matching kBackends entry and that entry's
    // bucket.
    explicit Store(const std::string &platform)
    {
        if (platform == "Aws") {
            const std::string root = testsupport::MakeTestDir("keys-aws");
            m_s3 = std::make_unique<S3Peer>(root + "/peer", std::vector<std::string> {"bkt"});
            m_program = std::make_unique<ProgramCopy>(root + "/prog",
                                                      testsupport::SettingsFor(S3Peer::kAk, S3Peer::kSk, 5));
            bucket = "bkt";
            return;
        }
        // If several entries share the platform, the last one wins.
        for (const testsupport::Backend &b : testsupport::kBackends)
            if (platform == b.platform)
                m_store = std::make_unique<StoreFixture>(b);
        bucket = m_store->backend.bucket;
    }
    // The Aws case builds its batch here, pointing the program at the peer's endpoint; the others
    // take the fixture's batch for the record and mode.
    RunResult run(const std::string &record, const std::string &mode) const
    {
        if (m_s3)
            return m_program->RunRecord(
                {{"Mode", mode}, {"Platform", "Aws"}, {"Endpoint", m_s3->endpoint()}, {"RecordFile", record}});
        return m_store->program.RunRecord(m_store->batch(record, mode));
    }
    // Checks the object under the exact key against the local file, on whichever peer this store
    // has.
    void expectObject(const std::string &key, const std::string &local) const
    {
        if (m_s3)
            testsupport::ExpectObject(*m_s3, bucket, key, local);
        else
            testsupport::ExpectObject(m_store->peer, bucket, key, local);
    }
    // The peer's list of requests it turned away; the test expects it empty.
    json rejected() const { return (m_s3 ? m_s3->stats() : m_store->peer.stats())["rejected"]; }

    std::string bucket;

private:
    // Set only for Aws, together with m_program, and m_store is set otherwise; each method picks
    // its peer by whether m_s3 is set.
    std::unique_ptr<S3Peer> m_s3;
    std::unique_ptr<ProgramCopy> m_program;
    std::unique_ptr<StoreFixture> m_store;
};

// The parameter is the platform name passed to Store.
class ExactKeys : public ::testing::TestWithParam<const char *> {};

TEST_P(ExactKeys, UploadedAndReadBackUnderTheKeyAsGiven)
{
    const Store store(GetParam());
    const std::string dir = testsupport::MakeTestDir("keys");
    struct Item {
        std::string key;
        size_t size;
    };
    // "dir/x/y.bin" is what a normalised path would make of the first key: both must stay apart.
    const std::vector<Item> items {
        {"dir//x/./y.bin", 5 * MiB + 1}, {"dir/x/y.bin", 1000},   {"dir/x/../x/y.bin", 1001},
        {"/lead//x.bin", 1002},          {"empty//./k.bin", 0},
    };
    // Both lists hold one entry per item in the same order, so index i pairs a source, a key and
    // its read-back file.
    json up = json::array();
    json down = json::array();
    std::vector<std::string> sources;
    for (size_t i = 0; i < items.size(); ++i) {
        sources.push_back(testsupport::CaseFile(dir, "source-" + std::to_string(i), items[i].size, 700 + unsigned(i)));
        up.push_back({{"Local", sources.back()}, {"Key", items[i].key}, {"Bucket", 0}});
        down.push_back({{"Local", dir + "/back-" + std::to_string(i)}, {"Key", items[i].key}, {"Bucket", 0}});
    }
    // Every file entry's Bucket 0 refers to this map.
    const json buckets {{"0", store.bucket}};
    testsupport::WriteFile(dir + "/up.json", json({{"Buckets", buckets}, {"Files", up}}).dump());
    testsupport::WriteFile(dir + "/down.json", json({{"Buckets", buckets}, {"Files", down}}).dump());

    // The upload must finish before the download, which reads these objects back.
    const RunResult uploaded = store.run(dir + "/up.json", "upload");
    ASSERT_EQ(uploaded.resultLines(), Results(kSuccessLine)) << uploaded.log;
    // Checking by exact key shows that "dir//x/./y.bin" and "dir/x/y.bin" became two separate
    // objects.
    for (size_t i = 0; i < items.size(); ++i)
        store.expectObject(items[i].key, sources[i]);

    const RunResult fetched = store.run(dir + "/down.json", "ossDownload");
    ASSERT_EQ(fetched.resultLines(), Results(kSuccessLine)) << fetched.log;
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_TRUE(testsupport::ReadFile(down[i]["Local"]) == testsupport::ReadFile(sources[i])) << items[i].key;
    EXPECT_EQ(store.rejected(), json::array());
}

// Names each instance after its platform, as in
// Backends/ExactKeys.UploadedAndReadBackUnderTheKeyAsGiven/Aws.
INSTANTIATE_TEST_SUITE_P(Backends, ExactKeys, ::testing::Values("Ali", "Tx", "Aws"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

} // namespace
