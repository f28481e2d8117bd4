/*
 * Defines UTILS_EXPORT, which gives marked symbols default (exported) visibility under GCC/Clang
 * whether or not UTILS_LIBRARY is defined.
 */
#pragma once

#if defined(UTILS_LIBRARY)
#define UTILS_EXPORT __attribute__((visibility("default")))
#else
#define UTILS_EXPORT __attribute__((visibility("default")))
#endif
