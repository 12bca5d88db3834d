// JSON forms of the search and category replies.
#include "category/category.hpp"
#include "kelvo/server/search.hpp"

#include <array>

namespace kelvo::server {
namespace {

constexpr auto kPersonFields = std::to_array<core::Field<PersonMatch>>({
    core::field<&PersonMatch::id>("id"),
    core::field<&PersonMatch::name>("name"),
    core::field<&PersonMatch::english>("english"),
    core::field<&PersonMatch::poster>("poster"),
    core::field<&PersonMatch::total_works>("totalWorks"),
    core::field<&PersonMatch::matched_works>("matchedWorks"),
});

void write_person(core::JsonWriter& w, const SearchReply& r) { write_value(w, *r.person); }

constexpr auto kSearchFields = std::to_array<core::Field<SearchReply>>({
    core::field<&SearchReply::query>("query"),
    core::field<&SearchReply::took_ms>("tookMs"),
    core::field<&SearchReply::results>("results"),
    core::field<&SearchReply::failures>("failures"),
    core::field<&SearchReply::source_count>("sourceCount"),
    {"person", &write_person, &core::member_set<&SearchReply::person>},
});

constexpr auto kCategoryFields = std::to_array<core::Field<CategoryReply>>({
    core::field<&CategoryReply::section>("section"),
    core::field<&CategoryReply::title>("title"),
    core::field<&CategoryReply::subtitle>("subtitle"),
    core::field<&CategoryReply::page>("page"),
    core::field<&CategoryReply::has_more>("hasMore"),
    core::field<&CategoryReply::total>("total"),
    core::field<&CategoryReply::results>("results"),
    core::field<&CategoryReply::failures>("failures"),
    core::field<&CategoryReply::providers>("providers"),
    core::field<&CategoryReply::took_ms>("tookMs"),
});

} // namespace

void write_value(core::JsonWriter& w, const PersonMatch& p) { core::write_record(w, p, kPersonFields); }
void write_value(core::JsonWriter& w, const SearchReply& r) { core::write_record(w, r, kSearchFields); }
void write_value(core::JsonWriter& w, const CategoryReply& r) { core::write_record(w, r, kCategoryFields); }

} // namespace kelvo::server
