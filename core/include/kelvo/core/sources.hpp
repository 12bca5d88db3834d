// Video and live source records, the source-list document and its default list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kelvo::core {

// One video-collection site (JSON listing interface).
struct VodSource {
    std::string id;
    std::string name;
    std::string url;
    bool enabled = true;
    std::optional<std::string> note; // absent keys and null read as none; never written as null

    friend bool operator==(const VodSource&, const VodSource&) = default;
};

// One M3U playlist. Same fields and rules as VodSource.
struct LiveSource {
    std::string id;
    std::string name;
    std::string url;
    bool enabled = true;
    std::optional<std::string> note;

    friend bool operator==(const LiveSource&, const LiveSource&) = default;
};

// The document of sources.json and of the sources routes.
struct SourcesConfig {
    std::vector<VodSource> vod;
    std::vector<LiveSource> live;

    friend bool operator==(const SourcesConfig&, const SourcesConfig&) = default;
};

// A fresh copy of the list a new installation starts with (six video sites,
// three playlists, all enabled, no notes, ids "vod-<key>" / "live-<key>").
SourcesConfig default_sources();

// A new id for a source entry of `kind` ("vod" or "live"): the kind, a hyphen
// and `nanos` (nanoseconds since 1970), stepped on while `used` holds it.
std::string unique_source_id(std::string_view kind, std::uint64_t nanos, const std::unordered_set<std::string>& used);

} // namespace kelvo::core
