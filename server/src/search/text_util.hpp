// Small text helpers of the search code: White_Space trimming and splitting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::server {

bool white_space_char(char32_t c);
std::string_view trim_ws(std::string_view s);
// Splits at every White_Space character and at each of `separators` (UTF-8 texts).
std::vector<std::string_view> split_tokens(std::string_view s, const std::vector<std::string_view>& separators);
// Splits at every occurrence of `sep`, trims the pieces, drops the empty ones.
std::vector<std::string> split_source_ids(std::string_view text, char sep);

} // namespace kelvo::server
