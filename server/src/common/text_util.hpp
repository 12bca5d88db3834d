// Splitting texts at White_Space and separators, and joining them, for the search, person and
// category code.
#pragma once

#include "kelvo/core/text.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::server {

using core::trim_white_space;
// Splits at every White_Space character and at each of `separators` (UTF-8 texts).
std::vector<std::string_view> split_tokens(std::string_view s, const std::vector<std::string_view>& separators);
// Splits at every occurrence of `sep`, trims the pieces, drops the empty ones.
std::vector<std::string> split_source_ids(std::string_view text, char sep);
// The parts with `sep` between each two.
std::string join(const std::vector<std::string>& parts, std::string_view sep);

} // namespace kelvo::server
