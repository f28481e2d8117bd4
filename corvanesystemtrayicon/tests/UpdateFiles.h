#pragma once
// Folders and archives for the update tests: real archives made by the real 7-Zip.

#include "../../utils/tests/TestTar.h"
#include "utils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QString>

namespace updatefiles {

inline bool write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below dir by relative path, with its contents.
inline QMap<QString, QByteArray> contents(const QString& dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(dir).relativeFilePath(path), read(path));
    }
    return files;
}

// A zip of the given files, packed by 7-Zip from a folder beside the archive.
inline bool makeZip(const QString& zip, const QMap<QString, QByteArray>& files)
{
    const QString source = zip + QStringLiteral(".src");
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        if (!write(source + QLatin1Char('/') + it.key(), it.value()))
            return false;
    const bool ok = Utils::sevenZipCompress(source, zip, [](int) { return true; });
    QDir(source).removeRecursively();
    return ok;
}

// A zip whose listing is fine but whose unpack fails: the stored data no longer fits its CRC.
inline bool makeCorruptZip(const QString& zip)
{
    const QByteArray marker("CORRUPT-ME-PLEASE");
    const QString source = zip + QStringLiteral(".src");
    if (!write(source + QStringLiteral("/a.txt"), marker))
        return false;
    // Stored, so the marker stands in the archive as it is.
    QProcess sevenZip;
    sevenZip.start(QStringLiteral("7zz"), {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mx0"), zip,
                                           source + QStringLiteral("/*")});
    if (!sevenZip.waitForFinished() || sevenZip.exitCode() != 0)
        return false;
    QDir(source).removeRecursively();
    QByteArray bytes = read(zip);
    const int at = bytes.indexOf(marker);
    if (at < 0)
        return false;
    bytes[at] = 'X';
    return write(zip, bytes);
}

inline QByteArray md5Hex(const QString& path)
{
    return QCryptographicHash::hash(read(path), QCryptographicHash::Md5).toHex();
}

// Nothing left beside dir by an update: only dir itself among the parent's entries named after it.
inline QStringList leftovers(const QString& dir)
{
    const QFileInfo info(dir);
    return QDir(info.absolutePath())
        .entryList({QStringLiteral(".") + info.fileName() + QStringLiteral(".*")},
                   QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace updatefiles
