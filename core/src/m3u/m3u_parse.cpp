// M3U playlist parser: one pass over the lines, #EXTINF entries paired with their address lines.
#include "kelvo/core/m3u.hpp"
#include "kelvo/core/siphash.hpp"
#include "kelvo/core/text.hpp"
#include "kelvo/core/url.hpp"
#include "kelvo/core/utf8.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace kelvo::core {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kDefaultGroup = "其他";

bool ascii_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Bytes that stop the scan for the title comma: the comma itself and the two quotes.
constexpr auto kCommaOrQuote = [] {
    std::array<bool, 256> t{};
    t[static_cast<unsigned char>(',')] = t[static_cast<unsigned char>('"')] = t[static_cast<unsigned char>('\'')] =
        true;
    return t;
}();

// True when `text` holds `key` followed by "=" at `pos`, without regard to ASCII case; `key` is
// given in lower case.
bool key_at(std::string_view text, std::size_t pos, std::string_view key) {
    if (pos + key.size() >= text.size() || text[pos + key.size()] != '=') return false;
    for (std::size_t k = 0; k < key.size(); ++k) {
        if (lower_ascii(text[pos + k]) != key[k]) return false;
    }
    return true;
}

// The first comma outside single or double quotes (a quote closes only with its own character).
std::size_t unquoted_comma(std::string_view rest) {
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (!kCommaOrQuote[static_cast<unsigned char>(c)]) continue;
        if (c == ',') return i;
        i = rest.find(c, i + 1); // the quoted stretch ends at the same quote
        if (i == std::string_view::npos) return i;
    }
    return std::string_view::npos;
}

// What an #EXTINF line gives, as views into it: the logo still as written.
struct EntryText {
    std::string_view name;
    std::string_view group_title;
    std::string_view tvg_id;
    std::string_view logo;
};

// The value whose text begins after the "=" at `v`; none when its opening quote is never closed
// (the match is then given up and the search goes on).
std::optional<std::string_view> value_after(std::string_view text, std::size_t v) {
    while (v < text.size()) {
        std::size_t len = white_space_length_at(text, v);
        if (len == 0) break;
        v += len;
    }
    if (v >= text.size()) return std::string_view{};
    const char q = text[v];
    if (q == '"' || q == '\'') {
        std::size_t close = text.find(q, v + 1);
        if (close == std::string_view::npos) return std::nullopt;
        return trim_white_space(text.substr(v + 1, close - v - 1));
    }
    std::size_t end = v;
    while (end < text.size() && white_space_length_at(text, end) == 0) {
        std::size_t len = 1;
        utf8_at(text, end, len);
        end += len;
    }
    return text.substr(v, end - v);
}

// Calls `fn(pos)` at every place where a key may start: the start of the text and right after each
// ASCII white-space byte. A key holds no white space, so a match that starts anywhere else can never
// hide one that starts at such a place; scanning these places alone finds what a scan of every
// position finds. Stops when `fn` returns true.
template <class Fn> void for_each_key_start(std::string_view text, Fn&& fn) {
    if (text.empty() || fn(0)) return;
    for (std::size_t pos = 1; pos < text.size(); ++pos) {
        if (ascii_space_byte(text[pos - 1]) && fn(pos)) return;
    }
}

enum AttrKey : std::size_t { kTvgName, kTvgLogo, kGroupTitle, kTvgId, kAttrCount };
// In lower case, as key_at compares them.
constexpr std::string_view kAttrKeys[kAttrCount] = {"tvg-name", "tvg-logo", "group-title", "tvg-id"};

// The four attributes the channel fields use, read in one scan of the attribute part.
std::array<std::string_view, kAttrCount> read_channel_attrs(std::string_view attrs) {
    std::array<std::string_view, kAttrCount> values{};
    std::array<bool, kAttrCount> found{};
    std::size_t remaining = kAttrCount;
    for_each_key_start(attrs, [&](std::size_t pos) {
        for (std::size_t k = 0; k < kAttrCount; ++k) {
            if (found[k] || !key_at(attrs, pos, kAttrKeys[k])) continue;
            if (auto v = value_after(attrs, pos + kAttrKeys[k].size() + 1)) {
                values[k] = *v;
                found[k] = true;
                --remaining;
            }
        }
        return remaining == 0;
    });
    return values;
}

EntryText read_extinf(std::string_view rest) {
    EntryText e;
    std::size_t comma = unquoted_comma(rest);
    if (comma == std::string_view::npos) return e;
    const auto attrs = read_channel_attrs(rest.substr(0, comma));
    std::string_view title = trim_white_space(rest.substr(comma + 1));
    e.name = title.empty() ? attrs[kTvgName] : title;
    e.logo = trim_white_space(attrs[kTvgLogo]);
    e.group_title = attrs[kGroupTitle];
    e.tvg_id = attrs[kTvgId];
    return e;
}

} // namespace

std::string_view m3u_attr(std::string_view text, std::string_view key_text) {
    std::string_view value;
    if (key_text.empty()) return value;
    const std::string lower = lower_ascii(key_text);
    const std::string_view key = lower;
    for_each_key_start(text, [&](std::size_t pos) {
        if (!key_at(text, pos, key)) return false;
        auto v = value_after(text, pos + key.size() + 1);
        if (v) value = *v;
        return v.has_value();
    });
    return value;
}

namespace {

void write_fingerprint(std::string_view name, std::string_view url, char out[16]) {
    SipHasher13 h;
    h.write(name);
    h.write_byte(0xFF);
    h.write(url);
    h.write_byte(0xFF);
    write_hex16(h.finish(), out);
}

} // namespace

std::string channel_fingerprint(std::string_view name, std::string_view url) {
    char hex[16];
    write_fingerprint(name, url, hex);
    return std::string(hex, sizeof hex);
}

M3uParser::M3uParser(std::string_view source_id, std::string_view source_name)
    : source_id_(source_id), source_name_(source_name) {
    id_.reserve(source_id.size() + 17);
    id_.append(source_id).append(1, ':').append(16, '0');
}

std::optional<LiveChannelView> M3uParser::read_line(std::string_view line) {
    line = trim_white_space(line); // also takes the carriage return of a CRLF line end
    while (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());

    if (line.empty()) return std::nullopt;
    if (line.starts_with("#EXTINF:")) {
        const EntryText e = read_extinf(line.substr(8));
        name_.assign(e.name);
        group_title_.assign(e.group_title);
        tvg_id_.assign(e.tvg_id);
        if (starts_with_http(e.logo)) {
            logo_.assign(e.logo);
        } else if (e.logo.starts_with("//")) {
            logo_.assign("https:").append(e.logo);
        } else {
            logo_.clear();
        }
        has_pending_ = true;
        group_line_.clear();
        return std::nullopt;
    }
    if (line.starts_with("#EXTGRP:")) {
        group_line_.assign(trim_white_space(line.substr(8)));
        return std::nullopt;
    }
    if (line.starts_with('#') || line.size() < 7) return std::nullopt;
    if (!starts_with_http(line)) return std::nullopt; // other schemes wait

    if (!has_pending_) return std::nullopt;
    has_pending_ = false;
    if (name_.empty()) return std::nullopt;

    write_fingerprint(name_, line, id_.data() + source_id_.size() + 1);
    LiveChannelView c;
    c.id = id_;
    c.source_id = source_id_;
    c.source_name = source_name_;
    c.name = name_;
    if (!group_line_.empty()) {
        c.group = group_line_;
    } else if (!group_title_.empty()) {
        c.group = group_title_;
    } else {
        c.group = kDefaultGroup;
    }
    c.logo = logo_;
    c.url = line;
    c.tvg_id = tvg_id_;
    return c;
}

std::vector<LiveChannel> parse_m3u(std::string_view text, std::string_view source_id, std::string_view source_name) {
    std::vector<LiveChannel> channels;
    // Every channel uses up one entry line, so their count bounds the result; counting them is a
    // fast search, and saves moving every channel on each growth of the list. The bound is also
    // capped by the smallest text a channel can come from, so entry lines without addresses
    // cannot make it reserve more than real channels would take.
    std::size_t entries = 0;
    for (std::size_t at = text.find("#EXTINF:"); at != std::string_view::npos; at = text.find("#EXTINF:", at + 8)) {
        ++entries;
    }
    constexpr std::size_t kSmallestChannelText = std::string_view("#EXTINF:,a\nhttp://").size();
    channels.reserve(std::min(entries, text.size() / kSmallestChannelText));
    M3uParser parser(source_id, source_name);
    parser.read_lines(text, [&](const LiveChannelView& c) { channels.push_back(copy_channel(c)); });
    return channels;
}

} // namespace kelvo::core
