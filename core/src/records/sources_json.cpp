// JSON forms of VodSource, LiveSource and SourcesConfig.
#include "record_reader.hpp"

#include "kelvo/core/records.hpp"

namespace kelvo::core {
namespace detail {
namespace {

template <class S> constexpr std::array<Field<S>, 5> kSourceFields{{
    stored<&S::id>("id"),
    stored<&S::name>("name"),
    stored<&S::url>("url"),
    stored<&S::enabled>("enabled"),
    stored_if_set<&S::note>("note"),
}};

} // namespace

bool read_value(ReadContext& c, const JsonNode& n, VodSource& out) {
    return read_record(c, n, out, RecordShape{"VodSource", 3}, kSourceFields<VodSource>);
}
bool read_value(ReadContext& c, const JsonNode& n, LiveSource& out) {
    return read_record(c, n, out, RecordShape{"LiveSource", 3}, kSourceFields<LiveSource>);
}

namespace {

constexpr std::array<Field<SourcesConfig>, 2> kConfigFields{{
    stored<&SourcesConfig::vod>("vod"),
    stored<&SourcesConfig::live>("live"),
}};

} // namespace

bool read_value(ReadContext& c, const JsonNode& n, SourcesConfig& out) {
    return read_record(c, n, out, RecordShape{"SourcesConfig", 0}, kConfigFields);
}

} // namespace detail

KELVO_RECORD_READERS(VodSource)
KELVO_RECORD_READERS(LiveSource)
KELVO_RECORD_READERS(SourcesConfig)

void write_value(JsonWriter& w, const VodSource& s) { write_record(w, s, detail::kSourceFields<VodSource>); }
void write_value(JsonWriter& w, const LiveSource& s) { write_record(w, s, detail::kSourceFields<LiveSource>); }
void write_value(JsonWriter& w, const SourcesConfig& s) { write_record(w, s, detail::kConfigFields); }

} // namespace kelvo::core
