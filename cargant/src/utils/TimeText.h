#pragma once
// Date texts of the log, the file names and the S3 protocol.
#include <cstdint>
#include <ctime>
#include <string>

namespace timetext {

// strftime on the local time of t.
std::string Local(std::time_t t, const char *format);
// The S3 request time, 20221231T235959Z.
std::string AmzDate(std::time_t t);
// The HTTP date of t, "Sat, 05 Mar 2022 08:15:30 GMT".
std::string HttpDate(std::time_t t);
// "Sat, 05 Mar 2022 08:15:30 GMT" to seconds since the epoch; false when it does not parse.
bool ParseHttpDate(const std::string &text, int64_t &seconds);
int64_t NowMs();

} // namespace timetext
