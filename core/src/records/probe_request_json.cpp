// JSON reader of the single-source probe body.
#include "record_reader.hpp"

#include "kelvo/core/probe_request.hpp"

namespace kelvo::core {
namespace detail {
namespace {

constexpr std::array<Field<ProbeRequest>, 4> kProbeFields{{
    stored<&ProbeRequest::kind>("kind"),
    stored<&ProbeRequest::url>("url"),
    stored<&ProbeRequest::name>("name"),
    stored<&ProbeRequest::id>("id"),
}};

bool read_probe(ReadContext& c, const JsonNode& n, ProbeRequest& out) {
    return read_record(c, n, out, RecordShape{"ProbeRequest", 2}, kProbeFields);
}

} // namespace
} // namespace detail

template <> Result<ProbeRequest, JsonReadError> read_json<ProbeRequest>(std::string_view text) {
    return detail::read_text_with<ProbeRequest>(text, detail::read_probe);
}

} // namespace kelvo::core
