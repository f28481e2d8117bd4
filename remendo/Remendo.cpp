/*
 * Runs the plug-in repair against a default-constructed RegistryFile, taking the script from a
 * Maxscript folder beside the running program and writing the JSON report into the caller's
 * string. Remendo is a function-local static singleton, and its Context holds no state.
 */
#include "Remendo.h"

#include "PluginRepair.h"
#include "Registry.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// The script ships beside the program that runs the repair.
QString programFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // With no application object, the folder comes from the resolved /proc/self/exe link, which
    // exists only on Linux.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

} // namespace

struct Remendo::Context
{
    virtual ~Context() = default;
};

Remendo& Remendo::instance()
{
    static Remendo remendo;
    return remendo;
}

Remendo::Remendo() : d(std::make_shared<Context>()) {}

Remendo::~Remendo() = default;

void Remendo::fixCorvane(QString& report)
{
    const RegistryFile registry;
    const QString source = programFolder() + QStringLiteral("/Maxscript/") + PluginRepair::kScriptName;
    report = PluginRepair(registry, source).run();
}
