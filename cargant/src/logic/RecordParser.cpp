/*
 * Reads a record file and decodes its JSON into a table of bucket names keyed by integer index and
 * an ordered list of files. parse reads the whole file and passes the text to decode. A read
 * failure becomes the file I/O error and a decode failure becomes the program error; the detailed
 * reason goes only to the log. decode clears both members before it starts, so nothing from an
 * earlier record survives. A null value at any level counts as absent: a null document, a null
 * Buckets or Files, a null bucket value and a null file element all decode without error.
 */
#include "logic/RecordParser.h"

#include <nlohmann/json.hpp>

#include "logger/Logger.h"
#include "output/Output.h"
#include "utils/FileUtils.h"
#include "utils/JsonFields.h"

namespace {

// Accepts only an optional sign followed by decimal digits, ten characters at most with the sign
// included, whose value fits in 32 bits: "7" and "-3" pass, while "", "+", "1.5", " 7" and "01x"
// fail.
bool parseBucketIndex(const std::string &name, int &index)
{
    if (name.empty() || name.size() > 10)
        return false;
    size_t pos = 0;
    if (name[0] == '-' || name[0] == '+')
        pos = 1;
    if (pos == name.size())
        return false;
    // Checking for digits first stops stoll from accepting text it would otherwise take, such as
    // leading spaces.
    for (size_t i = pos; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    try {
        size_t used = 0;
        const long long v = std::stoll(name, &used);
        // "9999999999" passes the length and digit checks but fails here on the range.
        if (used != name.size() || v < INT32_MIN || v > INT32_MAX)
            return false;
        index = static_cast<int>(v);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

bool RecordParser::decode(const std::string &text, std::string &reason)
{
    Buckets.clear();
    Files.clear();
    nlohmann::json doc;
    if (!jsonfields::Parse(text, doc, reason))
        return false;
    // A document that is JSON null decodes as an empty record.
    if (doc.is_null())
        return true;
    if (!doc.is_object()) {
        reason = "cannot unmarshal " + std::string(doc.type_name()) + " into the record";
        return false;
    }
    const nlohmann::json *buckets = jsonfields::Find(doc, "Buckets");
    if (buckets && !buckets->is_null()) {
        if (!buckets->is_object()) {
            reason = "Buckets: not an object";
            return false;
        }
        // Every member name must be an integer. When two names give the same index, such as "1"
        // and "01", the value met later in the object's iteration order is the one kept.
        for (auto it = buckets->begin(); it != buckets->end(); ++it) {
            int index = 0;
            if (!parseBucketIndex(it.key(), index)) {
                reason = "Buckets: member name is not an integer: " + it.key();
                return false;
            }
            // A null value leaves that index out of the table, and no error is raised.
            if (it->is_null())
                continue;
            if (!it->is_string()) {
                reason = "Buckets: value of " + it.key() + " is not a string";
                return false;
            }
            Buckets[index] = it->get<std::string>();
        }
    }
    const nlohmann::json *files = jsonfields::Find(doc, "Files");
    if (files && !files->is_null()) {
        if (!files->is_array()) {
            reason = "Files: not an array";
            return false;
        }
        for (const nlohmann::json &f : *files) {
            FileInfo info;
            // A null element is kept as a default FileInfo (empty paths, bucket 0) so that later
            // files keep their positions.
            if (f.is_null()) {
                Files.push_back(info);
                continue;
            }
            if (!f.is_object()) {
                reason = "Files: element is not an object";
                return false;
            }
            // On failure the reason comes from StringField, and decode stops at the first bad
            // element.
            if (!jsonfields::StringField(f, "Local", info.Local, reason) ||
                !jsonfields::StringField(f, "Key", info.Key, reason))
                return false;
            if (const nlohmann::json *b = jsonfields::Find(f, "Bucket"); b && !b->is_null()) {
                // Bucket must be a JSON integer in 32-bit range, so 1.0 and "1" are rejected. An
                // absent or null Bucket leaves 0.
                if (!b->is_number_integer() || *b < INT32_MIN || *b > INT32_MAX) {
                    reason = "Files: Bucket is not an integer";
                    return false;
                }
                info.Bucket = b->get<int>();
            }
            Files.push_back(info);
        }
    }
    return true;
}

Error RecordParser::parse(const std::string &recordFile)
{
    std::string text;
    bool openFailed = false;
    if (Error err = fileutils::ReadWholeFile(recordFile, text, &openFailed)) {
        // openFailed only chooses the log wording; both read failures return the same error.
        logger::Error(openFailed ? "File open error:" : "File data read error:", err, "File name:", recordFile);
        return FileIOError();
    }
    std::string reason;
    if (!decode(text, reason)) {
        logger::Error("Record file json unmarshal error:", reason);
        return ProgramError();
    }
    return {};
}
