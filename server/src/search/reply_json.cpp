// JSON forms of the search reply.
#include "search/search.hpp"

#include <array>

namespace kelvo::server {
namespace {

// The strings are the names clients read in the JSON, so a member can be renamed freely while its
// string has to stay.
constexpr auto kPersonFields = std::to_array<core::Field<PersonMatch>>({
    core::field<&PersonMatch::id>("id"),
    core::field<&PersonMatch::name>("name"),
    core::field<&PersonMatch::english>("english"),
    core::field<&PersonMatch::poster>("poster"),
    core::field<&PersonMatch::total_works>("totalWorks"),
    core::field<&PersonMatch::matched_works>("matchedWorks"),
});

// Dereferences the optional without a check, so it may run only when person is set. The member_set
// test beside it in the "person" entry is there for that.
void write_person(core::JsonWriter& w, const SearchReply& r) { write_value(w, *r.person); }

// The "person" entry is spelled out by hand because the optional has to be unwrapped before
// writing.
constexpr auto kSearchFields = std::to_array<core::Field<SearchReply>>({
    core::field<&SearchReply::query>("query"),
    core::field<&SearchReply::took_ms>("tookMs"),
    core::field<&SearchReply::results>("results"),
    core::field<&SearchReply::failures>("failures"),
    core::field<&SearchReply::source_count>("sourceCount"),
    {"person", &write_person, &core::member_set<&SearchReply::person>},
});

} // namespace

void write_value(core::JsonWriter& w, const PersonMatch& p) { core::write_record(w, p, kPersonFields); }
void write_value(core::JsonWriter& w, const SearchReply& r) { core::write_record(w, r, kSearchFields); }

} // namespace kelvo::server
