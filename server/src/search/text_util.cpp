// Splitting texts at White_Space and separators for the search, person and category code.
#include "search/text_util.hpp"

#include <cstdint>

namespace kelvo::server {
namespace {

// Decodes the code point at `i` (advancing `i`); invalid bytes come back as U+FFFD, one byte each.
char32_t next_char(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length; 0 marks a byte that cannot start a character.
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    // Keeps the lead byte's payload bits; each following byte adds six. E3 80 80 goes 0x3, 0xC0,
    // 0x3000, the ideographic space.
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            // Skips the lead byte only, so a valid character right after it is still read.
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    i += len;
    return c;
}

} // namespace

// The pieces are views into `s`, which must outlive them. Empty pieces stay: "a, b" split at ","
// gives "a", "" and "b".
std::vector<std::string_view> split_tokens(std::string_view s, const std::vector<std::string_view>& separators) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t sep_len = 0;
        for (auto sep : separators) {
            // The first match in list order wins, so a longer separator must precede its own
            // prefix. An empty one would match everywhere and hide those after it.
            if (!sep.empty() && s.substr(i, sep.size()) == sep) {
                sep_len = sep.size();
                break;
            }
        }
        if (sep_len == 0) {
            std::size_t j = i;
            if (core::is_white_space(next_char(s, j))) sep_len = j - i;
        }
        if (sep_len > 0) {
            out.push_back(s.substr(start, i - start));
            i += sep_len;
            start = i;
        } else {
            // Steps by whole characters, so no separator is sought inside one.
            std::size_t j = i;
            next_char(s, j);
            i = j;
        }
    }
    out.push_back(s.substr(start));
    return out;
}

std::vector<std::string> split_source_ids(std::string_view text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t pos = text.find(sep, start);
        const auto piece = core::trim_white_space(text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (!piece.empty()) out.emplace_back(piece);
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return out;
}

} // namespace kelvo::server
