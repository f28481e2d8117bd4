#pragma once
// The download mode: one web address into a local path, through a temporary file beside it.
#include <string>

#include "utils/Error.h"

class Downloader final {
public:
    std::string Url;
    std::string SavePath;

    Error Execute();

    // A silent server is given up on after this long.
    static constexpr long kReadLimitSeconds = 15;
    static constexpr size_t kPieceSize = 1024;
};
