/*
 * Replaces or overlays a folder with the contents of an archive unpacked through Utils. apply
 * first refuses an archive whose entries would leave the target. It then unpacks into a hidden
 * staging folder beside the target and swaps it in by renames, setting the old folder aside and
 * putting it back if the swap fails. QTemporaryDir removes whatever is left on any return.
 * digestMatches compares the text Utils::fileMd5 gives for the archive with the contents of a
 * digest file.
 */
#include "FolderUpdate.h"

#include "utils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <glog/logging.h>

namespace {

// Copies the contents of from into to, links as links; false at the first failure.
bool copyContents(const QString& from, const QString& to)
{
    // Hidden and system entries and every subfolder are walked, while . and .. are skipped.
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir source(from);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString target = to + QLatin1Char('/') + source.relativeFilePath(path);
        bool ok = false;
        // Links are recreated pointing at the same target rather than followed.
        if (info.isSymLink())
            ok = QFile::link(info.symLinkTarget(), target);
        else if (info.isDir())
            ok = QDir().mkpath(target);
        else
            ok = QFile::copy(path, target);
        if (!ok) {
            LOG(ERROR) << "FolderUpdate: cannot copy " << path.toStdString() << " to " << target.toStdString();
            return false;
        }
    }
    return true;
}

} // namespace

bool FolderUpdate::apply(const QString& archive, const QString& dstDir, Mode mode, Prompts prompts,
                         const std::function<void(int)>& progress)
{
    QString offending;
    if (!Utils::sevenZipEntriesStayInside(archive, offending)) {
        LOG(ERROR) << "FolderUpdate: " << archive.toStdString() << " refused"
                   << (offending.isEmpty() ? std::string() : ", entry " + offending.toStdString());
        return false;
    }

    // Gives an absolute, cleaned path, so "a/b/../c/" becomes "a/c" under the current folder.
    const QFileInfo dst(QDir::cleanPath(QFileInfo(dstDir).absoluteFilePath()));
    const QString parent = dst.absolutePath();
    if (!QDir().mkpath(parent)) {
        LOG(ERROR) << "FolderUpdate: cannot create " << parent.toStdString();
        return false;
    }
    // Beside the folder, on the same file system, so the swap is a rename.
    QTemporaryDir staging(parent + QStringLiteral("/.") + dst.fileName() + QStringLiteral(".new-XXXXXX"));
    if (!staging.isValid()) {
        LOG(ERROR) << "FolderUpdate: cannot create a folder beside " << dst.filePath().toStdString();
        return false;
    }
    // A new folder gets owner read, write and execute, plus read and execute for group and others
    // (0755). An existing folder keeps its own permissions.
    const bool existed = dst.isDir();
    QFile::setPermissions(staging.path(), existed ? dst.permissions()
                                                  : QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                        | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                        | QFileDevice::ExeOther);
    // Overlay starts from a copy of the current contents, so archive files overwrite them and the
    // rest stay; any other mode starts empty. A failed copy returns false, and the staging folder
    // is removed.
    if (mode == Mode::Overlay && existed && !copyContents(dst.filePath(), staging.path()))
        return false;

    // Wraps progress so an empty function is never called.
    const auto report = [&progress](int percent) {
        if (progress)
            progress(percent);
    };
    // AssumeYes picks sevenZipUnCompress; any other prompt setting picks sevenZipUnCompressEx.
    const bool unpacked = prompts == Prompts::AssumeYes
                              ? Utils::sevenZipUnCompress(archive, staging.path(), report)
                              : Utils::sevenZipUnCompressEx(archive, staging.path(), report);
    if (!unpacked) {
        LOG(ERROR) << "FolderUpdate: unpacking " << archive.toStdString() << " failed";
        return false;
    }

    QDir dir;
    // When there is no folder yet, a single rename puts the staging folder in place.
    if (!existed) {
        if (!dir.rename(staging.path(), dst.filePath())) {
            LOG(ERROR) << "FolderUpdate: cannot move the new folder to " << dst.filePath().toStdString();
            return false;
        }
        return true;
    }
    QTemporaryDir old(parent + QStringLiteral("/.") + dst.fileName() + QStringLiteral(".old-XXXXXX"));
    // A unique name is reserved, its empty folder removed, and the current folder renamed onto
    // that name, so the rename target does not exist beforehand.
    if (!old.isValid() || !dir.rmdir(old.path()) || !dir.rename(dst.filePath(), old.path())) {
        LOG(ERROR) << "FolderUpdate: cannot set " << dst.filePath().toStdString() << " aside";
        return false;
    }
    if (!dir.rename(staging.path(), dst.filePath())) {
        LOG(ERROR) << "FolderUpdate: cannot move the new folder to " << dst.filePath().toStdString();
        // Tries to put the previous folder back under its own name.
        dir.rename(old.path(), dst.filePath());
        return false;
    }
    // old's destructor removes the previous contents.
    return true;
}

bool FolderUpdate::digestMatches(const QString& archive, const QString& digestFile)
{
    QString digest;
    if (!Utils::fileMd5(archive, digest) || digest.isEmpty())
        return false;
    QFile file(digestFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Compares bytes exactly: the file must hold the digest text with nothing around it, so a
    // trailing newline makes it fail.
    return file.readAll() == digest.toLatin1();
}
