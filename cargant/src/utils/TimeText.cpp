/*
 * Formats a time_t as local strftime text, as a compact UTC request stamp and as the fixed HTTP
 * date, and parses that HTTP date back to epoch seconds. HttpDate and ParseHttpDate share the day
 * and month name tables, so the names one writes are the ones the other accepts. NowMs reads the
 * system clock in milliseconds.
 */
#include "utils/TimeText.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace timetext {

namespace {
const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
} // namespace

std::string Local(std::time_t t, const char *format)
{
    std::tm tm {};
    localtime_r(&t, &tm);
    char buf[64];
    // strftime returns 0 when the text does not fit in 64 bytes, so an overlong result comes back
    // as an empty string, not as truncated text.
    const size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string AmzDate(std::time_t t)
{
    std::tm tm {};
    gmtime_r(&t, &tm);
    char buf[32];
    const size_t n = std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return std::string(buf, n);
}

std::string HttpDate(std::time_t t)
{
    std::tm tm {};
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

bool ParseHttpDate(const std::string &text, int64_t &seconds)
{
    // Fixed form: "Sat, 05 Mar 2022 08:15:30 GMT", exactly 29 characters.
    if (text.size() != 29 || text.compare(3, 2, ", ") != 0 || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.compare(25, 4, " GMT") != 0)
        return false;
    // The weekday name only has to be one of the seven; it is never checked against the weekday
    // the date actually falls on.
    bool dayOk = false;
    for (const char *d : days)
        dayOk = dayOk || text.compare(0, 3, d) == 0;
    int month = -1;
    for (int i = 0; i < 12; ++i)
        if (text.compare(8, 3, months[i]) == 0)
            month = i;
    // Only the digits 0 to 9 are accepted, so a sign or a blank inside a numeric field makes the
    // whole parse fail.
    auto number = [&](size_t pos, size_t len, int &out) {
        out = 0;
        for (size_t i = pos; i < pos + len; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    int day, year, hour, minute, second;
    if (!dayOk || month < 0 || !number(5, 2, day) || !number(12, 4, year) || !number(17, 2, hour) ||
        !number(20, 2, minute) || !number(23, 2, second))
        return false;
    if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return false;
    std::tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm normalises out-of-range fields, so 31 Feb 2022 comes back as 3 Mar with tm_mday 3; a
    // changed tm_mday reveals a day the month lacks.
    const std::time_t t = timegm(&tm);
    if (tm.tm_mday != day) // 31 Feb and the like
        return false;
    seconds = static_cast<int64_t>(t);
    return true;
}

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace timetext
