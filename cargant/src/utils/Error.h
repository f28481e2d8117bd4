#pragma once
// A failure as a value: none, or a message that the result line or the log prints.
#include <ostream>
#include <string>
#include <utility>

class Error final {
public:
    Error() = default;
    explicit Error(std::string message) : m_failed(true), m_message(std::move(message)) {}

    explicit operator bool() const { return m_failed; }
    const std::string &message() const { return m_message; }
    // How the program's lines print an error: its message, or "<nil>" for none.
    std::string text() const { return m_failed ? m_message : std::string("<nil>"); }

    bool operator==(const Error &other) const
    {
        return m_failed == other.m_failed && m_message == other.m_message;
    }
    bool operator!=(const Error &other) const { return !(*this == other); }

private:
    bool m_failed = false;
    std::string m_message;
};

inline std::ostream &operator<<(std::ostream &os, const Error &e) { return os << e.text(); }
