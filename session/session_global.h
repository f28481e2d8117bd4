/*
 * Gives the session library's exported classes default symbol visibility in every build.
 */
#pragma once

#if defined(SESSION_LIBRARY)
#define SESSION_EXPORT __attribute__((visibility("default")))
#else
#define SESSION_EXPORT __attribute__((visibility("default")))
#endif
