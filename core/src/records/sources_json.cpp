// JSON forms of VodSource, LiveSource and SourcesConfig.
#include "record_reader.hpp"

#include "kelvo/core/records.hpp"

namespace kelvo::core {
namespace detail {
namespace {

// Reads and writes both kinds of source through one table template, which works because their
// structs share these member names, and the config that holds a list of each. A source without id,
// name or url is refused, and that refusal fails the whole config being read.
template <class S> constexpr auto kSourceFields = std::to_array<Field<S>>({
    required(stored<&S::id>("id")),
    required(stored<&S::name>("name")),
    required(stored<&S::url>("url")),
    stored<&S::enabled>("enabled"),
    stored_if_set<&S::note>("note"),
});

} // namespace

// The record name only serves the messages, as in "invalid type: null, expected struct VodSource".
bool read_value(ReadContext& c, const JsonNode& n, VodSource& out) {
    return read_record(c, n, out, "VodSource", kSourceFields<VodSource>);
}
bool read_value(ReadContext& c, const JsonNode& n, LiveSource& out) {
    return read_record(c, n, out, "LiveSource", kSourceFields<LiveSource>);
}

namespace {

// Neither list is required, so an empty object reads as a config with its default lists. In array
// form, element 0 is vod and element 1 is live.
constexpr auto kConfigFields = std::to_array<Field<SourcesConfig>>({
    stored<&SourcesConfig::vod>("vod"),
    stored<&SourcesConfig::live>("live"),
});

} // namespace

bool read_value(ReadContext& c, const JsonNode& n, SourcesConfig& out) {
    return read_record(c, n, out, "SourcesConfig", kConfigFields);
}

} // namespace detail

KELVO_RECORD_READERS(VodSource)
KELVO_RECORD_READERS(LiveSource)
KELVO_RECORD_READERS(SourcesConfig)

void write_value(JsonWriter& w, const VodSource& s) { write_record(w, s, detail::kSourceFields<VodSource>); }
void write_value(JsonWriter& w, const LiveSource& s) { write_record(w, s, detail::kSourceFields<LiveSource>); }
void write_value(JsonWriter& w, const SourcesConfig& s) { write_record(w, s, detail::kConfigFields); }

} // namespace kelvo::core
