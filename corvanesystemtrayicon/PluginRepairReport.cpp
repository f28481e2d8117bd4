/*
 * Turns the repair program's standard output into entries, one per element of the top-level array.
 */
#include "PluginRepairReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

PluginRepairReport::Status PluginRepairReport::parse(const QByteArray& stdOut, QVector<PluginRepairEntry>& entries,
                                                     QString& error)
{
    entries.clear();
    QJsonParseError parseError;
    // The round trip through QString turns invalid UTF-8 bytes into replacement characters before
    // parsing.
    const QJsonDocument document = QJsonDocument::fromJson(QString::fromUtf8(stdOut).toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = parseError.errorString();
        return Status::NotJson;
    }
    // "[]" and "{}" are empty too, whatever QJsonDocument::isEmpty makes of them.
    const bool empty = document.isArray() ? document.array().isEmpty() : document.object().isEmpty();
    if (document.isNull() || document.isEmpty() || empty)
        return Status::NullOrEmpty;

    const QJsonArray list = document.array();
    for (const QJsonValue& value : list) {
        // An element that is no object gives an empty map, and so an entry with empty texts that
        // counts as repaired.
        const QVariantMap item = value.toVariant().toMap();
        PluginRepairEntry entry;
        entry.version = item.value(QStringLiteral("version")).toString();
        entry.installDir = item.value(QStringLiteral("install_dir")).toString();
        const QVariant result = item.value(QStringLiteral("result"));
        // Only a JSON boolean false fails: "result": 0, "result": "false" or no result member at
        // all count as repaired.
        entry.repaired = !(result.type() == QVariant::Bool && !result.toBool());
        entries.push_back(entry);
    }
    return Status::Listed;
}
