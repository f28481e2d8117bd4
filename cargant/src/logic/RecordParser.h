#pragma once
// The record file: a bucket table and the list of files of a batch.
#include <map>
#include <string>
#include <vector>

#include "utils/Error.h"

struct FileInfo {
    std::string Local;
    std::string Key;
    int Bucket = 0;
};

class RecordParser final {
public:
    Error parse(const std::string &recordFile);
    // Decodes the JSON text; false with a reason when it is not a record of this form.
    bool decode(const std::string &text, std::string &reason);

    std::map<int, std::string> Buckets;
    std::vector<FileInfo> Files;
};
