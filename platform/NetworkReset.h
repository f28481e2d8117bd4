// Stands in for resetting the Windows network stack ("cmd /c netsh winsock reset").
// Linux has no user-level counterpart: the command named in the user's settings runs, if any.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class NetworkReset
{
public:
    struct Result
    {
        enum class Status {
            Unavailable,   // nothing to run on this system
            FailedToStart,
            TimedOut,      // ended by us after the wait ran out
            Crashed,
            Exited         // see exitCode and output
        };
        Status status = Status::Unavailable;
        int exitCode = -1;
        QByteArray output;   // standard output, in the system's local 8-bit encoding
        QString error;       // why it did not run to its end, for the log
    };

    virtual ~NetworkReset() = default;

    virtual bool available() const = 0;
    // Runs the reset and waits for it at most timeoutMs.
    virtual Result run(int timeoutMs) = 0;

    static NetworkReset& current();
    // Not owned; nullptr puts the system's own back.
    static void setCurrent(NetworkReset* reset);
};

class LinuxNetworkReset final : public NetworkReset
{
public:
    // The key of the user's settings store (organisation "Brisol", application "Corvane"): a list,
    // the program first, then its arguments. No shell is involved.
    static const char* const kCommandKey;

    // Reads the command from the user's settings store.
    LinuxNetworkReset();
    explicit LinuxNetworkReset(QStringList command);

    bool available() const override;
    Result run(int timeoutMs) override;

    QStringList command() const { return m_command; }

private:
    QStringList m_command;
};

// Test double: answers with the result it is given, or fails to start on demand.
class FakeNetworkReset final : public NetworkReset
{
public:
    bool available() const override { return isAvailable; }
    Result run(int timeoutMs) override;

    bool isAvailable = true;
    bool failing = false;
    Result answer{Result::Status::Exited, 0, QByteArray(), QString()};
    int runs = 0;
    int lastTimeoutMs = 0;
};
