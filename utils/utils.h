#pragma once
// The utility library: thread and synchronisation handles, text and hashing, files and
// processes, system information, 7-Zip wrappers and the HTTP class.

#include "utils_global.h"

#include <QString>

#include <memory>
#include <string>

// ==== Threads and synchronisation handles ====
// ==== end threads ====

struct UTILS_EXPORT Utils
{
    // ---- handles ----
    // ---- end handles ----

    // ---- text, encodings, hashing, key-value parsing ----
    // ---- end text ----

    // ---- files, paths, modules, processes ----
    // ---- end files ----

    // ---- system information ----
    // ---- end system information ----

    // ---- 7-Zip ----
    // ---- end 7-Zip ----
};

// ==== HTTP ====
// ==== end HTTP ====
