/*
 * Gives the marked symbols default visibility whether or not the library itself is being built.
 */
#pragma once

#if defined(MNEMORA_LIBRARY)
#define MNEMORA_EXPORT __attribute__((visibility("default")))
#else
#define MNEMORA_EXPORT __attribute__((visibility("default")))
#endif
