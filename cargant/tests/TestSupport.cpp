/*
 * Test helpers that start processes and read back their results, with pipes wired up in spawn and
 * reaped by waitFor. ProgramCopy puts the Cargant binary and its settings in a test directory,
 * then runs it with arguments or an encoded command record, collecting stdout lines and the sorted
 * log files. NodePeer starts a node script and learns its port from the first line it prints.
 * StorePeer and S3Peer build on NodePeer to stand in for storage services, adding certificates,
 * control requests and program settings. StoreFixture ties one backend's peer and program copy to
 * a fresh directory.
 */
#include "TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cmd/CmdParse.h"
#include "utils/Encoding.h"
#include "utils/HttpClient.h"

extern char **environ;

namespace testsupport {

const std::string kSuccessLine = R"({"type": "result", "value": "success", "msg": "<nil>"})";
const std::string kNetworkErrorLine = R"({"type": "result", "value": "failed", "msg": "网络错误, 请检查网络设置"})";
const std::string kProgramErrorLine = R"({"type": "result", "value": "failed", "msg": "程序出现异常, 请联系客服处理"})";
const std::string kFileErrorLine =
    R"({"type": "result", "value": "failed", "msg": "文件读取失败，请重新尝试上传，如本地有加密软件，请联系客服处理"})";

// Three copies of one result line, the expected result lines of a run.
std::vector<std::string> Results(const std::string &line) { return std::vector<std::string>(3, line); }

std::string MakeTestDir(const std::string &name)
{
    // An empty TMPDIR counts as unset, so the template falls back to /tmp.
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + name + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkdtemp replaces the trailing XXXXXX in the buffer and creates the directory, so the buffer
    // then holds the real path.
    if (!::mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    return buf.data();
}

void WriteFile(const std::string &path, const std::string &data)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    size_t done = 0;
    // Writes may be partial, so the loop resumes at the first unwritten byte. A zero or negative
    // return stops the loop, and the size check below turns that into an error. Empty data creates
    // or truncates the file and succeeds.
    while (fd >= 0 && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (fd >= 0)
        ::close(fd);
    if (fd < 0 || done != data.size())
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string &path)
{
    // A file that cannot be opened reads as an empty string instead of throwing.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string RandomBytes(size_t size, unsigned seed)
{
    // A fixed seed gives the same bytes on every run. Each draw fills eight bytes, and any tail
    // takes one draw per byte: size 10 uses one draw for bytes 0 to 7 and two more for bytes 8 and
    // 9.
    std::mt19937_64 gen(seed);
    std::string out(size, '\0');
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const uint64_t v = gen();
        std::memcpy(&out[i], &v, 8);
    }
    for (; i < size; ++i)
        out[i] = static_cast<char>(gen());
    return out;
}

std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Splits on '\n' only, so a trailing newline adds no empty last line, and any '\r' stays in
    // the line: "a\n\nb\n" gives "a", "", "b".
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

namespace {
// The pointers point into v's strings, so v must outlive the result. The trailing null ends the
// list as execve expects.
std::vector<char *> cStrings(std::vector<std::string> &v)
{
    std::vector<char *> out;
    for (auto &s : v)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string> &extra)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        // An entry whose name is in extra is dropped and the extra value appended instead:
        // PATH=/bin with extra PATH=/x leaves only PATH=/x.
        if (!extra.count(entry.substr(0, entry.find('='))))
            env.push_back(entry);
    }
    for (const auto &kv : extra)
        env.push_back(kv.first + "=" + kv.second);
    return env;
}

pid_t spawn(std::vector<std::string> argv, const std::map<std::string, std::string> &env, int *stdinFd, int *stdoutFd,
            bool mergeStderr = false)
{
    int in[2], out[2];
    // O_CLOEXEC keeps these pipe ends out of other children, including ones spawned at the same
    // time from RunConcurrently's threads. Otherwise a child could hold a write end open and delay
    // another read's end of file. dup2 clears the flag on the copies the child keeps.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // The environment and argument arrays are built before fork, so the child only rewires
    // descriptors and executes.
    std::vector<std::string> envStrings = mergedEnvironment(env);
    auto args = cStrings(argv);
    auto envp = cStrings(envStrings);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        // With mergeStderr, the child's stderr shares the stdout pipe, so both streams come back
        // interleaved in one string.
        if (mergeStderr)
            ::dup2(out[1], STDERR_FILENO);
        ::execve(args[0], args.data(), envp.data());
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // Without a stdinFd, the write end is closed at once, so the child reads end of file on stdin.
    // stdoutFd must not be null.
    if (stdinFd)
        *stdinFd = in[1];
    else
        ::close(in[1]);
    *stdoutFd = out[0];
    return pid;
}

std::string readAll(int fd)
{
    std::string out;
    char buf[65536];
    for (;;) {
        // Reads until end of file, which comes once every holder of the write end has exited or
        // closed it. A read cut short by a signal (EINTR) is retried.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

int waitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A killed child reports 128 plus its signal number: SIGTERM gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
} // namespace

ProcessResult RunProcess(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                         bool mergeStderr)
{
    int outFd = -1;
    const pid_t pid = spawn(argv, env, nullptr, &outFd, mergeStderr);
    ProcessResult r;
    // Output is drained before waiting, so a child that fills the pipe is not left blocked while
    // the parent waits on it.
    r.out = readAll(outFd);
    r.exitCode = waitFor(pid);
    return r;
}

std::vector<std::string> RunResult::protocolLines() const
{
    std::vector<std::string> out;
    for (const auto &l : lines)
        if (l.rfind("{\"type\"", 0) == 0)
            out.push_back(l);
    return out;
}

std::vector<std::string> RunResult::resultLines() const
{
    std::vector<std::string> out;
    for (const auto &l : protocolLines())
        if (l.rfind(R"({"type": "result")", 0) == 0)
            out.push_back(l);
    return out;
}

ProgramCopy::ProgramCopy(const std::string &dir, const std::string &settingsJson) : m_dir(dir)
{
    ::mkdir(m_dir.c_str(), 0755);
    const std::string source = std::string(CORVANE_PROGRAM_DIR) + "/Cargant";
    WriteFile(m_dir + "/Cargant", ReadFile(source));
    ::chmod((m_dir + "/Cargant").c_str(), 0755);
    // With empty settings no cargant.json is written, so the program runs without a settings file
    // in its directory.
    if (!settingsJson.empty())
        WriteFile(m_dir + "/cargant.json", settingsJson);
}

RunResult ProgramCopy::Run(const std::vector<std::string> &args, const std::map<std::string, std::string> &env) const
{
    std::vector<std::string> argv {m_dir + "/Cargant"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult p = RunProcess(argv, env);
    RunResult r;
    r.exitCode = p.exitCode;
    r.out = p.out;
    r.lines = SplitLines(p.out);
    // Log files are joined in name order. The check on '.' skips ".", ".." and hidden files.
    if (DIR *d = ::opendir((m_dir + "/log").c_str())) {
        std::vector<std::string> names;
        while (dirent *e = ::readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        ::closedir(d);
        std::sort(names.begin(), names.end());
        for (const auto &n : names)
            r.log += ReadFile(m_dir + "/log/" + n);
    }
    return r;
}

int ProgramCopy::Start(const nlohmann::json &record, const std::string &key,
                       const std::map<std::string, std::string> &env) const
{
    int outFd = -1;
    // Returns as soon as the child starts. Its output pipe is closed unread, and reaping the
    // returned pid is up to the caller.
    const pid_t pid = spawn({m_dir + "/Cargant", EncodeCommandRecord(record.dump(), key), key}, env, nullptr, &outFd);
    ::close(outFd);
    return pid;
}

RunResult ProgramCopy::RunRecord(const nlohmann::json &record, const std::string &key,
                                 const std::map<std::string, std::string> &env) const
{
    return Run({EncodeCommandRecord(record.dump(), key), key}, env);
}

std::vector<RunResult> RunConcurrently(const std::vector<std::pair<const ProgramCopy *, nlohmann::json>> &runs)
{
    std::vector<std::future<RunResult>> pending;
    for (const auto &run : runs)
        pending.push_back(std::async(std::launch::async, [run] { return run.first->RunRecord(run.second); }));
    std::vector<RunResult> out;
    for (auto &p : pending)
        out.push_back(p.get());
    return out;
}

NodePeer::NodePeer(const std::string &script, const std::vector<std::string> &args)
{
    std::vector<std::string> argv {"node", std::string(CORVANE_SOURCE_DIR) + "/testpeers/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    int outFd = -1;
    m_pid = spawn(argv, {}, &m_stdin, &outFd);
    std::string line;
    char c;
    // Reads one byte at a time, so nothing past the first line is taken from the pipe. End of file
    // before a newline leaves a partial line, which then fails the check below.
    while (::read(outFd, &c, 1) == 1 && c != '\n')
        line += c;
    ::close(outFd);
    // With exceptions off, parse marks bad input as discarded instead of throwing.
    const auto doc = nlohmann::json::parse(line, nullptr, false);
    if (doc.is_discarded() || !doc.contains("port"))
        throw std::runtime_error(script + " did not start: " + line);
    m_port = doc["port"].get<int>();
}

NodePeer::~NodePeer()
{
    ::close(m_stdin);
    ::kill(m_pid, SIGTERM);
    // Closing stdin first and then sending SIGTERM, the destructor waits so the peer is reaped
    // before the object goes.
    waitFor(m_pid);
}

std::string ControlRequest(const std::string &url, const std::string &method, const std::string &body)
{
    http::Request req;
    req.method = method;
    req.url = url;
    // The request points into body's storage, which stays alive until Perform returns.
    req.body = body.data();
    req.bodySize = body.size();
    http::Response resp;
    if (Error e = http::Perform(req, resp))
        throw std::runtime_error(e.message());
    // Any status other than 200 throws with the url and status.
    return resp.status == 200 ? resp.body : throw std::runtime_error(url + ": HTTP " + std::to_string(resp.status));
}

void MakeCertificates(const std::string &dir, const std::string &wildcardHost)
{
    // The server certificate names the wildcard host in subjectAltName and is not a CA.
    WriteFile(dir + "/ext.cnf", "subjectAltName=DNS:" + wildcardHost + "\nbasicConstraints=CA:FALSE\n");
    // Three openssl steps: a self-signed CA, a server key and request, and the CA's signature on
    // that request. The common name drops the leading "*.": "*.oss.localhost" gives CN
    // oss.localhost.
    const std::vector<std::vector<std::string>> steps {
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/ca.key", "-out",
         dir + "/ca.pem", "-days", "2", "-subj", "/CN=Cargant test CA"},
        {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/server.key", "-out",
         dir + "/server.csr", "-subj", "/CN=" + wildcardHost.substr(2)},
        {"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key",
         "-CAcreateserial", "-out", dir + "/server.pem", "-days", "2", "-extfile", dir + "/ext.cnf"},
    };
    // openssl's stderr goes into the discarded pipe output. A failure names the subcommand, such
    // as "req" or "x509".
    for (const auto &step : steps)
        if (RunProcess(step, {}, true).exitCode != 0)
            throw std::runtime_error("openssl failed: " + step[1]);
    // Peers of several CAs may serve one test: its requests trust them all.
    static std::mutex mutex;
    // One bundle per process, shared by all peers and guarded by the mutex. It is created in a
    // fresh directory on first use and then gets each new CA appended, so earlier peers stay
    // trusted.
    static std::string bundle;
    std::lock_guard<std::mutex> lock(mutex);
    if (bundle.empty())
        bundle = MakeTestDir("cas") + "/bundle.pem";
    WriteFile(bundle, ReadFile(bundle) + ReadFile(dir + "/ca.pem"));
    http::SetCaBundle(bundle);
}

namespace {
const char *const kCosHost = "cos.ap-test.cos-test.localhost";
const char *const kOssHost = "oss.localhost";
}

StorePeer::StorePeer(Kind kind, const std::string &dir, const std::vector<std::string> &buckets, Wire wire)
    : m_kind(kind)
{
    ::mkdir(dir.c_str(), 0755);
    std::vector<std::string> args {"--ak", kAk, "--sk", kSk};
    for (const auto &b : buckets) {
        args.push_back("--bucket");
        args.push_back(b);
    }
    // COS always runs over TLS; OSS only when asked. m_ca is set only here, and endpoint and base
    // choose their scheme from it.
    if (kind == Kind::Cos || wire == Wire::Tls) {
        MakeCertificates(dir, std::string("*.") + (kind == Kind::Cos ? kCosHost : kOssHost));
        m_ca = dir + "/ca.pem";
        args.insert(args.end(), {"--cert", dir + "/server.pem", "--key", dir + "/server.key"});
    }
    if (wire == Wire::Http2)
        args.insert(args.end(), {"--http2", "1"});
    m_peer = std::make_unique<NodePeer>(kind == Kind::Oss ? "oss/server.js" : "cos/server.js", args);
}

std::string StorePeer::endpoint() const
{
    // COS records carry an empty endpoint.
    if (m_kind == Kind::Cos)
        return {};
    return (m_ca.empty() ? "http://" : "https://") + std::string(kOssHost) + ":" + std::to_string(m_peer->port());
}

std::string StorePeer::base() const
{
    if (m_ca.empty())
        return "http://127.0.0.1:" + std::to_string(m_peer->port());
    // "control." falls under the wildcard certificate made for this host.
    return "https://control." + std::string(m_kind == Kind::Cos ? kCosHost : kOssHost) + ":" +
        std::to_string(m_peer->port());
}

std::string StorePeer::settings(int retryPauseMs) const
{
    nlohmann::json s;
    s["DefaultKeys"]["Ali"] = {{"Ak", kAk}, {"Sk", kSk}};
    s["DefaultKeys"]["Tx"] = {{"Ak", kAk}, {"Sk", kSk}};
    s["RetryPauseMs"] = retryPauseMs;
    if (!m_ca.empty())
        s["CaBundle"] = m_ca;
    // Only COS settings carry TxPublicDomain, built on the peer's port.
    if (m_kind == Kind::Cos)
        s["TxPublicDomain"] = "cos-test.localhost:" + std::to_string(m_peer->port());
    return s.dump();
}

nlohmann::json StorePeer::control(const std::string &pathAndQuery) const
{
    return nlohmann::json::parse(ControlRequest(base() + pathAndQuery));
}

void StorePeer::fail(const std::string &op, int times, int after, int status) const
{
    // op is put into the query without encoding.
    control("/__control/fail?op=" + op + "&times=" + std::to_string(times) + "&after=" + std::to_string(after) +
            "&status=" + std::to_string(status));
}

void StorePeer::putObject(const std::string &bucket, const std::string &key, const std::string &data,
                          int64_t mtime) const
{
    // A negative mtime leaves the parameter out.
    ControlRequest(base() + "/__control/object?bucket=" + encoding::UriEncode(bucket, false) +
                       "&key=" + encoding::UriEncode(key, false) + (mtime >= 0 ? "&mtime=" + std::to_string(mtime) : ""),
                   "PUT", data);
}

std::string StorePeer::getObject(const std::string &bucket, const std::string &key, bool *ok) const
{
    try {
        // Any failure, including a non-200 answer, is reported through ok as false with empty
        // data.
        std::string data = ControlRequest(base() + "/__control/object?bucket=" + encoding::UriEncode(bucket, false) +
                                          "&key=" + encoding::UriEncode(key, false));
        *ok = true;
        return data;
    } catch (const std::exception &) {
        *ok = false;
        return {};
    }
}

// One entry per platform, OSS first, then COS.
const Backend kBackends[2] = {{StorePeer::Kind::Oss, "Ali", kOssBucket, "Ali"},
                              {StorePeer::Kind::Cos, "Tx", kCosBucket, "Tx"}};

// root uses the backend's platform, peer uses root, and program uses peer's settings. This works
// only if the class declares the members in this order. The peer serves the bucket and a second
// one named with "-two", and retries pause 5 ms.
StoreFixture::StoreFixture(const Backend &b)
    : backend(b), root(MakeTestDir(b.platform)), peer(b.kind, root + "/peer", {b.bucket, std::string(b.bucket) + "-two"}),
      program(root + "/prog", peer.settings(5))
{
}

nlohmann::json StoreFixture::single(const std::string &local, const std::string &key) const
{
    // A single-file upload record aimed at this fixture's peer.
    return {{"Mode", "upload"}, {"Platform", backend.platform}, {"Endpoint", peer.endpoint()},
            {"Region", StorePeer::kRegion}, {"Bucket", backend.bucket}, {"LocalFile", local}, {"ObjectName", key}};
}

nlohmann::json StoreFixture::batch(const std::string &record, const std::string &mode) const
{
    return {{"Mode", mode}, {"Platform", backend.platform}, {"Endpoint", peer.endpoint()},
            {"Region", StorePeer::kRegion}, {"RecordFile", record}};
}

S3Peer::S3Peer(const std::string &dir, const std::vector<std::string> &buckets) : m_dir(dir)
{
    std::vector<std::string> args {"--dir", dir + "/store", "--ak", kAk, "--sk", kSk};
    for (const auto &b : buckets) {
        args.push_back("--bucket");
        args.push_back(b);
    }
    // The port is read once here and kept in m_port.
    m_peer = std::make_unique<NodePeer>("s3/server.js", args);
    m_port = m_peer->port();
}

nlohmann::json S3Peer::control(const std::string &pathAndQuery) const
{
    return nlohmann::json::parse(ControlRequest(endpoint() + pathAndQuery));
}

void S3Peer::fail(const std::string &op, int times, int status, const std::string &code,
                  const std::string &message) const
{
    control("/__control/fail?op=" + op + "&times=" + std::to_string(times) + "&status=" + std::to_string(status) +
            (code.empty() ? "" : "&code=" + encoding::UriEncode(code, false)) +
            (message.empty() ? "" : "&message=" + encoding::UriEncode(message, false)));
}

ProcessResult S3Peer::aws(const std::vector<std::string> &args, bool mergeStderr) const
{
    std::vector<std::string> argv {"/usr/bin/aws", "--endpoint-url", endpoint()};
    argv.insert(argv.end(), args.begin(), args.end());
    // Keys and region come only from these variables. The config and credentials paths point into
    // m_dir, so the user's own AWS files are not read.
    return RunProcess(argv, {{"AWS_ACCESS_KEY_ID", kAk},
                             {"AWS_SECRET_ACCESS_KEY", kSk},
                             {"AWS_DEFAULT_REGION", "us-east-1"},
                             {"AWS_EC2_METADATA_DISABLED", "true"},
                             {"AWS_CONFIG_FILE", m_dir + "/aws-config"},
                             {"AWS_SHARED_CREDENTIALS_FILE", m_dir + "/aws-credentials"}},
                      mergeStderr);
}

std::string S3Peer::getObject(const std::string &bucket, const std::string &key, bool *ok) const
{
    const std::string target = m_dir + "/fetched.bin";
    ::unlink(target.c_str());
    const ProcessResult r = aws({"s3api", "get-object", "--bucket", bucket, "--key", key, target});
    *ok = r.exitCode == 0;
    return *ok ? ReadFile(target) : std::string();
}

std::string SettingsFor(const std::string &ak, const std::string &sk, int retryPauseMs)
{
    nlohmann::json s;
    // Only Aws keys are set, as the peers' kAk and kSk pair is not assumed here.
    s["DefaultKeys"]["Aws"] = {{"Ak", ak}, {"Sk", sk}};
    s["RetryPauseMs"] = retryPauseMs;
    return s.dump();
}

} // namespace testsupport
