// JSON reader of the update manifest.
#include "record_reader.hpp"

#include <kelvo/core/manifest.hpp>

namespace kelvo::core {
namespace detail {
namespace {

bool read_notes(ReadContext&, const JsonNode& n, Manifest& out) {
    out.notes = tree_from_node(n);
    return true;
}

constexpr std::array<Field<Manifest>, 9> kManifestFields{{
    {"version", &read_member<&Manifest::version>},
    {"publishedAt", &read_member<&Manifest::published_at>},
    {"mandatory", &read_member<&Manifest::mandatory>},
    {"minSupportedVersion", &read_member<&Manifest::min_supported_version>},
    {"notes", &read_notes},
    {"size", &read_member<&Manifest::size>},
    {"sha256", &read_member<&Manifest::sha256>},
    {"downloadUrl", &read_member<&Manifest::download_url>},
    {"portableUrl", &read_member<&Manifest::portable_url>},
}};

bool read_manifest(ReadContext& c, const JsonNode& n, Manifest& out) {
    return read_record(c, n, out, RecordShape{"Manifest", 1}, kManifestFields);
}

} // namespace
} // namespace detail

template <> Result<Manifest, JsonReadError> read_json<Manifest>(std::string_view text) {
    return detail::read_text_with<Manifest>(text, detail::read_manifest);
}

} // namespace kelvo::core
