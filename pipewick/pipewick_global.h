/*
 * Chooses export or import linkage for the library's public symbols, depending on whether
 * PIPEWICK_LIBRARY is defined.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(PIPEWICK_LIBRARY)
#define PIPEWICK_EXPORT Q_DECL_EXPORT
#else
#define PIPEWICK_EXPORT Q_DECL_IMPORT
#endif
