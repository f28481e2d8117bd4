/*
 * Provides the byte encodings and digests the signing code builds on: Base64 both ways, lower-case
 * hex, SHA-1 and SHA-256 digests and their HMACs through OpenSSL, and percent-encoding of URI
 * parts. Digests and HMACs come back as raw bytes unless the function is named Hex, so callers
 * pass them to Hex for a text form.
 */
#include "utils/Encoding.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <vector>

namespace encoding {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its index in kAlphabet, or -1 for anything else, '=' included, which the
// decoder handles before calling this.
int alphabetValue(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

std::pair<std::string, Error> Base64Decode(const std::string &text)
{
    // Positions in errors count the input as given, line breaks included.
    std::string chars;
    std::vector<size_t> at;
    chars.reserve(text.size());
    // Only CR and LF are skipped; any other character, spaces included, is kept and checked below.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n')
            continue;
        chars += text[i];
        at.push_back(i);
    }
    auto fail = [&](size_t k) {
        return std::pair<std::string, Error>{{}, Error("illegal base64 data at input byte " +
                                                       std::to_string(k < at.size() ? at[k] : text.size()))};
    };
    // A length not a multiple of four fails at the start of the short last group: "QUJD\nRA" keeps
    // six characters, and fail(4) reports input byte 5.
    if (chars.size() % 4 != 0)
        return fail(chars.size() / 4 * 4);
    std::string out;
    out.reserve(chars.size() / 4 * 3);
    for (size_t q = 0; q < chars.size(); q += 4) {
        const bool last = q + 4 == chars.size();
        int v[4];
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            const unsigned char c = static_cast<unsigned char>(chars[q + j]);
            // Padding may fill only the third and fourth places of the last group, and nothing but
            // '=' may follow it: "QQ==" decodes, while "QQ=A" and "Q===" fail.
            if (c == '=') {
                if (!last || j < 2)
                    return fail(q + j);
                v[j] = 0;
                ++pad;
                continue;
            }
            if (pad > 0)
                return fail(q + j);
            v[j] = alphabetValue(c);
            if (v[j] < 0)
                return fail(q + j);
        }
        // The four 6-bit values form 24 bits and each '=' drops one output byte from the end, so
        // "QQ==" gives w = 0x410000 and the single byte 'A'.
        const unsigned w = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<char>(w >> 16));
        if (pad < 2)
            out.push_back(static_cast<char>((w >> 8) & 0xff));
        if (pad < 1)
            out.push_back(static_cast<char>(w & 0xff));
    }
    return {out, {}};
}

std::string Base64Encode(const std::string &data)
{
    std::string out;
    size_t i = 0;
    // Whole three-byte groups become four characters; a remainder of one byte gives two characters
    // and "==", of two gives three and "=", so "A" encodes to "QQ==".
    for (; i + 2 < data.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                           (static_cast<unsigned char>(data[i + 1]) << 8) | static_cast<unsigned char>(data[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i + 1 == data.size()) {
        const unsigned v = static_cast<unsigned char>(data[i]) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == data.size()) {
        const unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string Hex(const std::string &bytes)
{
    // Two lower-case digits per byte: bytes 0x0A 0xFF give "0aff".
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Sha256(const std::string &data)
{
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(data.data()), data.size(), md);
    return std::string(reinterpret_cast<char *>(md), sizeof md);
}

std::string Sha256Hex(const char *data, size_t size)
{
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(data), size, md);
    return Hex(std::string(reinterpret_cast<char *>(md), sizeof md));
}

std::string HmacSha256(const std::string &key, const std::string &data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The key length is passed as an int, the type OpenSSL's HMAC takes; len receives the digest
    // size, 32 bytes here.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(data.data()),
         data.size(), md, &len);
    return std::string(reinterpret_cast<char *>(md), len);
}

std::string Sha1Hex(const std::string &data)
{
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(data.data()), data.size(), md);
    return Hex(std::string(reinterpret_cast<char *>(md), sizeof md));
}

std::string HmacSha1(const std::string &key, const std::string &data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Works like HmacSha256 with SHA-1, giving 20 raw bytes.
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(data.data()),
         data.size(), md, &len);
    return std::string(reinterpret_cast<char *>(md), len);
}

std::string UriEncode(const std::string &text, bool keepSlash)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // Unreserved characters stay and every other byte becomes %XX in upper-case hex; '/' stays
        // only with keepSlash, so "a b/c" gives "a%20b%2Fc" without it and "a%20b/c" with it.
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved || (keepSlash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

} // namespace encoding
