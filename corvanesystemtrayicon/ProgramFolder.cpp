/*
 * The program folder, or the test override set by setPathForTests.
 */
#include "ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>

namespace {
QString g_testPath;
} // namespace

QString ProgramFolder::path()
{
    return g_testPath.isEmpty() ? QCoreApplication::applicationDirPath() : g_testPath;
}

void ProgramFolder::setPathForTests(const QString& path)
{
    // cleanPath drops a trailing separator: "/tmp/prog/" becomes "/tmp/prog".
    g_testPath = path.isEmpty() ? QString() : QDir::cleanPath(path);
}
