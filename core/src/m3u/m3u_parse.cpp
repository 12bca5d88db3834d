// M3U playlist parser: one pass over the lines, #EXTINF entries paired with their address lines.
#include "kelvo/core/m3u.hpp"
#include "kelvo/core/siphash.hpp"
#include "kelvo/core/text.hpp"
#include "util/utf8_step.hpp"


namespace kelvo::core {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kDefaultGroup = "其他";

bool ascii_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `text` holds `key` followed by "=" at `pos`, the key compared without ASCII case.
bool key_at(std::string_view text, std::size_t pos, std::string_view key) {
    if (pos + key.size() >= text.size() || text[pos + key.size()] != '=') return false;
    for (std::size_t k = 0; k < key.size(); ++k) {
        if (ascii_lower(text[pos + k]) != ascii_lower(key[k])) return false;
    }
    return true;
}

// Length of the Unicode white-space character at `i`, or 0 when there is none there.
std::size_t white_space_at(std::string_view s, std::size_t i) {
    std::size_t len = 1;
    char32_t c = detail::utf8_at(s, i, len);
    return is_white_space(c) ? len : 0;
}

// The first comma outside single or double quotes (a quote closes only with its own character).
std::size_t unquoted_comma(std::string_view rest) {
    char quote = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ',') {
            return i;
        }
    }
    return std::string_view::npos;
}

struct PendingEntry {
    std::string_view name;
    std::string_view group_title;
    std::string_view tvg_id;
    std::string logo;
};

PendingEntry read_extinf(std::string_view rest) {
    PendingEntry e;
    std::size_t comma = unquoted_comma(rest);
    if (comma == std::string_view::npos) return e;
    std::string_view attrs = rest.substr(0, comma);
    std::string_view title = trim_white_space(rest.substr(comma + 1));
    e.name = title.empty() ? m3u_attr(attrs, "tvg-name") : title;
    std::string_view logo = trim_white_space(m3u_attr(attrs, "tvg-logo"));
    if (logo.starts_with("http://") || logo.starts_with("https://")) {
        e.logo = std::string(logo);
    } else if (logo.starts_with("//")) {
        e.logo = "https:" + std::string(logo);
    }
    e.group_title = m3u_attr(attrs, "group-title");
    e.tvg_id = m3u_attr(attrs, "tvg-id");
    return e;
}

} // namespace

std::string_view m3u_attr(std::string_view text, std::string_view key) {
    if (key.empty()) return {};
    std::size_t from = 0;
    while (from + key.size() < text.size()) {
        std::size_t pos = from;
        // Scan for the first byte case-insensitively; the remaining bytes are checked by key_at.
        const char first = ascii_lower(key.front());
        while (pos + key.size() < text.size() && !(ascii_lower(text[pos]) == first && key_at(text, pos, key))) ++pos;
        if (pos + key.size() >= text.size()) return {};
        const std::size_t after_eq = pos + key.size() + 1;
        if (pos != 0 && !ascii_space_byte(text[pos - 1])) {
            from = after_eq;
            continue;
        }
        std::size_t v = after_eq;
        while (v < text.size()) {
            std::size_t len = white_space_at(text, v);
            if (len == 0) break;
            v += len;
        }
        if (v >= text.size()) return {};
        char q = text[v];
        if (q == '"' || q == '\'') {
            std::size_t close = text.find(q, v + 1);
            if (close == std::string_view::npos) {
                from = after_eq; // an unclosed quote gives up this match; a later one may still count
                continue;
            }
            return trim_white_space(text.substr(v + 1, close - v - 1));
        }
        std::size_t end = v;
        while (end < text.size() && white_space_at(text, end) == 0) {
            std::size_t len = 1;
            detail::utf8_at(text, end, len);
            end += len;
        }
        return text.substr(v, end - v);
    }
    return {};
}

std::string channel_fingerprint(std::string_view name, std::string_view url) {
    SipHasher13 h;
    h.write(name);
    h.write_byte(0xFF);
    h.write(url);
    h.write_byte(0xFF);
    char hex[16];
    write_hex16(h.finish(), hex);
    return std::string(hex, sizeof hex);
}

std::vector<LiveChannel> parse_m3u(std::string_view text, std::string_view source_id,
                                   std::string_view source_name) {
    std::vector<LiveChannel> channels;
    PendingEntry pending;
    bool has_pending = false;
    std::string_view group_line;

    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = nl == std::string_view::npos ? text.substr(start) : text.substr(start, nl - start);
        start = nl == std::string_view::npos ? text.size() : nl + 1;

        line = trim_white_space(line); // also takes the carriage return of a CRLF line end
        while (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());

        if (line.empty()) continue;
        if (line.starts_with("#EXTINF:")) {
            pending = read_extinf(line.substr(8));
            has_pending = true;
            group_line = {};
            continue;
        }
        if (line.starts_with("#EXTGRP:")) {
            group_line = trim_white_space(line.substr(8));
            continue;
        }
        if (line.starts_with('#') || line.size() < 7) continue;
        if (!line.starts_with("http://") && !line.starts_with("https://")) continue; // other schemes wait

        if (!has_pending) continue;
        has_pending = false;
        if (pending.name.empty()) continue;

        LiveChannel ch;
        ch.id.reserve(source_id.size() + 17);
        ch.id.append(source_id).append(":").append(channel_fingerprint(pending.name, line));
        ch.source_id = std::string(source_id);
        ch.source_name = std::string(source_name);
        ch.name = std::string(pending.name);
        if (!group_line.empty()) {
            ch.group = std::string(group_line);
        } else if (!pending.group_title.empty()) {
            ch.group = std::string(pending.group_title);
        } else {
            ch.group = std::string(kDefaultGroup);
        }
        ch.logo = std::move(pending.logo);
        ch.url = std::string(line);
        ch.tvg_id = std::string(pending.tvg_id);
        channels.push_back(std::move(ch));
    }
    return channels;
}

} // namespace kelvo::core
