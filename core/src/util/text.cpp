// Unicode White_Space trimming, quote stripping and ASCII case.
#include "kelvo/core/text.hpp"

#include "kelvo/core/utf8.hpp"

#include <cstdint>

namespace kelvo::core {
namespace {

// The character of the valid UTF-8 sequence at `i` and its length; 0 for a byte that starts
// none (overlong forms and surrogates included, so they are never taken for white space).
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) noexcept {
    std::size_t len = 0;
    out = utf8_at(s, i, len);
    return out == kNoCharacter ? 0 : len;
}

// Length of the valid UTF-8 sequence that ends at `end` (exclusive), 0 when none.
std::size_t decode_before(std::string_view s, std::size_t end, char32_t& out) noexcept {
    std::size_t start = end;
    for (int k = 0; k < 4 && start > 0; ++k) {
        --start;
        if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
    }
    std::size_t len = decode_at(s, start, out);
    return (len != 0 && start + len == end) ? len : 0;
}

} // namespace

bool is_white_space(char32_t c) noexcept {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::size_t white_space_length_at(std::string_view text, std::size_t i) noexcept {
    std::size_t len = 1;
    const char32_t c = utf8_at(text, i, len);
    return is_white_space(c) ? len : 0;
}

std::string_view trim_white_space(std::string_view text) noexcept {
    // Most texts have plain ASCII at both ends: nothing to trim, and no need to decode.
    auto plain = [](char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80; };
    if (!text.empty() && plain(text.front()) && plain(text.back())) return text;
    std::size_t begin = 0, end = text.size();
    char32_t c = 0;
    while (begin < end) {
        std::size_t len = decode_at(text, begin, c);
        if (len == 0 || !is_white_space(c)) break;
        begin += len;
    }
    while (end > begin) {
        std::size_t len = decode_before(text, end, c);
        if (len == 0 || !is_white_space(c)) break;
        end -= len;
    }
    return text.substr(begin, end - begin);
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

bool is_blank(std::string_view text) noexcept { return trim_white_space(text).empty(); }

std::string_view strip_double_quotes(std::string_view text) noexcept {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

std::string_view trim_c0_control_or_space(std::string_view text) noexcept {
    auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && c0_or_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && c0_or_space(text.back())) text.remove_suffix(1);
    return text;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower_ascii(c);
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return true;
}

} // namespace kelvo::core
