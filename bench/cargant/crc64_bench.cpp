// CRC-64 throughput: over memory, and over a file as a finished download is checked (read in blocks
// from the page cache) against a plain read of the same file in the same blocks. The check should
// cost little more than the read itself, far below what a download takes.
// Usage: bench_crc64 [MiB]   (the file's size, default 1024; it goes to a temporary folder)
#include "utils/Crc64.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRounds = 5;

template <typename F>
double bestSeconds(F &&run)
{
    double best = 1e9;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Reads the file in the checksum's own block size and does nothing with the bytes.
void plainRead(int fd)
{
    std::vector<char> block(1 << 20);
    off_t offset = 0;
    while (const ssize_t n = ::pread(fd, block.data(), block.size(), offset)) {
        if (n < 0)
            return;
        offset += n;
    }
}

} // namespace

int main(int argc, char **argv)
{
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    std::vector<char> data(256 << 20);
    std::mt19937_64 random(1);
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
        const uint64_t word = random();
        std::copy(reinterpret_cast<const char *>(&word), reinterpret_cast<const char *>(&word) + 8, &data[i]);
    }
    volatile uint64_t sink = 0;
    const double memory = bestSeconds([&] { sink = crc64::Update(0, data.data(), data.size()); });
    std::printf("memory: %.0f MB/s (256 MiB, best of %d)\n", data.size() / memory / 1e6, kRounds);

    char dir[] = "/tmp/bench-crc64.XXXXXX";
    if (!::mkdtemp(dir))
        return 1;
    const std::string path = std::string(dir) + "/object.bin";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (size_t written = 0; fd >= 0 && written < mib << 20; written += data.size()) {
        const size_t n = std::min(data.size(), (mib << 20) - written);
        if (::write(fd, data.data(), n) != static_cast<ssize_t>(n))
            return 1;
    }
    const double read = bestSeconds([&] { plainRead(fd); });
    const double checked = bestSeconds([&] { sink = crc64::OfFile(fd).first; });
    const double bytes = static_cast<double>(mib << 20);
    std::printf("file of %zu MiB: plain read %.0f MB/s, checksum %.0f MB/s (%.2f times the read's time)\n", mib,
                bytes / read / 1e6, bytes / checked / 1e6, checked / read);
    ::close(fd);
    ::unlink(path.c_str());
    ::rmdir(dir);
    return 0;
}
