// UTF-8: which byte sequences are well-formed, stepping through text one character at a time,
// and writing characters as UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo::core {

// Returned for a byte that starts no valid sequence; it has no character property.
inline constexpr char32_t kNoCharacter = 0xFFFFFFFF;

// What starts at one byte of a text: a well-formed UTF-8 sequence, or an ill-formed one.
struct Utf8Sequence {
    bool ok;         // well-formed
    std::size_t len; // the sequence's bytes; when ill-formed, its maximal subpart (at least 1)
    char32_t c;      // the scalar value, or kNoCharacter when ill-formed
};

// The sequence at byte `i` of `s` (i < s.size()), by Unicode's table of well-formed byte
// sequences: C0, C1 and F5-FF begin none; E0 is followed by A0-BF, ED by 80-9F, F0 by 90-BF,
// F4 by 80-8F, every other second byte and every later one is 80-BF. So overlong forms,
// surrogates and values past U+10FFFF are ill-formed. The maximal subpart of an ill-formed
// sequence is the longest run of its bytes that could still begin a well-formed one: a text
// repaired one replacement character per subpart reads as browsers read it. This is the one
// place that decides what UTF-8 is.
inline Utf8Sequence utf8_sequence_at(std::string_view s, std::size_t i) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
    const std::size_t left = s.size() - i;
    const unsigned char b0 = p[0];
    if (b0 < 0x80) return {true, 1, b0};
    // The length the lead byte announces and the range of the second byte. The lead bytes of most
    // CJK characters (E1-EC) come first: the writer and the decoders meet them most.
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xE1 && b0 <= 0xEC)
        n = 3;
    else if (b0 >= 0xC2 && b0 <= 0xDF)
        n = 2;
    else if (b0 == 0xE0)
        n = 3, lo = 0xA0;
    else if (b0 == 0xED)
        n = 3, hi = 0x9F;
    else if (b0 == 0xEE || b0 == 0xEF)
        n = 3;
    else if (b0 == 0xF0)
        n = 4, lo = 0x90;
    else if (b0 >= 0xF1 && b0 <= 0xF3)
        n = 4;
    else if (b0 == 0xF4)
        n = 4, hi = 0x8F;
    else
        return {false, 1, kNoCharacter};
    auto continues = [&](std::size_t k) { return p[k] >= 0x80 && p[k] <= 0xBF; };
    if (left >= n && p[1] >= lo && p[1] <= hi && (n < 3 || continues(2)) && (n < 4 || continues(3))) {
        char32_t c = b0 & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (p[k] & 0x3F);
        return {true, n, c};
    }
    // Ill-formed: the subpart ends at the first byte that is missing or out of its range.
    if (left < 2 || p[1] < lo || p[1] > hi) return {false, 1, kNoCharacter};
    if (n == 3 || left < 3 || !continues(2)) return {false, 2, kNoCharacter};
    return {false, 3, kNoCharacter};
}

// The character at byte `i` of `s` and, in `len`, its length in bytes (1 for a byte that begins
// no well-formed sequence).
inline char32_t utf8_at(std::string_view s, std::size_t i, std::size_t& len) noexcept {
    const Utf8Sequence seq = utf8_sequence_at(s, i);
    len = seq.ok ? seq.len : 1;
    return seq.c;
}

// True when the whole of `s` is well-formed UTF-8.
inline bool is_valid_utf8(std::string_view s) noexcept {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Sequence seq = utf8_sequence_at(s, i);
        if (!seq.ok) return false;
        i += seq.len;
    }
    return true;
}

// Appends `c` (a scalar value) as UTF-8.
inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace kelvo::core
