// The merged works, offers, failures and providers that search and category replies carry.
#pragma once

#include "kelvo/core/json_record.hpp"
#include "kelvo/core/vod_item.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::server {

// One site's copy of a work: the site's card as merging took it over. Its JSON form writes
// the ids, remarks, episodes, poster, year, score, kind, area and lang, then director and actor
// only when not empty.
using VodOffer = core::VodCard;

// One work merged across sites.
struct VodResult {
    std::string key;
    std::string title;
    std::string year;
    std::string kind;
    std::string poster;
    std::string score;
    std::string remarks;
    std::string area;
    std::string lang;
    std::string director;
    std::string actor;
    std::vector<VodOffer> sources;
    // Never written: largest episode count merged so far.
    std::uint64_t max_episodes = 0;
};

struct SourceFailure {
    std::string source_id;
    std::string source_name;
    std::string error;
};

struct CategoryProvider {
    std::string id;
    std::string name;
    std::string type_name;
};

void write_value(core::JsonWriter& w, const VodResult& r);
void write_value(core::JsonWriter& w, const SourceFailure& f);
void write_value(core::JsonWriter& w, const CategoryProvider& p);

} // namespace kelvo::server

namespace kelvo::core {
// The offer form of a card (see VodOffer).
void write_value(JsonWriter& w, const VodCard& offer);
} // namespace kelvo::core
