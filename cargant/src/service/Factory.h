#pragma once
// Picks the back-end by name and supplies the deployment's default key pair.
#include <memory>
#include <string>
#include <utility>

#include "service/OssService.h"

std::pair<std::shared_ptr<OssService>, Error> GetService(std::string ak, std::string sk, const std::string &endpoint,
                                                         const std::string &region, const std::string &vendor);
