#pragma once
// toolbox.ini in the program folder: the tool-box page's switch that decides whether the 3ds Max
// plug-in may show its tool box. Every key of the file is spelled here only.

#include <QString>

class ToolBoxSettings final
{
public:
    explicit ToolBoxSettings(const QString& programDir);

    QString path() const { return m_path; }
    // An absent file or key reads as off.
    bool alreadyOpen() const;
    bool setAlreadyOpen(bool on);

    // Who may have the tool box: a balance above 50, or else a member level of 2 (gold) or more.
    // Callers ask for the level only when the balance falls short.
    static bool balanceQualifies(float balance) { return balance > 50.0f; }
    static bool levelQualifies(int vipLevel) { return vipLevel >= 2; }

private:
    QString m_path;
};
