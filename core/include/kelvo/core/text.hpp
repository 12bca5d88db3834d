// Small text helpers shared by the whole program: Unicode White_Space trimming, byte-set trimming,
// ASCII case, substring tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo::core {

// True for the code points that carry the Unicode White_Space property
// (tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c) noexcept;

// Length in bytes of the White_Space character that starts at byte `i` of `text`, 0 when none
// does (an invalid UTF-8 sequence is never white space).
std::size_t white_space_length_at(std::string_view text, std::size_t i) noexcept;

// `text` without the White_Space code points at both ends. Bytes that are not
// valid UTF-8 are never removed.
std::string_view trim_white_space(std::string_view text) noexcept;
std::string trimmed(std::string_view text);

// True when `text` is empty after trimming White_Space.
bool is_blank(std::string_view text) noexcept;

// `text` without the bytes that occur in `bytes`, at the front, at the back, or at both ends.
constexpr std::string_view trim_front_of(std::string_view text, std::string_view bytes) noexcept {
    const auto first = text.find_first_not_of(bytes);
    return first == std::string_view::npos ? text.substr(text.size()) : text.substr(first);
}
constexpr std::string_view trim_back_of(std::string_view text, std::string_view bytes) noexcept {
    const auto last = text.find_last_not_of(bytes);
    return last == std::string_view::npos ? text.substr(0, 0) : text.substr(0, last + 1);
}
constexpr std::string_view trim_of(std::string_view text, std::string_view bytes) noexcept {
    return trim_back_of(trim_front_of(text, bytes), bytes);
}

// `text` without spaces and tabs at both ends (the optional white space of HTTP header values).
constexpr std::string_view trim_space_tab(std::string_view text) noexcept { return trim_of(text, " \t"); }

// `text` without the bytes 0x00-0x20 (C0 controls and space) at both ends, as a browser cleans
// an address before parsing it.
std::string_view trim_c0_control_or_space(std::string_view text) noexcept;

// `c` lower-cased when it is an ASCII letter A-Z, otherwise unchanged.
constexpr char lower_ascii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with the ASCII letters A-Z lower-cased; every other byte unchanged (header values,
// URL paths, file extensions).
std::string lower_ascii(std::string_view text);

// True when `a` and `b` are the same bytes but for the case of ASCII letters.
bool iequals_ascii(std::string_view a, std::string_view b) noexcept;

// True when `part` occurs in `text` (an empty `part` always does).
constexpr bool contains(std::string_view text, std::string_view part) noexcept {
    return text.find(part) != std::string_view::npos;
}

// `text` with every leading and trailing '"' removed (no trimming).
std::string_view strip_double_quotes(std::string_view text) noexcept;

} // namespace kelvo::core
