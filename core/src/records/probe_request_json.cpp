// JSON reader of the single-source probe body.
#include "record_reader.hpp"

#include "kelvo/core/probe_request.hpp"

namespace kelvo::core {
namespace detail {
namespace {

// Reads a probe request from JSON text, in object or array form, and refuses one without kind or
// url. Those two come first in the table, so an array needs at least two elements; name and id may
// be left out.
constexpr auto kProbeFields = std::to_array<Field<ProbeRequest>>({
    required(stored<&ProbeRequest::kind>("kind")),
    required(stored<&ProbeRequest::url>("url")),
    stored<&ProbeRequest::name>("name"),
    stored<&ProbeRequest::id>("id"),
});

bool read_probe(ReadContext& c, const JsonNode& n, ProbeRequest& out) {
    return read_record(c, n, out, "ProbeRequest", kProbeFields);
}

} // namespace
} // namespace detail

template <> Result<ProbeRequest, JsonReadError> read_json<ProbeRequest>(std::string_view text) {
    return detail::read_text_with<ProbeRequest>(text, detail::read_probe);
}

} // namespace kelvo::core
