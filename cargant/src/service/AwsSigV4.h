#pragma once
// Signature version 4 of the S3 protocol, header form.
#include <ctime>
#include <string>
#include <utility>
#include <vector>

struct AwsSigningInput {
    std::string method;
    std::string host;          // as sent in the Host header
    std::string canonicalPath; // already percent-encoded
    std::vector<std::pair<std::string, std::string>> query; // raw names and values
    std::string payloadHash;   // hex SHA-256 of the body
    std::time_t time = 0;
};

// The headers to send: host, x-amz-content-sha256, x-amz-date and Authorization.
std::vector<std::pair<std::string, std::string>> AwsSign(const AwsSigningInput &in, const std::string &ak,
                                                         const std::string &sk, const std::string &region);
std::string AwsCanonicalQuery(std::vector<std::pair<std::string, std::string>> query);
