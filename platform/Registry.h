// Stands in for the Windows registry's machine-wide keys, read only.
// On Linux the keys and their string values are read from an INI-like registry file.
#pragma once

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

// Keys are full paths with "\" between the parts ("HKEY_LOCAL_MACHINE\SOFTWARE\..."); key and
// value names are compared ignoring letter case, as the registry does. There is one view:
// nothing here tells 32-bit from 64-bit programs.
class Registry
{
public:
    virtual ~Registry() = default;

    // Names of the direct child keys of key, in the registry's listing order (alphabetical,
    // case ignored); empty when the key is missing or cannot be read.
    virtual QStringList childKeys(const QString& key) const = 0;
    // The string value called name under key; empty when it is missing.
    virtual QString stringValue(const QString& key, const QString& name) const = 0;
};

// Keys and values held in memory; RegistryFile fills one from its file.
class RegistryTable
{
public:
    void addKey(const QString& key);
    void setValue(const QString& key, const QString& name, const QString& value);
    QStringList childKeys(const QString& key) const;
    QString stringValue(const QString& key, const QString& name) const;

private:
    struct Key
    {
        QString path;
        QHash<QString, QString> values;
    };
    // Keyed by the folded path, so lookups ignore case and keep the spelling of the file.
    QMap<QString, Key> m_keys;
};

// The registry file, sections naming keys and lines naming values:
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Autodesk\3dsMax\2020.0]
//   Installdir=/opt/3ds Max 2020/
//   ProductName="Autodesk 3ds Max 2020"
// Blank lines and lines opening with ";" or "#" are skipped; a value may be quoted to keep
// its outer blanks; "/" in a section name counts as "\".
class RegistryFile final : public Registry
{
public:
    static constexpr const char* kEnvironmentVariable = "CORVANE_REGISTRY_FILE";
    static constexpr const char* kDefaultPath = "/etc/corvane/registry.ini";

    // The environment variable first, then the setting "RegistryFile" of the user's settings
    // store, then kDefaultPath.
    static QString configuredPath();
    static void setConfiguredPath(const QString& path);

    // A missing or unreadable file is a registry without keys.
    explicit RegistryFile(const QString& path = configuredPath());

    bool isLoaded() const { return m_loaded; }
    QStringList childKeys(const QString& key) const override;
    QString stringValue(const QString& key, const QString& name) const override;

private:
    RegistryTable m_table;
    bool m_loaded = false;
};

// For tests: keys set by hand, and a registry that cannot be read when told to fail.
class RegistryDouble final : public Registry
{
public:
    void setValue(const QString& key, const QString& name, const QString& value);
    void setFailing(bool failing) { m_failing = failing; }

    QStringList childKeys(const QString& key) const override;
    QString stringValue(const QString& key, const QString& name) const override;

private:
    RegistryTable m_table;
    bool m_failing = false;
};
