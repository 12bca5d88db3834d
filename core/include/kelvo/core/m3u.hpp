// M3U playlists: the channel record, the line parser and the #EXTINF attribute reader.
#pragma once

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
