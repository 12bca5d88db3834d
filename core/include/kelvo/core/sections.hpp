// The fixed catalogue of the ten browsing sections and the test that fits a site's class to one.
#pragma once

#include "kelvo/core/cms.hpp"

#include <optional>
#include <span>
#include <string_view>

namespace kelvo::core {

// One section of the catalogue. All texts are fixed texts of the program.
struct SectionSpec {
    std::string_view key;
    std::string_view title;
    std::string_view subtitle;
    std::span<const std::string_view> class_words;
    std::span<const std::string_view> broad_words;
    std::span<const std::string_view> exclude_words;
    std::string_view kind;   // "movie", "tv" or "anime"
    bool airing_mix = false; // hot-tv alone: answered from the latest-updates pages
};

// The ten sections in home-page order.
std::span<const SectionSpec> all_sections();

// The section whose key equals `key` exactly (case-sensitive), or none.
std::optional<SectionSpec> section_spec(std::string_view key);

// True when a site's class named `class_name` belongs to the section: excluded words first,
// then class words, then broad words, as substrings of the compact_lower forms.
bool type_matches(const SectionSpec& section, std::string_view class_name);

// True when a collection-site failure's display text names a network failure or a time-out.
bool is_network_error_text(std::string_view display_text);
bool is_network_error(const CmsError& error);

} // namespace kelvo::core
