/*
 * Picks the power-off in use: the one given to setCurrent, else a LinuxSystemShutdown built on
 * first use. That one runs "systemctl poweroff" through its runner and counts only exit code 0 as
 * accepted.
 */
#include "SystemShutdown.h"

#include <QProcess>

#include <atomic>

namespace {

std::atomic<SystemShutdown*> g_shutdown{nullptr};

SystemShutdown& systemsOwnShutdown()
{
    static LinuxSystemShutdown shutdown;
    return shutdown;
}

} // namespace

SystemShutdown& SystemShutdown::current()
{
    SystemShutdown* shutdown = g_shutdown.load();
    return shutdown ? *shutdown : systemsOwnShutdown();
}

void SystemShutdown::setCurrent(SystemShutdown* shutdown)
{
    g_shutdown.store(shutdown);
}

LinuxSystemShutdown::LinuxSystemShutdown(ProgramRun run)
    : m_run(std::move(run))
{
    if (!m_run) {
        m_run = [](const QString& program, const QStringList& arguments) {
            return QProcess::execute(program, arguments);
        };
    }
}

bool LinuxSystemShutdown::powerOff()
{
    // systemctl returns once logind has queued (or refused) the power-off.
    return m_run(QStringLiteral("systemctl"), {QStringLiteral("poweroff")}) == 0;
}

bool FakeSystemShutdown::powerOff()
{
    // Failing requests are counted too.
    ++requests;
    return !failing;
}
