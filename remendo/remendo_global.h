/*
 * Defines REMENDO_EXPORT to export symbols when building the library and to import them otherwise.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(REMENDO_LIBRARY)
#define REMENDO_EXPORT Q_DECL_EXPORT
#else
#define REMENDO_EXPORT Q_DECL_IMPORT
#endif
