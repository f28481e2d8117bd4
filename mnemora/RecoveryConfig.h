#pragma once

#include <string>

// Object-storage settings of an interrupted upload (UTF-8 texts).
struct RecoveryConfig
{
    std::string strossEndpoint;
    std::string strbucketName;
    std::string spare1;
    std::string uploadPath;
    std::string Region;
    std::string spare2;
};
