#pragma once
// Base64, hex, SHA-1, SHA-256, HMAC and the percent-encoding of request paths.
#include <string>
#include <utility>

#include "utils/Error.h"

namespace encoding {

// Standard alphabet, padding required; carriage returns and line feeds are skipped.
std::pair<std::string, Error> Base64Decode(const std::string &text);
std::string Base64Encode(const std::string &data);
std::string Hex(const std::string &bytes);
std::string Sha256(const std::string &data);
std::string Sha256Hex(const char *data, size_t size);
std::string HmacSha256(const std::string &key, const std::string &data);
std::string Sha1Hex(const std::string &data);
std::string HmacSha1(const std::string &key, const std::string &data);
// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ (and '/' when keepSlash).
std::string UriEncode(const std::string &text, bool keepSlash);

} // namespace encoding
