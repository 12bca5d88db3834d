// JSON writing in the stored and reply forms: compact and two-space indented.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kelvo::core {

// No white space between tokens. Texts are written as UTF-8 with only '"', '\\'
// and control characters escaped; floats in the shortest form that reads back,
// always with a fraction or an exponent (1.0, 0.85). Locale independent.
// Invalid UTF-8 in a text is written as U+FFFD rather than failing.
std::string dump_compact(const nlohmann::ordered_json& doc);
std::string dump_compact(const nlohmann::json& doc);

// Two spaces per level, one member or element per line, ": " after keys,
// empty containers as [] and {}, no line feed after the last brace.
std::string dump_indented(const nlohmann::ordered_json& doc);
std::string dump_indented(const nlohmann::json& doc);

} // namespace kelvo::core
