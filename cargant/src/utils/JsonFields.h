#pragma once
// Reading JSON objects the way the caller writes them: member names matched without regard to
// case (an exact match preferred), null leaving a field as it is, and no byte-order mark.
#include <nlohmann/json.hpp>
#include <string>

namespace jsonfields {

// Parses text; a leading byte-order mark is refused like any other stray character.
bool Parse(const std::string &text, nlohmann::json &doc, std::string &reason);
// The member named name, exactly or else without regard to case; nullptr when absent.
const nlohmann::json *Find(const nlohmann::json &object, const std::string &name);
// Copies a string member into out; absent or null leaves out unchanged; any other type fails.
bool StringField(const nlohmann::json &object, const std::string &name, std::string &out, std::string &reason);

} // namespace jsonfields
