#pragma once
// Helpers of the transfer program's tests: own folders, a copy of the program with its own settings
// and log folder, the local S3 store (s3rver behind the verifying proxy) and the aws client, the local
// OSS and COS stores.
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testsupport {

// The result line as the caller reads it, for each of the three outcomes and success.
extern const std::string kSuccessLine;
extern const std::string kNetworkErrorLine;
extern const std::string kProgramErrorLine;
extern const std::string kFileErrorLine;

std::string MakeTestDir(const std::string &name);
void WriteFile(const std::string &path, const std::string &data);
std::string ReadFile(const std::string &path);
std::string RandomBytes(size_t size, unsigned seed);
std::vector<std::string> SplitLines(const std::string &text);

struct ProcessResult {
    int exitCode = -1;
    std::string out;
};
// Runs argv with extra environment; standard output captured, standard error passed through or merged.
ProcessResult RunProcess(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env = {},
                         bool mergeStderr = false);

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::vector<std::string> lines;
    std::string log; // every log file of the run's program folder, concatenated
    std::vector<std::string> protocolLines() const; // lines that start with {"type"
    std::vector<std::string> resultLines() const;
};

// What a run prints at its end: the result line three times.
std::vector<std::string> Results(const std::string &line);

// The program copied into a folder of its own, beside the settings file given.
class ProgramCopy {
public:
    ProgramCopy(const std::string &dir, const std::string &settingsJson);
    RunResult Run(const std::vector<std::string> &args, const std::map<std::string, std::string> &env = {}) const;
    // Starts the program on the command record, with extra environment, without waiting for it; its
    // output is discarded.
    int Start(const nlohmann::json &record, const std::string &key = "3172580",
              const std::map<std::string, std::string> &env = {}) const;
    // Runs the upload mode with a command record built from the JSON object, with extra environment.
    RunResult RunRecord(const nlohmann::json &record, const std::string &key = "3172580",
                        const std::map<std::string, std::string> &env = {}) const;
    const std::string &dir() const { return m_dir; }

private:
    std::string m_dir;
};

// Runs each record on its program at once (the result lines alone take seconds); results in order.
std::vector<RunResult> RunConcurrently(const std::vector<std::pair<const ProgramCopy *, nlohmann::json>> &runs);

// A Node server of testpeers/ on 127.0.0.1: started with its arguments, ended when the test's pipe closes.
class NodePeer {
public:
    NodePeer(const std::string &script, const std::vector<std::string> &args);
    ~NodePeer();
    NodePeer(const NodePeer &) = delete;
    NodePeer &operator=(const NodePeer &) = delete;
    int port() const { return m_port; }

private:
    int m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
};

// GET (or PUT with a body) of a control address; the answer's body, an exception when none came.
std::string ControlRequest(const std::string &url, const std::string &method = "GET", const std::string &body = "");

// A CA and a server certificate for the wildcard host, made with openssl: dir/ca.pem, dir/server.pem,
// dir/server.key. The test's own requests trust the CA from then on, beside those made before.
void MakeCertificates(const std::string &dir, const std::string &wildcardHost);

// The OSS fake (virtual-host buckets under oss.localhost) or the COS fake (HTTPS with a test CA,
// buckets under cos.ap-test.cos-test.localhost).
class StorePeer {
public:
    enum class Kind { Oss, Cos };
    // How the store is reached: OSS over plain HTTP and COS over HTTPS (Default); OSS over HTTPS with a
    // test CA too (Tls); COS offering HTTP/2 first, HTTP/1.1 besides, whose GET answers carry no length
    // (Http2).
    enum class Wire { Default, Tls, Http2 };
    static constexpr const char *kAk = "AKIDSTORETEST";
    static constexpr const char *kSk = "store-test-secret/+=";
    static constexpr const char *kRegion = "ap-test";
    StorePeer(Kind kind, const std::string &dir, const std::vector<std::string> &buckets, Wire wire = Wire::Default);

    Kind kind() const { return m_kind; }
    // The record's Endpoint for OSS (empty for COS, which ignores it).
    std::string endpoint() const;
    // The settings file of a program that talks to this store.
    std::string settings(int retryPauseMs) const;
    nlohmann::json control(const std::string &pathAndQuery) const;
    nlohmann::json stats() const { return control("/__control/stats"); }
    void reset() const { control("/__control/reset"); }
    void fail(const std::string &op, int times, int after = 0, int status = 500) const;
    void putObject(const std::string &bucket, const std::string &key, const std::string &data, int64_t mtime = -1) const;
    std::string getObject(const std::string &bucket, const std::string &key, bool *ok) const;
    const std::string &caFile() const { return m_ca; }

private:
    std::string base() const;

    Kind m_kind;
    std::string m_ca; // empty: plain HTTP
    std::unique_ptr<NodePeer> m_peer;
};

constexpr const char *kOssBucket = "oss-bkt";
constexpr const char *kCosBucket = "bkt-1250000000";

struct Backend {
    StorePeer::Kind kind;
    const char *platform; // the record's Platform
    const char *bucket;
    std::string label; // the log lines' prefix
};
extern const Backend kBackends[2];

// A store of one kind with a second bucket, and a program copy that talks to it (5 ms retry pause).
class StoreFixture {
public:
    explicit StoreFixture(const Backend &b);
    nlohmann::json single(const std::string &local, const std::string &key) const;
    nlohmann::json batch(const std::string &record, const std::string &mode = "upload") const;

    Backend backend;
    std::string root;
    StorePeer peer;
    ProgramCopy program;
};

class S3Peer {
public:
    static constexpr const char *kAk = "AKIDCARGANTTEST";
    static constexpr const char *kSk = "cargant-test-secret/+=";
    S3Peer(const std::string &dir, const std::vector<std::string> &buckets);
    S3Peer(const S3Peer &) = delete;
    S3Peer &operator=(const S3Peer &) = delete;

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    nlohmann::json control(const std::string &pathAndQuery) const;
    nlohmann::json stats() const { return control("/__control/stats"); }
    void reset() const { control("/__control/reset"); }
    void fail(const std::string &op, int times, int status = 500, const std::string &code = "",
              const std::string &message = "") const;
    // Runs /usr/bin/aws against this store with the test key pair.
    ProcessResult aws(const std::vector<std::string> &args, bool mergeStderr = false) const;
    // The object's bytes as the aws client reads them.
    std::string getObject(const std::string &bucket, const std::string &key, bool *ok) const;

private:
    std::unique_ptr<NodePeer> m_peer;
    int m_port = 0;
    std::string m_dir;
};

std::string SettingsFor(const std::string &ak, const std::string &sk, int retryPauseMs);

} // namespace testsupport
