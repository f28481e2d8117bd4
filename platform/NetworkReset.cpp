/*
 * Runs a network reset command configured by the user through QProcess and reports how it ended.
 * current() answers an installed override, or else a process-wide LinuxNetworkReset that reads its
 * command from the settings store once, on first use. The fake records its calls and returns a
 * result it is given.
 */
#include "NetworkReset.h"

#include <QProcess>
#include <QSettings>

#include <atomic>

const char* const LinuxNetworkReset::kCommandKey = "Network/ResetCommand";

namespace {

std::atomic<NetworkReset*> g_reset{nullptr};

// Reads the list under kCommandKey from the native user-scope store; a missing key gives an empty
// list, so available() is false. Empty entries are removed: ["", "prog", "", "x"] becomes ["prog",
// "x"].
QStringList commandSetting()
{
    const QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Brisol"),
                          QStringLiteral("Corvane"));
    QStringList command = store.value(QLatin1String(LinuxNetworkReset::kCommandKey)).toStringList();
    // A single text is one program without arguments: spaces never split it.
    command.removeAll(QString());
    return command;
}

} // namespace

NetworkReset& NetworkReset::current()
{
    NetworkReset* reset = g_reset.load();
    if (reset)
        return *reset;
    // Built only on the first call without an override, so later changes to the setting are not
    // picked up.
    static LinuxNetworkReset own;
    return own;
}

void NetworkReset::setCurrent(NetworkReset* reset)
{
    g_reset.store(reset);
}

LinuxNetworkReset::LinuxNetworkReset()
    : m_command(commandSetting())
{
}

LinuxNetworkReset::LinuxNetworkReset(QStringList command)
    : m_command(std::move(command))
{
}

bool LinuxNetworkReset::available() const
{
    return !m_command.isEmpty() && !m_command.first().isEmpty();
}

// The same timeoutMs limits both the start and the finish, so the call can block for up to twice
// that long. Standard error is read into a separate channel that is never collected.
NetworkReset::Result LinuxNetworkReset::run(int timeoutMs)
{
    Result result;
    if (!available())
        return result;

    QProcess process;
    process.setProgram(m_command.first());
    process.setArguments(m_command.mid(1));
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(timeoutMs)) {
        result.status = Result::Status::FailedToStart;
        result.error = process.errorString();
        return result;
    }
    // On timeout the process is killed and given a second to end. Whatever output it already wrote
    // is kept, and exitCode stays -1.
    if (!process.waitForFinished(timeoutMs)) {
        result.status = Result::Status::TimedOut;
        result.error = process.errorString();
        process.kill();
        process.waitForFinished(1000);
        result.output = process.readAllStandardOutput();
        return result;
    }
    result.output = process.readAllStandardOutput();
    result.exitCode = process.exitCode();
    if (process.exitStatus() == QProcess::CrashExit) {
        result.status = Result::Status::Crashed;
        result.error = process.errorString();
    } else {
        result.status = Result::Status::Exited;
    }
    return result;
}

NetworkReset::Result FakeNetworkReset::run(int timeoutMs)
{
    // Runs and the timeout are recorded even when unavailable or failing; being unavailable takes
    // precedence over failing.
    ++runs;
    lastTimeoutMs = timeoutMs;
    if (!isAvailable)
        return Result{};
    if (failing)
        return Result{Result::Status::FailedToStart, -1, QByteArray(), QStringLiteral("fake failure")};
    return answer;
}
