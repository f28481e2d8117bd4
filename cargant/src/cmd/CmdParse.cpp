/*
 * Decodes the command record from the command line. The base64 text is decoded, and each byte is
 * rotated right by the key digit at its position, cycling through the key. The result is parsed as
 * a JSON object whose string fields fill executeConfig. EncodeCommandRecord goes the other way: it
 * rotates each byte left by its key digit modulo 8, then base64 encodes the bytes.
 */
#include "cmd/CmdParse.h"

#include <nlohmann/json.hpp>

#include "logger/Logger.h"
#include "output/Output.h"
#include "utils/Encoding.h"
#include "utils/JsonFields.h"

uint8_t cyclicRightShift(uint8_t data, uint8_t places)
{
    // The rotation ORs the two shifted halves. For example, 0x48 rotated by 3 gives right 0x09 and
    // left 0x900, whose low byte is 0, so the result is 0x09. When places is zero, left is 8, so
    // only data itself remains.
    const uint8_t left = static_cast<uint8_t>(8 - places);
    const unsigned right = places >= 8 ? 0u : static_cast<unsigned>(data >> places);
    const unsigned l = left >= 8 ? 0u : static_cast<unsigned>(data << left);
    return static_cast<uint8_t>(right | l);
}

std::string EncodeCommandRecord(const std::string &json, const std::string &key)
{
    std::string bytes = json;
    for (size_t i = 0; i < bytes.size() && !key.empty(); ++i) {
        // The digit's value modulo 8 is the left rotation, and a zero leaves the byte as it is. An
        // empty key never enters the loop, so the JSON is only base64 encoded.
        const uint8_t places = static_cast<uint8_t>(key[i % key.size()] - '0') % 8;
        const uint8_t b = static_cast<uint8_t>(bytes[i]);
        bytes[i] = static_cast<char>(places == 0 ? b : static_cast<uint8_t>((b << places) | (b >> (8 - places))));
    }
    return encoding::Base64Encode(bytes);
}

Error executeConfig::parse(const std::vector<std::string> &args)
{
    // Exactly three entries are expected: the program path, the base64 record and the key.
    if (args.size() != 3) {
        logger::Error("Command line argument number:", args.size());
        return ProgramError();
    }
    const std::string &cipher = args[1];
    const std::string &key = args[2];
    auto [bytes, decodeErr] = encoding::Base64Decode(cipher);
    if (decodeErr) {
        logger::Error("Command line argument base64 decode error:", decodeErr);
        return ProgramError();
    }
    // Without a key digit the transformation cannot be undone.
    if (key.empty() && !bytes.empty()) {
        logger::Error("Command line argument key error:", "empty key");
        return ProgramError();
    }
    // The key index wraps to 0 after the last digit, so key "31" applies 3, 1, 3, 1 and so on to
    // successive bytes.
    size_t ki = 0;
    for (char &c : bytes) {
        if (ki == key.size())
            ki = 0;
        const uint8_t places = static_cast<uint8_t>(static_cast<uint8_t>(key[ki]) - static_cast<uint8_t>('0'));
        c = static_cast<char>(cyclicRightShift(static_cast<uint8_t>(c), places));
        ++ki;
    }

    nlohmann::json doc;
    std::string reason;
    bool ok = jsonfields::Parse(bytes, doc, reason);
    // A document that parses to a non-object, such as an array, is rejected. A null document skips
    // the field reads and succeeds with every field unchanged.
    if (ok && !doc.is_null() && !doc.is_object()) {
        reason = "cannot unmarshal " + std::string(doc.type_name()) + " into the command record";
        ok = false;
    }
    if (ok && doc.is_object()) {
        struct Field {
            const char *name;
            std::string *target;
        };
        const Field fields[] = {
            {"Mode", &Mode},         {"Platform", &Platform},   {"Ak", &Ak},
            {"Sk", &Sk},             {"Bucket", &Bucket},       {"Endpoint", &Endpoint},
            {"Region", &Region},     {"LocalFile", &LocalFile}, {"ObjectName", &ObjectName},
            {"RecordFile", &RecordFile}, {"Url", &Url},         {"SavePath", &SavePath},
        };
        // Fields are read in this order, and the first failure stops the loop; its reason is
        // logged below.
        for (const Field &f : fields) {
            if (!jsonfields::StringField(doc, f.name, *f.target, reason)) {
                ok = false;
                break;
            }
        }
    }
    if (!ok) {
        logger::Error("Command line argument json error:", reason);
        return ProgramError();
    }
    // Only these three fields are logged on success.
    logger::Info("RecordFile:", RecordFile);
    logger::Info("Endpoint:", Endpoint);
    logger::Info("Region:", Region);
    return {};
}
