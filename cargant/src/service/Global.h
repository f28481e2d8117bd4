#pragma once
// What the back-ends share: part cutting, the retry policy, the skip rule's decision and the counters.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "utils/Error.h"

struct fileChunk {
    int number = 0;
    int64_t offset = 0;
    int64_t size = 0;
    std::string bucketName;
    std::string localFileName;
    std::string objectName;
};

namespace global {

constexpr int64_t kPartSize = 4 * 1024 * 1024;
// Amazon S3 refuses a non-final part under 5 MiB, so its back-end cuts bigger parts.
constexpr int64_t kS3PartSize = 5 * 1024 * 1024;
// S3 takes at most 10,000 parts: a file too large for that many 5 MiB parts gets bigger ones.
int64_t s3PartSize(int64_t fileSize);
constexpr int kAttempts = 60;
constexpr int64_t kSkipWindowSeconds = 2160000;

std::pair<std::vector<fileChunk>, Error> getFileChunks(const std::string &bucketName, const std::string &localFileName,
                                                       const std::string &objectName, int64_t partSize = kPartSize);

// The pause after a failed attempt (a setting, 2 s unless the deployment says otherwise).
std::chrono::milliseconds RetryPause();

// Runs op up to 60 times; after each failure calls onFailure(reason, attempt) and pauses, after the
// last one calls onGiveUp(reason) and answers NetworkError. A failure after which final() is true is
// given up on at once: no attempt could end otherwise.
Error Retry(const std::function<Error()> &op, const std::function<void(const Error &, int)> &onFailure,
            const std::function<void(const Error &)> &onGiveUp, std::chrono::milliseconds pause,
            const std::function<bool()> &final = {});

enum class SkipDecision { Skip, SizeDiffers, Expired };
// Sizes equal and the object at most 25 days old (or from the future): skip.
SkipDecision decideSkip(int64_t localSize, int64_t remoteSize, int64_t remoteTime, int64_t now);
// Logs the decision's line; on Skip counts the local size as transferred. True means skip.
bool applySkipDecision(SkipDecision d, const std::string &objectName, int64_t localSize);

void addUploadedBytes(int64_t size);
void addUploadedOne();

} // namespace global
