#pragma once
// The program's one leveled logger: a log file per run, echoed to standard output in development.
#include <mutex>
#include <sstream>
#include <string>

#include "utils/Error.h"

namespace logger {

// Creates <dir>/log when missing and opens this run's file; failures are printed and the run goes on.
void Open(const std::string &programDir, bool echo);
// The path of this run's log file (empty when none was opened).
std::string FilePath();
void WriteLine(const char *prefix, const std::string &operands);

namespace detail {
inline void append(std::ostringstream &) {}
template <typename T, typename... Rest>
void append(std::ostringstream &os, const T &first, const Rest &...rest)
{
    os << first;
    if constexpr (sizeof...(rest) > 0) {
        os << ' ';
        append(os, rest...);
    }
}
template <typename... Args>
std::string join(const Args &...args)
{
    std::ostringstream os;
    append(os, args...);
    return os.str();
}
} // namespace detail

template <typename... Args>
void Error(const Args &...args)
{
    WriteLine("ERROR   ", detail::join(args...));
}
template <typename... Args>
void Info(const Args &...args)
{
    WriteLine("INFO    ", detail::join(args...));
}
template <typename... Args>
void Warning(const Args &...args)
{
    WriteLine("WARNING ", detail::join(args...));
}

} // namespace logger
