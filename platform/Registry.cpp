/*
 * Keeps an in-memory table of registry keys and values, filled from an INI-like file by
 * RegistryFile or by hand in RegistryDouble. Each key is stored under its case-folded path, so
 * lookups ignore case while each entry keeps the spelling first seen. childKeys walks the sorted
 * map from the key's prefix onward and collects one level of names. Neither Registry reads the
 * file after construction, and RegistryDouble reports empty answers while failing.
 */
#include "Registry.h"

#include <QFile>
#include <QSettings>
#include <QSet>

#include <algorithm>

namespace {

const char kSettingsOrganization[] = "Brisol";
const char kSettingsApplication[] = "Corvane";
const char kRegistryFileKey[] = "RegistryFile";

QString normalizedKey(QString key)
{
    // Both separators become "\", and SkipEmptyParts drops empty pieces, so "HKLM//SOFTWARE/" and
    // "\HKLM\SOFTWARE" both become "HKLM\SOFTWARE".
    key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QStringList parts = key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return parts.join(QLatin1Char('\\'));
}

QString folded(const QString& text)
{
    return text.toCaseFolded();
}

QString unquoted(const QString& value)
{
    // Only a value quoted at both ends loses its quotes: "\"a b\"" gives "a b", while a lone "\""
    // (size 1) is kept as it is.
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        return value.mid(1, value.size() - 2);
    return value;
}

} // namespace

void RegistryTable::addKey(const QString& key)
{
    const QString path = normalizedKey(key);
    // operator[] creates the entry when it is missing; a later spelling of the same key in other
    // case keeps the first one's path.
    Key& entry = m_keys[folded(path)];
    if (entry.path.isEmpty())
        entry.path = path;
}

void RegistryTable::setValue(const QString& key, const QString& name, const QString& value)
{
    addKey(key);
    // The value name is folded but the value keeps its case; a repeated name replaces the earlier
    // value.
    m_keys[folded(normalizedKey(key))].values.insert(folded(name), value);
}

QStringList RegistryTable::childKeys(const QString& key) const
{
    // The trailing "\" stops "A\B" from matching "A\BC"; normalized keys never start with "\", so
    // an empty key yields no children.
    const QString prefix = folded(normalizedKey(key)) + QLatin1Char('\\');
    QStringList children;
    QSet<QString> seen;
    // Folded paths sort with their children right behind them; deeper keys imply their parents.
    for (auto it = m_keys.lowerBound(prefix); it != m_keys.end() && it.key().startsWith(prefix); ++it) {
        const int start = prefix.size();
        const int end = it.key().indexOf(QLatin1Char('\\'), start);
        // The child name is cut from the stored spelling; for prefix "hklm\software\" and path
        // "HKLM\SOFTWARE\App\Sub" it gives "App".
        const QString child = it.value().path.mid(start, end < 0 ? -1 : end - start);
        // "X\A" and "X\A\B" both yield "A", so names already taken are skipped.
        if (!seen.contains(folded(child))) {
            seen.insert(folded(child));
            children << child;
        }
    }
    // Sorting ignores case, as the Registry listing order requires.
    std::sort(children.begin(), children.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return children;
}

QString RegistryTable::stringValue(const QString& key, const QString& name) const
{
    const auto it = m_keys.constFind(folded(normalizedKey(key)));
    // A missing key or name gives a null QString.
    return it == m_keys.constEnd() ? QString() : it.value().values.value(folded(name));
}

QString RegistryFile::configuredPath()
{
    const QString fromEnvironment = qEnvironmentVariable(kEnvironmentVariable);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganization,
                             kSettingsApplication);
    const QString fromSetting = settings.value(kRegistryFileKey).toString();
    // An empty stored setting counts as unset.
    return fromSetting.isEmpty() ? QString::fromLatin1(kDefaultPath) : fromSetting;
}

void RegistryFile::setConfiguredPath(const QString& path)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganization,
                       kSettingsApplication);
    // Removing the setting rather than storing "" lets configuredPath fall back to the default.
    if (path.isEmpty())
        settings.remove(kRegistryFileKey);
    else
        settings.setValue(kRegistryFileKey, path);
}

RegistryFile::RegistryFile(const QString& path)
{
    QFile file(path);
    // m_loaded stays false and the table stays empty.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    m_loaded = true;
    QString section;
    // Lines are split on "\n" only; the trim below removes the "\r" of Windows line ends.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // A section naming no path, such as "[]" or "[/]", clears section, so its value lines
            // are dropped until the next valid section.
            section = normalizedKey(line.mid(1, line.size() - 2).trimmed());
            if (!section.isEmpty())
                m_table.addKey(section);
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        // Value lines before any section, lines without "=" and lines opening with "=" (no name)
        // are dropped.
        if (section.isEmpty() || equals <= 0)
            continue;
        // Only the first "=" splits the line: "A=b=c" gives name "A" and value "b=c".
        m_table.setValue(section, line.left(equals).trimmed(), unquoted(line.mid(equals + 1).trimmed()));
    }
}

QStringList RegistryFile::childKeys(const QString& key) const
{
    return m_table.childKeys(key);
}

QString RegistryFile::stringValue(const QString& key, const QString& name) const
{
    return m_table.stringValue(key, name);
}

void RegistryDouble::setValue(const QString& key, const QString& name, const QString& value)
{
    m_table.setValue(key, name, value);
}

QStringList RegistryDouble::childKeys(const QString& key) const
{
    // While failing, keys set before or during the failure are kept and come back after
    // setFailing(false).
    return m_failing ? QStringList() : m_table.childKeys(key);
}

QString RegistryDouble::stringValue(const QString& key, const QString& name) const
{
    return m_failing ? QString() : m_table.stringValue(key, name);
}
