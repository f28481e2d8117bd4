#include "utils.h"

// ==== Threads and synchronisation handles ====
// ==== end threads ====

// ==== Text, encodings, hashing, key-value parsing ====
// ==== end text ====

// ==== Files, paths, modules, processes ====
// ==== end files ====

// ==== System information ====
// ==== end system information ====

// ==== 7-Zip ====
// ==== end 7-Zip ====

// ==== HTTP ====
// ==== end HTTP ====
