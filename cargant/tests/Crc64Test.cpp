// The CRC-64 the OSS and COS stores state for a whole object, against its published check value,
// fixed vectors and a bit-at-a-time reference, over memory and over a file read in blocks.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "TestSupport.h"
#include "utils/Crc64.h"

namespace {

uint64_t of(const std::string &data) { return crc64::Update(0, data.data(), data.size()); }

// The definition itself, a bit at a time: reflected ECMA-182, all ones in and out.
uint64_t bitwise(const std::string &data)
{
    uint64_t crc = ~uint64_t(0);
    for (const char c : data) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1) ? 0xC96C5795D7870F42ULL : 0);
    }
    return ~crc;
}

TEST(Crc64, CheckValueAndFixedVectors)
{
    std::string allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes += static_cast<char>(i);
    const std::pair<std::string, uint64_t> cases[] = {
        {"", 0},
        {"123456789", 0x995DC9BBDF1939FAULL}, // the check value of these parameters
        {"a", 0x330284772E652B05ULL},
        {"abc", 0x2CD8094A1A277627ULL},
        {"The quick brown fox jumps over the lazy dog", 0x5B5EB8C2E54AA1C4ULL},
        {allBytes, 0x72414B2F65DB3AB0ULL},
        {std::string(4096, '\0'), 0x26D3D39425EAF0A5ULL},
    };
    for (const auto &[data, crc] : cases) {
        EXPECT_EQ(of(data), crc) << data.size() << " bytes";
        EXPECT_EQ(bitwise(data), crc) << data.size() << " bytes";
    }
}

// Any length, any start in memory, and any split into two calls give the reference's value: the
// eight-byte steps and the byte-wise rest meet without a seam.
TEST(Crc64, EveryLengthOffsetAndSplitMatchesTheReference)
{
    const std::string data = testsupport::RandomBytes(200, 64);
    for (size_t start = 0; start < 9; ++start) {
        for (size_t length = 0; start + length <= 80; ++length) {
            const std::string piece = data.substr(start, length);
            const uint64_t expected = bitwise(piece);
            ASSERT_EQ(crc64::Update(0, data.data() + start, length), expected) << start << "+" << length;
            for (size_t split = 0; split <= length; ++split) {
                const uint64_t first = crc64::Update(0, piece.data(), split);
                ASSERT_EQ(crc64::Update(first, piece.data() + split, length - split), expected)
                    << start << "+" << length << " split at " << split;
            }
        }
    }
}

// A file is read from its start to its end in blocks, whatever the position of the descriptor; a
// descriptor that cannot be read answers the reason.
TEST(Crc64, FileIsReadWholeInBlocks)
{
    const std::string dir = testsupport::MakeTestDir("crc64");
    struct Case {
        const char *name;
        size_t size;
    };
    // Blocks are 1 MiB: none, less than one, exactly two, and two and a bit.
    const Case cases[] = {{"empty", 0}, {"small", 1000}, {"two_blocks", 2 << 20}, {"beyond_two_blocks", (2 << 20) + 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = testsupport::RandomBytes(c.size, 65);
        const std::string path = dir + "/" + c.name;
        testsupport::WriteFile(path, data);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::lseek(fd, 0, SEEK_END);
        EXPECT_EQ(crc64::OfFile(fd), std::make_pair(bitwise(data), 0));
        ::close(fd);
    }
    const int writeOnly = ::open((dir + "/small").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writeOnly, 0);
    EXPECT_EQ(crc64::OfFile(writeOnly).second, EBADF);
    ::close(writeOnly);
}

} // namespace
