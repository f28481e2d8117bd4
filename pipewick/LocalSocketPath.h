#pragma once

#include <QString>

namespace pipewick {

// Where a server name lives as a socket file: a bare name goes into the user's runtime
// folder, which only that user may enter; an absolute path is taken as it is.
QString localSocketPath(const QString& name);

} // namespace pipewick
