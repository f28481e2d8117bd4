#pragma once
// Installs the plug-in's start-up script into the 3ds Max folder the user typed. Unlike the
// automatic repair it checks the source before writing anything and never replaces a script.

#include <QString>

class ManualPluginRepair final
{
public:
    enum class Outcome {
        InvalidFolder,      // no 3dsmax.exe there; nothing touched
        SourceMissing,      // the program's own copy of the script is gone; nothing touched
        CannotCreateFolder,
        AlreadyInstalled,   // left as it is
        Installed,
        CopyFailed
    };

    static const char* const kScriptName;

    // typed: the folder as typed, with back or forward slashes; programDir: where Maxscript/ lies.
    ManualPluginRepair(const QString& typed, const QString& programDir);

    // Always ends with "/".
    QString folder() const { return m_folder; }
    QString programFile() const { return m_folder + QStringLiteral("3dsmax.exe"); }
    QString sourceScript() const;
    QString targetFolder() const { return m_folder + QStringLiteral("stdplugs/cvn"); }
    QString targetScript() const;

    Outcome run() const;

private:
    QString m_folder;
    QString m_programDir;
};
