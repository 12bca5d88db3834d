// Small text helpers shared by the core: Unicode White_Space trimming, ASCII case.
#pragma once

#include <string>
#include <string_view>

namespace kelvo::core {

// True for the code points that carry the Unicode White_Space property
// (tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c) noexcept;

// `text` without the White_Space code points at both ends. Bytes that are not
// valid UTF-8 are never removed.
std::string_view trim_white_space(std::string_view text) noexcept;
std::string trimmed(std::string_view text);

// True when `text` is empty after trimming White_Space.
bool is_blank(std::string_view text) noexcept;

// `text` with the ASCII letters A-Z lower-cased; every other byte unchanged (header values,
// URL paths, file extensions).
std::string lower_ascii(std::string_view text);

// `text` with every leading and trailing '"' removed (no trimming).
std::string_view strip_double_quotes(std::string_view text) noexcept;

} // namespace kelvo::core
