#pragma once
// The packing cache in the user's own temporary folder: the working folders "corvane_*" and the
// scene archives with long generated names. The cleaner removes them and says what it could not.

#include <QString>
#include <QStringList>

class PackingCacheCleaner final
{
public:
    // Archives whose base name (up to the first dot) is shorter are the user's, not ours.
    static constexpr int kMinArchiveBaseName = 30;

    struct Outcome
    {
        QStringList removedFolders;
        QStringList removedFiles;
        QStringList failedFolders;
        QStringList failedFiles;
        bool ok() const { return failedFolders.isEmpty() && failedFiles.isEmpty(); }
    };

    // tempDir with forward slashes; symbolic links are never followed nor removed.
    static Outcome clear(const QString& tempDir);
};
