// Stands in for ExitWindowsEx with the shutdown privilege enabled on the process token.
// On Linux systemd powers the machine off (systemctl poweroff); its policy decides whether this user may.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class SystemShutdown
{
public:
    virtual ~SystemShutdown() = default;

    // True when the system accepted the request.
    virtual bool powerOff() = 0;

    static SystemShutdown& current();
    // Not owned; nullptr puts the system's own back.
    static void setCurrent(SystemShutdown* shutdown);
};

// Runs a program to its end; its exit code, or a negative value when it did not run or crashed.
using ProgramRun = std::function<int(const QString& program, const QStringList& arguments)>;

class LinuxSystemShutdown final : public SystemShutdown
{
public:
    // Without a runner, the program is run with QProcess::execute.
    explicit LinuxSystemShutdown(ProgramRun run = {});

    bool powerOff() override;

private:
    ProgramRun m_run;
};

// Test double: counts requests and never shuts anything down; fails on demand.
class FakeSystemShutdown final : public SystemShutdown
{
public:
    bool powerOff() override;

    bool failing = false;
    int requests = 0;
};
