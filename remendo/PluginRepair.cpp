/*
 * Finds installations through a Registry, copies a start-up script into each one and reports the
 * outcome as JSON. run chains the steps: discover scans two parent keys into a map keyed by
 * install folder text, repair calls installScript once per map entry, and report turns the results
 * into a compact JSON array. The registry is held by reference, so it must outlive the
 * PluginRepair that uses it.
 */
#include "PluginRepair.h"

#include "Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

const char kMaxKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Autodesk\\3dsMax";
// The 14.0 key is scanned as a parent of its own, skipping its child named 14.0; the main key
// later lists 14.0 itself among its children.
const char kMax14Key[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Autodesk\\3dsMax\\14.0";
const char kMax14Child[] = "14.0";
const char kPluginFolder[] = "stdplugs/cvn";
const char kExecutable[] = "3dsmax.exe";

} // namespace

PluginRepair::PluginRepair(const Registry& registry, const QString& scriptSource)
    : m_registry(registry), m_scriptSource(scriptSource)
{
}

QMap<QString, InstallRecord> PluginRepair::discover() const
{
    QMap<QString, InstallRecord> installs;
    // Order matters: entries from the main key are inserted second and so replace those found
    // under 14.0 for the same folder text.
    scan(QString::fromLatin1(kMax14Key), QString::fromLatin1(kMax14Child), installs);
    scan(QString::fromLatin1(kMaxKey), QString(), installs);
    return installs;
}

void PluginRepair::scan(const QString& key, const QString& skippedChild,
                        QMap<QString, InstallRecord>& installs) const
{
    // Static, so the pattern is compiled once; it takes the first run of four digits, so "123456"
    // gives "1234", and a name with no such run gives an empty version.
    static const QRegularExpression fourDigits(QStringLiteral("\\d{4}"));
    for (const QString& child : m_registry.childKeys(key)) {
        // An empty skippedChild skips nothing.
        if (!skippedChild.isEmpty() && child == skippedChild)
            continue;
        const QString childKey = key + QLatin1Char('\\') + child;
        const QString installDir = m_registry.stringValue(childKey, QStringLiteral("Installdir"));
        // A child is skipped when it has no Installdir or when the executable under that folder is
        // not a regular file; a folder or missing file in its place fails isFile.
        if (installDir.isEmpty() || !QFileInfo(joinPath(installDir, kExecutable)).isFile())
            continue;
        const QString productName = m_registry.stringValue(childKey, QStringLiteral("ProductName"));
        InstallRecord record;
        // The product name is copied first, so productName still holds the full text for the
        // version match; the prefix and its trailing space are removed wherever they occur, and
        // only in exact case.
        record.name = QString(productName).remove(QStringLiteral("Autodesk "), Qt::CaseSensitive);
        record.version = fourDigits.match(productName).captured(0);
        record.install_dir = installDir;
        // Keyed by folder text as stored: the same text replaces the earlier entry, while one
        // folder written with and without a trailing slash gives two entries.
        installs.insert(installDir, record);
    }
}

QVector<RepairResult> PluginRepair::repair(const QMap<QString, InstallRecord>& installs) const
{
    QVector<RepairResult> results;
    // QMap iterates in key order, so results come out sorted by install folder text.
    for (const InstallRecord& install : installs) {
        RepairResult result;
        result.name = install.name;
        result.version = install.version;
        result.install_dir = install.install_dir;
        result.result = installScript(install.install_dir);
        results << result;
    }
    return results;
}

bool PluginRepair::installScript(const QString& installDir) const
{
    // mkpath's result is not checked here: if the folder cannot be made, the copy at the end of
    // this method returns false.
    const QString folder = joinPath(installDir, kPluginFolder);
    // A folder that cannot be made shows as a failed copy.
    QDir().mkpath(folder);
    const QString target = joinPath(folder, kScriptName);
    const QFileInfo existing(target);
    // A script in use may refuse to go but let itself be moved aside; a ".old" already
    // there blocks the move and so the copy.
    if ((existing.exists() || existing.isSymLink()) && !QFile::remove(target))
        QFile::rename(target, target + QStringLiteral(".old"));
    // QFile::copy does not overwrite, so it succeeds only when the target was removed or moved
    // aside; a missing source also makes it return false.
    return QFile::copy(m_scriptSource, target);
}

QString PluginRepair::report(const QVector<RepairResult>& results)
{
    QJsonArray array;
    for (const RepairResult& result : results) {
        array.append(QJsonObject{
            {QStringLiteral("install_dir"), result.install_dir},
            {QStringLiteral("name"), result.name},
            {QStringLiteral("result"), result.result},
            {QStringLiteral("version"), result.version},
        });
    }
    // QJsonObject stores keys sorted, which is why the fields come out in alphabetical order; an
    // empty list gives "[]".
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QString PluginRepair::run() const
{
    return report(repair(discover()));
}

QString PluginRepair::joinPath(const QString& dir, const QString& name)
{
    QString joined = dir;
    // Strips every trailing slash or backslash but never the last character, so "/opt/max//" with
    // "3dsmax.exe" gives "/opt/max/3dsmax.exe" and "/" with a name gives "/name".
    while (joined.size() > 1 && (joined.endsWith(QLatin1Char('/')) || joined.endsWith(QLatin1Char('\\'))))
        joined.chop(1);
    if (!joined.endsWith(QLatin1Char('/')))
        joined += QLatin1Char('/');
    return joined + name;
}
