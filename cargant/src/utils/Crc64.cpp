#include "utils/Crc64.h"

#include <array>
#include <cerrno>
#include <memory>
#include <unistd.h>

namespace crc64 {

namespace {

constexpr uint64_t kReflectedPolynomial = 0xC96C5795D7870F42ULL;

// Eight tables, one per byte position of a 64-bit word: a word is folded in at once instead of a
// byte at a time, which keeps the check at disk speed.
using Tables = std::array<std::array<uint64_t, 256>, 8>;

constexpr Tables makeTables()
{
    Tables t {};
    for (uint64_t i = 0; i < 256; ++i) {
        uint64_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1) ? kReflectedPolynomial : 0);
        t[0][i] = crc;
    }
    for (size_t k = 1; k < t.size(); ++k)
        for (size_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
    return t;
}

constexpr Tables kTables = makeTables();

} // namespace

uint64_t Update(uint64_t crc, const void *data, size_t size)
{
    const auto *p = static_cast<const unsigned char *>(data);
    const auto &t = kTables;
    crc = ~crc;
    for (; size >= 8; size -= 8, p += 8) {
        // Bytes in file order, whatever the machine's own order.
        const uint64_t word = uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24 |
            uint64_t(p[4]) << 32 | uint64_t(p[5]) << 40 | uint64_t(p[6]) << 48 | uint64_t(p[7]) << 56;
        crc ^= word;
        crc = t[7][crc & 0xff] ^ t[6][(crc >> 8) & 0xff] ^ t[5][(crc >> 16) & 0xff] ^ t[4][(crc >> 24) & 0xff] ^
            t[3][(crc >> 32) & 0xff] ^ t[2][(crc >> 40) & 0xff] ^ t[1][(crc >> 48) & 0xff] ^ t[0][crc >> 56];
    }
    for (; size > 0; --size, ++p)
        crc = t[0][(crc ^ *p) & 0xff] ^ (crc >> 8);
    return ~crc;
}

std::pair<uint64_t, int> OfFile(int fd)
{
    constexpr size_t kBlock = 1 << 20;
    const std::unique_ptr<char[]> block(new char[kBlock]);
    uint64_t crc = 0;
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, block.get(), kBlock, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {0, errno};
        if (n == 0)
            return {crc, 0};
        crc = Update(crc, block.get(), static_cast<size_t>(n));
        offset += n;
    }
}

} // namespace crc64
