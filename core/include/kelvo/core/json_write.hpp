// The compact JSON text of a tree (a value read from an outside reply, or one a message quotes).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kelvo::core {

// No white space between tokens. Texts are written as UTF-8 with only '"', '\\'
// and control characters escaped; floats in the shortest form that reads back,
// always with a fraction or an exponent (1.0, 0.85). Locale independent.
// Invalid UTF-8 in a text is written as U+FFFD rather than failing.
std::string dump_compact(const nlohmann::json& doc);

} // namespace kelvo::core
