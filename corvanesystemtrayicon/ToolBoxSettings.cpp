/*
 * Reads and writes one boolean in the Manual group of toolbox.ini, opening the file afresh on each
 * call so that changes made by others are seen.
 */
#include "ToolBoxSettings.h"

#include <QSettings>

namespace {
const char* const kGroup = "Manual";
const char* const kAlreadyOpen = "AlreadyOpen";
} // namespace

ToolBoxSettings::ToolBoxSettings(const QString& programDir)
    : m_path(programDir + QStringLiteral("/toolbox.ini"))
{
}

bool ToolBoxSettings::alreadyOpen() const
{
    QSettings ini(m_path, QSettings::IniFormat);
    ini.beginGroup(QLatin1String(kGroup));
    return ini.value(QLatin1String(kAlreadyOpen)).toBool();
}

bool ToolBoxSettings::setAlreadyOpen(bool on)
{
    QSettings ini(m_path, QSettings::IniFormat);
    ini.beginGroup(QLatin1String(kGroup));
    ini.setValue(QLatin1String(kAlreadyOpen), on);
    ini.endGroup();
    // sync writes the file now, so status reports whether the write reached it.
    ini.sync();
    return ini.status() == QSettings::NoError;
}
