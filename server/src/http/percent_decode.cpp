// Percent decoding and UTF-8 repair for paths and query strings.
#include "http/percent_decode.hpp"

#include <cstdint>

namespace kelvo::server {

namespace {

// Decoding and repair are separate steps: percent_decode works byte by byte and can yield bytes
// that are not UTF-8, so a repair has to come after it. is_valid_utf8 and repair_utf8 walk the
// text with the same utf8_sequence, so a text is changed by the repair only if the check refuses
// it.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the well-formed UTF-8 sequence at text[i], or 0 with `bad` set to the length of
// the maximal ill-formed subpart to replace.
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::size_t& bad) {
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    // These bounds hold for the second byte only. Narrowing them refuses overlong forms (E0, F0),
    // surrogates (ED) and code points above U+10FFFF (F4).
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
    else if (b0 == 0xE0) need = 2, lo = 0xA0;
    else if (b0 >= 0xE1 && b0 <= 0xEC) need = 2;
    else if (b0 == 0xED) need = 2, hi = 0x9F;
    else if (b0 >= 0xEE && b0 <= 0xEF) need = 2;
    else if (b0 == 0xF0) need = 3, lo = 0x90;
    else if (b0 >= 0xF1 && b0 <= 0xF3) need = 3;
    else if (b0 == 0xF4) need = 3, hi = 0x8F;
    else {
        // Bytes 80 to C1 and F5 to FF cannot start a sequence.
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // Text that ends early gives up the bytes read so far as one unit: E2 82 at the end sets
        // bad to 2.
        if (i + k >= text.size()) {
            bad = k;
            return 0;
        }
        const auto b = static_cast<std::uint8_t>(text[i + k]);
        const std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

} // namespace

std::string percent_decode(std::string_view text, bool plus_as_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Two characters must follow the percent sign, so "%4" at the end stays literal.
        if (c == '%' && i + 2 < text.size()) {
            const int h = hex_value(text[i + 1]), l = hex_value(text[i + 2]);
            if (h >= 0 && l >= 0) {
                // The continue below skips the plus rule, so "%2B" gives a real "+" even in form
                // decoding.
                out.push_back(static_cast<char>(h * 16 + l));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_as_space && c == '+' ? ' ' : c);
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t bad = 0;
        const auto n = utf8_sequence(text, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string repair_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t bad = 0;
        const auto n = utf8_sequence(text, i, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // bad is at least 1 here, so the loop moves on. E0 80 gives two replacements, since 80
            // is out of range after E0 and cannot start a sequence either.
            i += bad;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

} // namespace kelvo::server
