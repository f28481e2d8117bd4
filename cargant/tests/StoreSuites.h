#pragma once
// Suite fixtures of the store tests: one OSS and one COS store per suite (the test's parameter picks
// one), or one S3 store per suite; each test case gets a folder of its own.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "TestSupport.h"

namespace testsupport {

// How many requests of the kind op a peer's statistics counted.
inline int Count(const nlohmann::json &stats, const char *op) { return stats["counts"].value(op, 0); }

// A file of size seeded random bytes named name in dir.
inline std::string CaseFile(const std::string &dir, const std::string &name, size_t size, unsigned seed)
{
    const std::string path = dir + "/" + name;
    WriteFile(path, RandomBytes(size, seed));
    return path;
}

// The object the peer holds under bucket/key is the local file, byte for byte.
template <typename Peer>
void ExpectObject(const Peer &peer, const std::string &bucket, const std::string &key, const std::string &local)
{
    bool ok = false;
    const std::string data = peer.getObject(bucket, key, &ok);
    ASSERT_TRUE(ok) << key;
    EXPECT_TRUE(data == ReadFile(local)) << key << ": object differs from " << local;
}

} // namespace testsupport

class StoreSuite : public ::testing::TestWithParam<testsupport::Backend> {
protected:
    static void SetUpTestSuite()
    {
        for (const testsupport::Backend &b : testsupport::kBackends)
            s_stores.push_back(std::make_unique<testsupport::StoreFixture>(b));
    }
    static void TearDownTestSuite() { s_stores.clear(); }
    void SetUp() override
    {
        m_store = s_stores[GetParam().kind == testsupport::StorePeer::Kind::Oss ? 0 : 1].get();
        m_store->peer.reset();
        m_dir = testsupport::MakeTestDir("case");
    }
    const testsupport::StorePeer &peer() const { return m_store->peer; }
    const testsupport::ProgramCopy &program() const { return m_store->program; }
    std::string bucket() const { return m_store->backend.bucket; }

    inline static std::vector<std::unique_ptr<testsupport::StoreFixture>> s_stores;
    testsupport::StoreFixture *m_store = nullptr;
    std::string m_dir;
};

inline std::string backendName(const ::testing::TestParamInfo<testsupport::Backend> &info)
{
    return info.param.platform;
}

// Buckets "bkt" and "second-bkt"; the program's retry pause is 100 ms.
class S3Suite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_root = testsupport::MakeTestDir("s3");
        s_peer = std::make_unique<testsupport::S3Peer>(s_root + "/peer", std::vector<std::string> {"bkt", "second-bkt"});
        s_program = std::make_unique<testsupport::ProgramCopy>(
            s_root + "/prog", testsupport::SettingsFor(testsupport::S3Peer::kAk, testsupport::S3Peer::kSk, 100));
    }
    static void TearDownTestSuite()
    {
        s_program.reset();
        s_peer.reset();
    }
    void SetUp() override
    {
        s_peer->reset();
        m_dir = testsupport::MakeTestDir("case");
    }

    inline static std::string s_root;
    inline static std::unique_ptr<testsupport::S3Peer> s_peer;
    inline static std::unique_ptr<testsupport::ProgramCopy> s_program;
    std::string m_dir;
};
