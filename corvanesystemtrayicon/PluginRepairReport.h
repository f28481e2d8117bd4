#pragma once
// The plug-in repair's report: a JSON array with one object per 3ds Max installation that the
// repair worked on ("name", "version", "install_dir", "result").

#include <QByteArray>
#include <QString>
#include <QVector>

struct PluginRepairEntry
{
    QString version;
    QString installDir;
    bool repaired = true;
};

class PluginRepairReport final
{
public:
    enum class Status { NotJson, NullOrEmpty, Listed };

    // Entries in the report's order. A document that is an object lists nothing; a member that is
    // missing gives an empty text, and only an explicit "result": false counts as a failed repair.
    static Status parse(const QByteArray& stdOut, QVector<PluginRepairEntry>& entries, QString& error);
};
