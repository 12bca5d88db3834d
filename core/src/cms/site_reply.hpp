// The lean reading of a collection-site reply: only what the item, class and refusal readers use.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace kelvo::core::detail {

// `text` parsed as nlohmann parses it, keeping `code` and `msg`, the `list` and `class` arrays at
// the top or under `data`, and of their elements the item keys (or `type_id` and `type_name`) with
// scalar values; every other value is dropped while it is read. parse_vod_list, read_search_reply
// and parse_class_list give the same results on this tree as on the whole one. Nothing when the
// text is no JSON for nlohmann.
std::optional<nlohmann::json> read_kept_fields(std::string_view text);

} // namespace kelvo::core::detail
