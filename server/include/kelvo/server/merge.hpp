// Merging the per-site outcomes of one request into ranked works, and the title-fit rules.
#pragma once

#include "kelvo/server/result_types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvo::server {

// What merging reads of one site's item: the item's card, which becomes the work's offer whole.
using MergeCard = core::VodCard;

// One site's outcome: its cards in reply order, or the display text of its failure.
struct SourceResult {
    std::string source_id;
    std::string source_name;
    std::variant<std::vector<MergeCard>, std::string> outcome;
};

struct MergeOutput {
    std::vector<VodResult> groups;       // ranked
    std::vector<SourceFailure> failures; // in input order
};

// Groups the items of all sites by title key and ranks the groups against `query_key`
// (empty: every group kept). The ranking depends only on the input order, never on
// hashing or on the order in which the sites answered.
MergeOutput merge_results(std::vector<SourceResult> outcomes, std::string_view query_key,
                          std::string_view preferred_source);

// The relevance score of a group, or none when it is dropped. Moves the preferred
// source's offers to the front as a side effect.
std::optional<double> score_group(VodResult& group, std::string_view query_key, std::string_view preferred_source);

// True when candidate key `t` and wanted key `w` name the same work.
bool titles_match(std::string_view t, std::string_view w);

// The cards that are the work with key `work_key` and, when given, a year within one of `year`.
std::vector<MergeCard> match_work_items(const std::vector<MergeCard>& cards, std::string_view work_key,
                                        std::optional<std::int32_t> year);

// A decimal number read from the whole text (white space or trailing text: none).
std::optional<double> read_decimal(std::string_view text);

// A signed 32-bit decimal number read from the trimmed text ("+" or "-" allowed), or none.
std::optional<std::int32_t> read_year(std::string_view text);

} // namespace kelvo::server
