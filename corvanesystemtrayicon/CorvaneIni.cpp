/*
 * Reads and writes two boolean switches in corvane.ini through one QSettings store, each in its
 * own group. Every write is synced to disk at once, so the returned status covers that write.
 */
#include "CorvaneIni.h"

#include <QFileInfo>

namespace {
const char* const kAutoGroup = "AutoDownload";
const char* const kAutoOpenDir = "autoOpenDir";
const char* const kManualGroup = "ManualDownload";
const char* const kManualOpenDir = "manualOpenDir";
} // namespace

CorvaneIni::CorvaneIni(const QString& programDir)
    : m_path(programDir + QStringLiteral("/corvane.ini"))
    , m_store(m_path, QSettings::IniFormat)
{
}

bool CorvaneIni::exists() const
{
    return QFileInfo::exists(m_path);
}

bool CorvaneIni::writeDefaults()
{
    // Both writes run before the results are combined, so a failed first write does not skip the
    // second.
    const bool autoOk = write(kAutoGroup, kAutoOpenDir, true);
    return write(kManualGroup, kManualOpenDir, false) && autoOk;
}

bool CorvaneIni::autoOpenDir() const
{
    return read(kAutoGroup, kAutoOpenDir);
}

bool CorvaneIni::setAutoOpenDir(bool open)
{
    return write(kAutoGroup, kAutoOpenDir, open);
}

bool CorvaneIni::manualOpenDir() const
{
    return read(kManualGroup, kManualOpenDir);
}

bool CorvaneIni::setManualOpenDir(bool open)
{
    return write(kManualGroup, kManualOpenDir, open);
}

bool CorvaneIni::write(const char* group, const char* key, bool value)
{
    m_store.beginGroup(QLatin1String(group));
    m_store.setValue(QLatin1String(key), value);
    m_store.endGroup();
    // Syncing here makes status() report whether this write reached the file, not only the
    // in-memory change.
    m_store.sync();
    return m_store.status() == QSettings::NoError;
}

bool CorvaneIni::read(const char* group, const char* key) const
{
    m_store.beginGroup(QLatin1String(group));
    // A missing key, or one that cannot convert, yields the false default.
    const bool value = m_store.value(QLatin1String(key), false).toBool();
    m_store.endGroup();
    return value;
}
