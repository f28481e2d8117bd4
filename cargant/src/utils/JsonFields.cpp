/*
 * Parses JSON text and reads object members by name, preferring an exact key and otherwise
 * matching without regard to case. Parse refuses a leading UTF-8 byte-order mark before nlohmann
 * parsing. StringField finds the member through Find, treats absent or null as success without
 * touching out, and on any non-string names the member's JSON type in reason.
 */
#include "utils/JsonFields.h"

#include <strings.h>

namespace jsonfields {

bool Parse(const std::string &text, nlohmann::json &doc, std::string &reason)
{
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        reason = "invalid character at offset 0 looking for beginning of value (byte-order mark)";
        return false;
    }
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception &e) {
        reason = e.what();
        return false;
    }
    return true;
}

const nlohmann::json *Find(const nlohmann::json &object, const std::string &name)
{
    if (auto it = object.find(name); it != object.end())
        return &*it;
    const nlohmann::json *found = nullptr;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Comparing the sizes first means strncasecmp over name.size() bytes covers the whole key,
        // so a key that only begins with name is skipped.
        if (it.key().size() == name.size() && ::strncasecmp(it.key().c_str(), name.c_str(), name.size()) == 0)
            found = &*it; // the last one written wins, as when the members are read in order
    }
    return found;
}

bool StringField(const nlohmann::json &object, const std::string &name, std::string &out, std::string &reason)
{
    const nlohmann::json *v = Find(object, name);
    if (!v || v->is_null())
        return true;
    if (!v->is_string()) {
        reason = "cannot unmarshal " + std::string(v->type_name()) + " into field " + name + " of type string";
        return false;
    }
    out = v->get<std::string>();
    return true;
}

} // namespace jsonfields
