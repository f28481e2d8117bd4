/*
 * Builds every path of a manual plug-in install from the typed 3ds Max folder and the program's
 * folder. run checks them in a fixed order and stops at the first check that fails, so nothing is
 * written until the folder holds 3dsmax.exe and the source script exists.
 */
#include "ManualPluginRepair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

const char* const ManualPluginRepair::kScriptName = "corvane_startup.mse";

ManualPluginRepair::ManualPluginRepair(const QString& typed, const QString& programDir)
    : m_folder(typed)
    , m_programDir(programDir)
{
    // Forward slashes and a trailing slash let every path getter simply append; "C:\Max" becomes
    // "C:/Max/".
    m_folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!m_folder.endsWith(QLatin1Char('/')))
        m_folder += QLatin1Char('/');
}

QString ManualPluginRepair::sourceScript() const
{
    return m_programDir + QStringLiteral("/Maxscript/") + QLatin1String(kScriptName);
}

QString ManualPluginRepair::targetScript() const
{
    return targetFolder() + QLatin1Char('/') + QLatin1String(kScriptName);
}

ManualPluginRepair::Outcome ManualPluginRepair::run() const
{
    if (!QFileInfo(programFile()).isFile())
        return Outcome::InvalidFolder;
    if (!QFileInfo(sourceScript()).isFile())
        return Outcome::SourceMissing;
    if (!QFileInfo(targetFolder()).isDir() && !QDir().mkpath(targetFolder()))
        return Outcome::CannotCreateFolder;
    // A dangling symbolic link also counts as installed, because exists() follows links and would
    // call it missing.
    if (QFileInfo::exists(targetScript()) || QFileInfo(targetScript()).isSymLink())
        return Outcome::AlreadyInstalled;
    return QFile::copy(sourceScript(), targetScript()) ? Outcome::Installed : Outcome::CopyFailed;
}
