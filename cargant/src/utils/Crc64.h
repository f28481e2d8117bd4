#pragma once
// The CRC-64 that OSS and COS state for a whole object: the ECMA-182 polynomial, reflected, with all
// ones as start value and final xor ("123456789" gives 0x995DC9BBDF1939FA).
#include <cstddef>
#include <cstdint>
#include <utility>

namespace crc64 {

// The CRC of the bytes that gave crc followed by these (crc 0 for a start: the CRC of nothing).
uint64_t Update(uint64_t crc, const void *data, size_t size);

// The CRC of the open file's bytes from its start to its end, read in blocks of bounded size; with 0,
// or the reason (an errno value) of the read that failed.
std::pair<uint64_t, int> OfFile(int fd);

} // namespace crc64
