// What the fields of an answer cost the HTTP client: a GET of 100,000 bytes from a loopback server whose
// answer carries no further field, then FIELDS more empty fields ("a:"), then the ETag FIELDS times
// over with the same value, each checked as a download checks it. The cost should grow with the
// answer's size, never with the square of its field count: the extra time stays far below a second.
// Usage: bench_cargant_fields [FIELDS]   (default 40000; the ETag's, at 7 bytes each, up to 43000 fit
// within libcurl's 300 KB for a header block, and any more are left out)
#include "RawAnswerServer.h"
#include "service/DownloadTarget.h"
#include "utils/HttpClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

constexpr int kRounds = 3;
constexpr int64_t kBodySize = 100000;

double threadCpuSeconds()
{
    timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

struct Cost {
    double wall = 1e9;
    double cpu = 1e9; // of the thread that runs the transfer: the client's own work
};

// The best of kRounds GETs of an answer whose header block carries extra after the ETag line.
Cost fetch(testsupport::RawAnswerServer &server, const std::string &extra)
{
    server.answer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize) + "\r\nETag: v\r\n" + extra +
                  "Connection: close\r\n\r\n" + std::string(kBodySize, 'x'));
    Cost best;
    for (int i = 0; i < kRounds; ++i) {
        http::Request request;
        request.url = server.url();
        int64_t received = 0;
        request.onBody = [&](const char *, size_t n) {
            received += static_cast<int64_t>(n);
            return true;
        };
        http::Response answer;
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuSeconds();
        const Error err = http::Perform(request, answer);
        const double cpu = threadCpuSeconds() - cpuStart;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        download::Asked asked;
        asked.size = kBodySize;
        asked.etag = "v";
        const download::Verdict verdict = download::CheckAnswer(answer, asked, received);
        if (err || verdict.error) {
            std::fprintf(stderr, "the answer failed: %s\n", (err ? err : verdict.error).message().c_str());
            std::exit(1);
        }
        best.wall = std::min(best.wall, wall);
        best.cpu = std::min(best.cpu, cpu);
    }
    return best;
}

std::string lines(const std::string &line, long count)
{
    std::string out;
    out.reserve(line.size() * static_cast<size_t>(count));
    for (long i = 0; i < count; ++i)
        out += line;
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    const long fields = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 40000;
    http::GlobalInit();
    testsupport::RawAnswerServer server;
    const Cost none = fetch(server, "");
    std::printf("GET of %lld bytes, best of %d; extra: over the answer without further fields\n",
                static_cast<long long>(kBodySize), kRounds);
    std::printf("%-28s %9s %9s %9s %9s\n", "answer", "wall_s", "cpu_s", "extra_s", "extra_cpu");
    auto report = [&](const char *name, const Cost &c) {
        std::printf("%-28s %9.3f %9.3f %9.3f %9.3f\n", name, c.wall, c.cpu, c.wall - none.wall, c.cpu - none.cpu);
    };
    report("no further field", none);
    report((std::to_string(fields) + " empty fields").c_str(), fetch(server, lines("a:\r\n", fields)));
    const long etags = std::min(fields, 43000L);
    report((std::to_string(etags) + " more of the ETag").c_str(), fetch(server, lines("ETag:v\n", etags)));
    return 0;
}
