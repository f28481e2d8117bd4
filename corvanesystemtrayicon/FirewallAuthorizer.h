#pragma once

#include <QString>

class Firewall;

// Makes sure the running program is an enabled authorised application of the firewall's
// current profile. Every failure is logged and nothing else: start-up goes on regardless.
class FirewallAuthorizer final
{
public:
    static constexpr const char* kApplicationName = "Corvane";

    explicit FirewallAuthorizer(Firewall& firewall) : m_firewall(firewall) {}

    // The start-up step: the running executable, with the name above.
    void authorizeFirewall();
    void authorizeFirewall(const QString& imagePath);

    qint32 WindowsFirewallInitialize();
    qint32 WindowsFirewallAppIsEnabled(const QString& imagePath, bool& enabled);
    qint32 WindowsFirewallAddApp(const QString& imagePath, const QString& name);
    void WindowsFirewallCleanup();

private:
    // A text handed to the firewall; OutOfMemory, logged, when it cannot be copied.
    qint32 copyText(const QString& text, bool emptyRefused = false);

    Firewall& m_firewall;
    bool m_profileOpen = false;
};

// The start-up step on the system's firewall.
void authorizeFirewall();
