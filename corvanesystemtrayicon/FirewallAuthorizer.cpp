/*
 * Checks whether the running program is listed and enabled among the firewall's authorised
 * applications, adds it when it is not, and logs every step. authorizeFirewall first enters the
 * apartment, then runs the initialise step, the enabled check and the add in that order, and
 * always calls cleanup. The initialise step records in m_profileOpen whether the profile was
 * opened, so cleanup closes only what was opened. Each step returns a result code tested with
 * failed(), and the first failing code ends that step.
 */
#include "FirewallAuthorizer.h"

#include "Firewall.h"
#include "utils.h"

#include <glog/logging.h>

using FirewallResult::failed;

// The texts name the Windows program whatever the path is: they are the lines support looks for.
#define CORVANE_FW_APP "Authorized application Corvane.exe"

void FirewallAuthorizer::authorizeFirewall()
{
    std::wstring path;
    // If the path cannot be read, the path is left empty and the steps still run with it.
    if (!Utils::getSelfModulePath(path)) {
        LOG(ERROR) << "Utils::getSelfModulePath error";
        path.clear();
    }
    authorizeFirewall(QString::fromStdWString(path));
}

void FirewallAuthorizer::authorizeFirewall(const QString& imagePath)
{
    const qint32 apartment = m_firewall.enterApartment();
    const bool entered = !failed(apartment);
    // ChangedMode means an apartment of another mode already exists. The calls can still run, but
    // the apartment was not entered here, so it is not left at the end.
    if (entered || apartment == FirewallResult::ChangedMode) {
        qint32 hr = WindowsFirewallInitialize();
        if (failed(hr)) {
            LOG(ERROR) << "WindowsFirewallInitialize failed:" << hr;
        } else {
            bool enabled = false;
            hr = WindowsFirewallAppIsEnabled(imagePath, enabled);
            if (failed(hr)) {
                LOG(ERROR) << "WindowsFirewallAppIsEnabled failed:" << hr;
            } else if (!enabled) {
                hr = WindowsFirewallAddApp(imagePath, QString::fromLatin1(kApplicationName));
                if (failed(hr))
                    LOG(ERROR) << "WindowsFirewallAddApp failed:" << hr;
            }
        }
    } else {
        LOG(ERROR) << "CoInitializeEx failed:" << apartment;
    }
    // Runs on every path, including a failed initialise, and closes the profile only if it was
    // opened.
    WindowsFirewallCleanup();
    if (entered)
        m_firewall.leaveApartment();
}

qint32 FirewallAuthorizer::WindowsFirewallInitialize()
{
    // Reset first, so a failure part way through leaves it false.
    m_profileOpen = false;
    qint32 hr = m_firewall.createManager();
    if (failed(hr)) {
        LOG(ERROR) << "CoCreateInstance failed:" << hr;
        return hr;
    }
    hr = m_firewall.openLocalPolicy();
    if (failed(hr)) {
        LOG(ERROR) << "get_LocalPolicy failed:" << hr;
        return hr;
    }
    hr = m_firewall.openCurrentProfile();
    if (failed(hr)) {
        LOG(ERROR) << "get_CurrentProfile failed:" << hr;
        return hr;
    }
    m_profileOpen = true;
    return hr;
}

qint32 FirewallAuthorizer::WindowsFirewallAppIsEnabled(const QString& imagePath, bool& enabled)
{
    enabled = false;
    qint32 hr = m_firewall.openApplications();
    if (failed(hr)) {
        LOG(ERROR) << "get_AuthorizedApplications failed:" << hr;
        return hr;
    }
    hr = copyText(imagePath);
    if (failed(hr))
        return hr;
    // A lookup failure is taken as not listed. The result is then Ok with enabled false, which
    // leads the caller to the add.
    if (failed(m_firewall.findApplication(imagePath))) {
        // Not authorised yet is an answer, not a failure.
        LOG(INFO) << CORVANE_FW_APP " is disabled in the firewall";
        return FirewallResult::Ok;
    }
    bool isEnabled = false;
    hr = m_firewall.readEnabled(imagePath, isEnabled);
    if (failed(hr)) {
        LOG(ERROR) << "get_Enabled failed:" << hr;
        return hr;
    }
    if (isEnabled) {
        enabled = true;
        LOG(INFO) << CORVANE_FW_APP " is enabled in the firewall";
    } else {
        LOG(INFO) << CORVANE_FW_APP " is disabled in the firewall";
    }
    return hr;
}

qint32 FirewallAuthorizer::WindowsFirewallAddApp(const QString& imagePath, const QString& name)
{
    bool enabled = false;
    // Repeats the check so the add can be called on its own; a program that is already enabled is
    // left as it is.
    qint32 hr = WindowsFirewallAppIsEnabled(imagePath, enabled);
    if (failed(hr)) {
        LOG(ERROR) << "WindowsFirewallAppIsEnabled failed:" << hr;
        return hr;
    }
    if (enabled)
        return hr;
    hr = m_firewall.openApplications();
    if (failed(hr)) {
        LOG(ERROR) << "get_AuthorizedApplications failed:" << hr;
        return hr;
    }
    hr = m_firewall.createApplication();
    if (failed(hr)) {
        LOG(ERROR) << "CoCreateInstance failed:" << hr;
        return hr;
    }
    hr = copyText(imagePath);
    if (failed(hr))
        return hr;
    hr = m_firewall.setImageFileName(imagePath);
    if (failed(hr)) {
        LOG(ERROR) << "put_ProcessImageFileName failed:" << hr;
        return hr;
    }
    // An empty name is refused and reported as OutOfMemory, just like a failed copy.
    hr = copyText(name, true);
    if (failed(hr))
        return hr;
    hr = m_firewall.setName(name);
    if (failed(hr)) {
        LOG(ERROR) << "put_Name failed:" << hr;
        return hr;
    }
    hr = m_firewall.addApplication();
    if (failed(hr)) {
        LOG(ERROR) << "Add failed:" << hr;
        return hr;
    }
    LOG(INFO) << CORVANE_FW_APP " is now enabled in the firewall.";
    return hr;
}

qint32 FirewallAuthorizer::copyText(const QString& text, bool emptyRefused)
{
    // A refused empty text and a failed copy give the same OutOfMemory code and the same log line.
    if ((emptyRefused && text.isEmpty()) || failed(m_firewall.copyText(text))) {
        LOG(ERROR) << "SysAllocString failed:" << FirewallResult::OutOfMemory;
        return FirewallResult::OutOfMemory;
    }
    return FirewallResult::Ok;
}

void FirewallAuthorizer::WindowsFirewallCleanup()
{
    if (m_profileOpen)
        m_firewall.closeProfile();
    m_profileOpen = false;
}

void authorizeFirewall()
{
    // Runs the start-up step once through a temporary authoriser over the system's firewall.
    FirewallAuthorizer(Firewall::system()).authorizeFirewall();
}
