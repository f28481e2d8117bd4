/*
 * Gives exported types default symbol visibility, whether building the library or using it.
 */
#pragma once

#if defined(TOVALINK_LIBRARY)
#define TOVALINK_EXPORT __attribute__((visibility("default")))
#else
#define TOVALINK_EXPORT __attribute__((visibility("default")))
#endif
