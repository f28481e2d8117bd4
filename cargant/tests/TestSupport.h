#pragma once
// Helpers of the transfer program's tests: own folders, a copy of the program with its own settings
// and log folder, the local S3 store (s3rver behind the verifying proxy) and the aws client.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testsupport {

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
};

// The program copied into a folder of its own, beside the settings file given.
class ProgramCopy {
public:
    ProgramCopy(const std::string &dir, const std::string &settingsJson);
    RunResult Run(const std::vector<std::string> &args) const;
    // Runs the upload mode with a command record built from the JSON object.
    RunResult RunRecord(const nlohmann::json &record, const std::string &key = "3172580") const;
    const std::string &dir() const { return m_dir; }

private:
    std::string m_dir;
};

class S3Peer {
public:
    static constexpr const char *kAk = "AKIDCARGANTTEST";
    static constexpr const char *kSk = "cargant-test-secret/+=";
    S3Peer(const std::string &dir, const std::vector<std::string> &buckets);
    ~S3Peer();
    S3Peer(const S3Peer &) = delete;
    S3Peer &operator=(const S3Peer &) = delete;

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    nlohmann::json control(const std::string &pathAndQuery) const;
    nlohmann::json stats() const { return control("/__control/stats"); }
    void reset() const { control("/__control/reset"); }
    void fail(const std::string &op, int times, int status = 500) const;
    // Runs /usr/bin/aws against this store with the test key pair.
    ProcessResult aws(const std::vector<std::string> &args, bool mergeStderr = false) const;
    // The object's bytes as the aws client reads them.
    std::string getObject(const std::string &bucket, const std::string &key, bool *ok) const;

private:
    int m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
    std::string m_dir;
};

std::string SettingsFor(const std::string &ak, const std::string &sk, int retryPauseMs);

} // namespace testsupport
