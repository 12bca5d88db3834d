// Percent decoding and UTF-8 repair for paths and query strings.
#pragma once

#include <string>
#include <string_view>

namespace kelvo::server {

// Decodes %XX escapes (an escape that is not two hex digits stays as it is); with
// plus_as_space, "+" becomes a space (form encoding).
std::string percent_decode(std::string_view text, bool plus_as_space);

bool is_valid_utf8(std::string_view text);
// Replaces every ill-formed UTF-8 sequence by U+FFFD (one per maximal ill-formed subpart).
std::string repair_utf8(std::string_view text);

} // namespace kelvo::server
