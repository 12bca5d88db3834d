// M3U playlists: the channel record, the line parser and the #EXTINF attribute reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::core {

// One channel of one playlist.
struct LiveChannel {
    std::string id; // "<source id>:<16 hex digits>", stable across fetches
    std::string source_id;
    std::string source_name;
    std::string name;  // never empty
    std::string group; // never empty ("其他" when the playlist names none)
    std::string logo;  // absolute http(s) address, or ""
    std::string url;   // the playlist's address line, trimmed; http:// or https://
    std::string tvg_id;

    friend bool operator==(const LiveChannel&, const LiveChannel&) = default;
};

// A channel the way M3uParser hands it on: the same fields as views, valid until the parser reads
// its next line, so a reader that writes each channel out at once stores none of them.
struct LiveChannelView {
    std::string_view id;
    std::string_view source_id;
    std::string_view source_name;
    std::string_view name;
    std::string_view group;
    std::string_view logo;
    std::string_view url;
    std::string_view tvg_id;
};

// A channel record holding its own copies of the view's texts, and a view on a record.
inline LiveChannel copy_channel(const LiveChannelView& c) {
    return {std::string(c.id),    std::string(c.source_id), std::string(c.source_name), std::string(c.name),
            std::string(c.group), std::string(c.logo),      std::string(c.url),         std::string(c.tvg_id)};
}
inline LiveChannelView view_of(const LiveChannel& c) {
    return {c.id, c.source_id, c.source_name, c.name, c.group, c.logo, c.url, c.tvg_id};
}

// The playlist grammar for a text read line by line, as a body arrives: the entry line still
// waiting for its address and the group line are kept here (copied, so the text they came from may
// go). parse_m3u is this parser over a whole text.
class M3uParser {
  public:
    M3uParser(std::string_view source_id, std::string_view source_name);

    // Reads one line (its line feed left off); returns the channel it completes, if any.
    std::optional<LiveChannelView> read_line(std::string_view line);

    // Reads every line of `text` (split at line feeds; a last line without one counts too) and
    // calls `on_channel(const LiveChannelView&)` for each channel in order. A text given in pieces
    // must be cut right after line feeds for its lines to stay whole.
    template <class OnChannel> void read_lines(std::string_view text, OnChannel&& on_channel) {
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t nl = text.find('\n', start);
            const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
            if (auto channel = read_line(text.substr(start, end - start))) on_channel(*channel);
            start = nl == std::string_view::npos ? text.size() : nl + 1;
        }
    }

  private:
    std::string source_id_;
    std::string source_name_;
    std::string id_; // "<source id>:" and the digits of the latest channel
    // The latest #EXTINF line not yet used by an address line.
    bool has_pending_ = false;
    std::string name_;
    std::string group_title_;
    std::string tvg_id_;
    std::string logo_;
    std::string group_line_; // the #EXTGRP value since that entry line
};

// The channels of a playlist text in playlist order. Never fails: lines it cannot use are
// skipped, so an empty list means nothing in the text made a channel. One pass, linear in the text.
std::vector<LiveChannel> parse_m3u(std::string_view text, std::string_view source_id, std::string_view source_name);

// The value of attribute `key` in the attribute part of an #EXTINF line ("" when absent).
// The key matches in any ASCII letter case at the start or after ASCII white space; quoted
// values run to the same quote and are trimmed, bare ones to the next white space. The
// result points into `attributes`.
std::string_view m3u_attr(std::string_view attributes, std::string_view key);

// The id part after "<source id>:" for a channel: SipHash-1-3 (zero keys) of the name, 0xFF,
// the address line, 0xFF, as 16 lower-case hexadecimal digits.
std::string channel_fingerprint(std::string_view name, std::string_view url);

} // namespace kelvo::core
