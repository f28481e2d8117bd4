#pragma once

#include "remendo_global.h"

#include <QMap>
#include <QString>
#include <QVector>

class Registry;

struct InstallRecord
{
    QString name;
    QString version;
    QString install_dir;
};

struct RepairResult
{
    QString name;
    QString version;
    QString install_dir;
    bool result = false;
};

// The repair Remendo runs, with the registry and the script to copy handed in.
class REMENDO_EXPORT PluginRepair final
{
public:
    static constexpr const char* kScriptName = "corvane_startup.mse";

    PluginRepair(const Registry& registry, const QString& scriptSource);

    // Install folder (the text as stored) to its record; a later listing replaces an earlier one.
    QMap<QString, InstallRecord> discover() const;
    QVector<RepairResult> repair(const QMap<QString, InstallRecord>& installs) const;
    static QString report(const QVector<RepairResult>& results);
    // discover, repair and report.
    QString run() const;

    // dir and name joined by exactly one "/", whether or not dir ends in a separator.
    static QString joinPath(const QString& dir, const QString& name);

private:
    void scan(const QString& key, const QString& skippedChild, QMap<QString, InstallRecord>& installs) const;
    bool installScript(const QString& installDir) const;

    const Registry& m_registry;
    QString m_scriptSource;
};
