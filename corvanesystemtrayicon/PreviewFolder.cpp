#include "PreviewFolder.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

const char kFolderName[] = "corvane_preview";

bool ownFolder(const QByteArray& native, struct stat* info)
{
    return ::lstat(native.constData(), info) == 0 && S_ISDIR(info->st_mode) && info->st_uid == ::getuid();
}

} // namespace

namespace PreviewFolder {

QString userPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return QDir::cleanPath(runtime) + QLatin1Char('/') + QLatin1String(kFolderName);
    return QDir::tempPath().replace(QLatin1Char('\\'), QLatin1Char('/')) + QLatin1Char('/')
        + QLatin1String(kFolderName) + QLatin1Char('-') + QString::number(::getuid());
}

bool prepare(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat info {};
    if (!ownFolder(native, &info))
        return false;
    return (info.st_mode & 077) == 0 || ::chmod(native.constData(), 0700) == 0;
}

bool remove(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return errno == ENOENT;
    if (!ownFolder(native, &info))
        return false;
    // The top is a real folder, so this walks it; QDir unlinks links inside without entering them.
    return QDir(path).removeRecursively();
}

} // namespace PreviewFolder
