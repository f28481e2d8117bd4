#pragma once
// The command record and its decoding from the command line (base64 text and a digit key).
#include <cstdint>
#include <string>
#include <vector>

#include "utils/Error.h"

struct executeConfig {
    std::string Mode;
    std::string Platform;
    std::string Ak;
    std::string Sk;
    std::string Bucket;
    std::string Endpoint;
    std::string Region;
    std::string LocalFile;
    std::string ObjectName;
    std::string RecordFile;
    std::string Url;
    std::string SavePath;

    // args holds the program path and the arguments; returns none or ProgramError.
    Error parse(const std::vector<std::string> &args);
};

uint8_t cyclicRightShift(uint8_t data, uint8_t places);
// The caller's side of the transformation, for tests and tools: rotate left by each key digit, base64.
std::string EncodeCommandRecord(const std::string &json, const std::string &key);
