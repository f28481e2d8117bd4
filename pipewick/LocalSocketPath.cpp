#include "LocalSocketPath.h"

#include <QDir>
#include <QStandardPaths>

namespace pipewick {

QString localSocketPath(const QString& name)
{
    if (name.isEmpty() || QDir::isAbsolutePath(name))
        return name;
    // Qt creates the folder with mode 0700 when XDG_RUNTIME_DIR is not set.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return name;
    return runtime + QLatin1Char('/') + name;
}

} // namespace pipewick
