// Collection-site items: parsing into VodItem, HTML clean-up, play groups, posters, detail and card shapes.
#pragma once

#include "kelvo/core/sources.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::core {

// One item of a site's item array. Every text is already cleaned or trimmed as noted.
struct VodItem {
    std::string id;        // vod_id, trimmed; never empty
    std::string name;      // vod_name, cleaned; never empty
    std::string sub;       // vod_sub, cleaned
    std::string type_name; // cleaned
    std::string type_id;   // trimmed
    std::string pic;       // vod_pic, else vod_pic_thumb; trimmed
    std::string remarks;   // cleaned
    std::string year;      // up to four ASCII digits taken from vod_year
    std::string area;      // cleaned
    std::string lang;      // cleaned
    std::string actor;     // cleaned
    std::string director;  // cleaned
    std::string score;     // one decimal ("8.0"), or empty
    std::string content;   // vod_content, tags stripped
    std::string blurb;     // vod_blurb, tags stripped
    std::string play_from; // trimmed, otherwise raw
    std::string play_url;  // trimmed, otherwise raw
    std::string time;      // vod_time, trimmed
    std::string total;     // vod_total, trimmed

    friend bool operator==(const VodItem&, const VodItem&) = default;
};

struct Episode {
    std::uint64_t index = 0; // 1-based among the episodes kept in its group
    std::string name;
    std::string url; // begins with "http://" or "https://"

    friend bool operator==(const Episode&, const Episode&) = default;
};

struct PlayGroup {
    std::uint64_t index = 0; // 0-based among the groups kept
    std::string name;
    std::vector<Episode> episodes; // never empty

    friend bool operator==(const PlayGroup&, const PlayGroup&) = default;
};

// One item from one source with its play groups, as the detail page shows it.
struct VodDetail {
    std::string source_id;
    std::string source_name;
    std::string vod_id;
    std::string title;
    std::string sub_title;
    std::string kind;
    std::string year;
    std::string area;
    std::string lang;
    std::string remarks;
    std::string poster;
    std::string score;
    std::string actor;
    std::string director;
    std::string content;
    std::string updated_at;
    std::vector<PlayGroup> groups;
    std::uint64_t total_episodes = 0; // largest episode count among the groups

    friend bool operator==(const VodDetail&, const VodDetail&) = default;
};

// The summary of one item from one source, for search, browsing and the home fallback.
struct VodCard {
    std::string source_id;
    std::string source_name;
    std::string vod_id;
    std::string title;
    std::string sub_title;
    std::string kind;
    std::string year;
    std::string area;
    std::string lang;
    std::string remarks;
    std::string poster;
    std::string score;
    std::string actor;
    std::string director;
    std::string updated_at;
    std::string blurb;
    std::uint64_t episodes = 0;    // episodes of the first play group, 0 when there is none
    std::uint64_t group_count = 0; // number of play groups

    friend bool operator==(const VodCard&, const VodCard&) = default;
};

// The text of `value[key]`: a string trimmed, a number as its JSON text, "true"/"false";
// anything else, a missing key or a `value` that is no object gives "".
std::string field_text(const nlohmann::json& value, std::string_view key);

// `text` without tags, with character references decoded and white space folded, trimmed.
std::string strip_html(std::string_view text);

// strip_html(text), or `text` trimmed when that comes out empty (a text of tags only).
std::string clean_text(std::string_view text);

// One element of an item array, or nothing when it has no usable id or name.
std::optional<VodItem> parse_vod_item(const nlohmann::json& element);

// The usable elements of an item array, in order (a non-array gives none).
std::vector<VodItem> parse_vod_items(const nlohmann::json& array);

// The play lines packed in `play_from` / `play_url` ("$$$" between groups, "#" between
// episodes, "name$address" per episode). Groups without a playable episode are dropped.
std::vector<PlayGroup> parse_play_groups(std::string_view play_from, std::string_view play_url);

// The item's picture as an absolute address, resolved against the site address `source_url`
// for root-relative paths; "" when it cannot be made absolute.
std::string poster_url(const VodItem& item, std::string_view source_url);

VodDetail build_vod_detail(const VodItem& item, const VodSource& source);
VodCard build_vod_card(const VodItem& item, const VodSource& source);

} // namespace kelvo::core
