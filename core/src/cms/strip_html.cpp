// HTML clean-up of item texts: tags dropped, character references decoded, white space folded.
#include "kelvo/core/text.hpp"
#include "kelvo/core/utf8.hpp"
#include "kelvo/core/vod_item.hpp"

#include <charconv>
#include <cstdint>

namespace kelvo::core {
namespace {

// A reference name is collected up to this many bytes.
constexpr std::size_t kMaxReferenceName = 10;

char32_t code_point_at(std::string_view s, std::size_t i, std::size_t& len) { return utf8_at(s, i, len); }

// Digits of a numeric reference, with one optional "+" in front; none when missing, malformed or
// beyond 32 bits.
std::optional<std::uint32_t> parse_code(std::string_view digits, int base) {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

struct NamedReference {
    std::string_view name;
    std::string_view text;
};

constexpr NamedReference kNamedReferences[] = {
    {"amp", "&"},        {"lt", "<"},         {"gt", ">"},         {"quot", "\""},
    {"apos", "'"},       {"#39", "'"},        {"nbsp", " "},       {"mdash", "\u2014"},
    {"ndash", "\u2013"}, {"ldquo", "\u201C"}, {"rdquo", "\u201D"}, {"hellip", "\u2026"},
};

// Writes what the reference `name` stands for. A numeric reference that does not decode
// disappears; an unknown name is written back, with its ";" only when it had one.
void write_reference(std::string& out, std::string_view name, bool had_semicolon) {
    for (const auto& r : kNamedReferences) {
        if (r.name == name) {
            out += r.text;
            return;
        }
    }
    if (!name.empty() && name.front() == '#') {
        std::string_view rest = name.substr(1);
        std::optional<std::uint32_t> code;
        if (!rest.empty() && (rest.front() == 'x' || rest.front() == 'X')) {
            code = parse_code(rest.substr(1), 16);
        } else {
            code = parse_code(rest, 10);
        }
        if (code && *code <= 0x10FFFF && !(*code >= 0xD800 && *code <= 0xDFFF)) {
            append_utf8(out, static_cast<char32_t>(*code));
        }
        return;
    }
    out += '&';
    out += name;
    if (had_semicolon) out += ';';
}

// Pass 1: tags and references. Never longer than the input.
void drop_tags_and_decode(std::string_view text, std::string& out) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        char c = text[i];
        if (c == '<') {
            std::size_t close = text.find('>', i + 1);
            if (close == std::string_view::npos) return; // an unclosed tag swallows the rest
            i = close + 1;
        } else if (c == '>') {
            ++i;
        } else if (c == '&') {
            const std::size_t start = i + 1;
            std::size_t j = start;
            bool semicolon = false;
            while (j < n && j - start < kMaxReferenceName) {
                std::size_t len = 1;
                char32_t cp = code_point_at(text, j, len);
                if (cp == U';') {
                    semicolon = true;
                    break;
                }
                if (cp == U'&' || is_white_space(cp)) break;
                j += len;
            }
            write_reference(out, text.substr(start, j - start), semicolon);
            i = semicolon ? j + 1 : j; // the character that ended the name is ordinary text
        } else {
            out += c; // byte-wise is safe: '<', '>' and '&' never occur inside a multi-byte sequence
            ++i;
        }
    }
}

// Pass 2, in place: carriage returns dropped, line-feed runs and other white-space runs folded.
void fold_white_space(std::string& s) {
    enum class Last { other, space, line_feed } last = Last::other;
    std::size_t r = 0, w = 0;
    const std::size_t n = s.size();
    while (r < n) {
        std::size_t len = 1;
        char32_t cp = code_point_at(s, r, len);
        if (cp == U'\r') {
        } else if (cp == U'\n') {
            if (last != Last::line_feed) s[w++] = '\n';
            last = Last::line_feed;
        } else if (is_white_space(cp)) {
            if (last != Last::space) s[w++] = ' ';
            last = Last::space;
        } else {
            for (std::size_t k = 0; k < len; ++k) s[w++] = s[r + k];
            last = Last::other;
        }
        r += len;
    }
    s.resize(w);
}

} // namespace

std::string strip_html(std::string_view text) {
    std::string work;
    work.reserve(text.size());
    drop_tags_and_decode(text, work);
    fold_white_space(work);
    return std::string(trim_white_space(work));
}

std::string clean_text(std::string_view text) {
    std::string stripped = strip_html(text);
    if (!stripped.empty()) return stripped;
    return std::string(trim_white_space(text));
}

} // namespace kelvo::core
