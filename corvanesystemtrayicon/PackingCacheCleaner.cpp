/*
 * Deletes the working folders and long-named archives that lie directly in tempDir, without
 * looking in subfolders, and sorts each path into the removed or the failed list.
 */
#include "PackingCacheCleaner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

PackingCacheCleaner::Outcome PackingCacheCleaner::clear(const QString& tempDir)
{
    Outcome outcome;
    const QDir temp(tempDir);

    // Name filters ignore letter case unless QDir::CaseSensitive is given.
    const QStringList folders = temp.entryList({QStringLiteral("corvane_*")},
                                               QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden);
    for (const QString& name : folders) {
        const QString path = tempDir + QLatin1Char('/') + name;
        QDir folder(path);
        // A folder that is gone since the listing is counted neither as removed nor as failed.
        if (!folder.exists())
            continue;
        if (folder.removeRecursively())
            outcome.removedFolders << path;
        else
            outcome.failedFolders << path;
    }

    const QStringList archives = temp.entryList({QStringLiteral("*.zip")}, QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    for (const QString& name : archives) {
        const QString path = tempDir + QLatin1Char('/') + name;
        const QFileInfo info(path);
        // baseName stops at the first dot, so "a.b.zip" measures "a"; a 30-character generated
        // name passes, while a short name such as "backup.zip" is kept.
        if (info.baseName().size() < kMinArchiveBaseName || !info.exists())
            continue;
        if (QFile::remove(path))
            outcome.removedFiles << path;
        else
            outcome.failedFiles << path;
    }
    return outcome;
}
