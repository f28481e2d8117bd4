#include "PreviewFolder.h"

#include "utils.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace PreviewFolder {

QString userPath()
{
    QString temp;
    if (!Utils::userTempDir(temp))
        return QString();
    return temp + QStringLiteral("/corvane_preview");
}

bool prepare(const QString& path)
{
    return Utils::ensurePrivateDir(path);
}

bool remove(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    // The top is a real folder, so this walks it; QDir unlinks links inside without entering them.
    return QDir(path).removeRecursively();
}

} // namespace PreviewFolder
