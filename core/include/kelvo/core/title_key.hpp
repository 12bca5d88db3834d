// Title comparison keys: the one key under which titles from different sites are compared.
#pragma once

#include <string>
#include <string_view>

namespace kelvo::core {

// The comparison key of a title: NFKC, full lower case, white space and the fixed
// punctuation set dropped, Roman numeral words and season numerals turned into digits.
// Pure; never fails; may return the empty text.
std::string normalize_title(std::string_view title);

// The text without any White_Space character, in full Unicode lower case; punctuation stays.
// Used for the names of collection-site classes and the section words.
std::string compact_lower(std::string_view text);

// Number of Unicode scalar values in a UTF-8 text.
std::size_t count_chars(std::string_view utf8);

} // namespace kelvo::core
