// JSON forms of merged works, offers, failures and providers (keys in declaration order).
#include "kelvo/server/result_types.hpp"

#include <array>

namespace kelvo::server {
namespace {

// Unlike the other fields, director and actor use the conditional form here, while kResultFields
// writes both for the merged work with the plain one.
constexpr auto kOfferFields = std::to_array<core::Field<VodOffer>>({
    core::field<&VodOffer::source_id>("sourceId"),
    core::field<&VodOffer::source_name>("sourceName"),
    core::field<&VodOffer::vod_id>("vodId"),
    core::field<&VodOffer::remarks>("remarks"),
    core::field<&VodOffer::episodes>("episodes"),
    core::field<&VodOffer::poster>("poster"),
    core::field<&VodOffer::year>("year"),
    core::field<&VodOffer::score>("score"),
    core::field<&VodOffer::kind>("kind"),
    core::field<&VodOffer::area>("area"),
    core::field<&VodOffer::lang>("lang"),
    core::field_if_set<&VodOffer::director>("director"),
    core::field_if_set<&VodOffer::actor>("actor"),
});

// max_episodes is absent on purpose of the table: merge_results uses it to decide whose remarks
// win, and it does not reach the client. The offers in sources carry their own episodes instead.
constexpr auto kResultFields = std::to_array<core::Field<VodResult>>({
    core::field<&VodResult::key>("key"),
    core::field<&VodResult::title>("title"),
    core::field<&VodResult::year>("year"),
    core::field<&VodResult::kind>("kind"),
    core::field<&VodResult::poster>("poster"),
    core::field<&VodResult::score>("score"),
    core::field<&VodResult::remarks>("remarks"),
    core::field<&VodResult::area>("area"),
    core::field<&VodResult::lang>("lang"),
    core::field<&VodResult::director>("director"),
    core::field<&VodResult::actor>("actor"),
    core::field<&VodResult::sources>("sources"),
});

// The error is the text merge_results passed on unchanged, after it left out the texts that only
// say a site has no results.
constexpr auto kFailureFields = std::to_array<core::Field<SourceFailure>>({
    core::field<&SourceFailure::source_id>("sourceId"),
    core::field<&SourceFailure::source_name>("sourceName"),
    core::field<&SourceFailure::error>("error"),
});

constexpr auto kProviderFields = std::to_array<core::Field<CategoryProvider>>({
    core::field<&CategoryProvider::id>("id"),
    core::field<&CategoryProvider::name>("name"),
    core::field<&CategoryProvider::type_name>("typeName"),
});

} // namespace

void write_value(core::JsonWriter& w, const VodResult& r) { core::write_record(w, r, kResultFields); }
void write_value(core::JsonWriter& w, const SourceFailure& f) { core::write_record(w, f, kFailureFields); }
void write_value(core::JsonWriter& w, const CategoryProvider& p) { core::write_record(w, p, kProviderFields); }

} // namespace kelvo::server

// Defined from the global scope because kelvo::server does not enclose kelvo::core, and a
// qualified definition must stand in an enclosing namespace. The table's unnamed namespace still
// lets kelvo::server::kOfferFields be found, but only within this source file.
void kelvo::core::write_value(JsonWriter& w, const VodCard& offer) {
    write_record(w, offer, kelvo::server::kOfferFields);
}
