// JSON reader of the update manifest.
#include "record_reader.hpp"

#include "kelvo/core/manifest.hpp"

namespace kelvo::core {
namespace detail {
namespace {

bool read_notes(ReadContext&, const JsonNode& n, Manifest& out) {
    out.notes = tree_from_node(n);
    return true;
}

// The manifest is only read: its fields have no writer.
template <auto M> constexpr Field<Manifest> read_only(std::string_view key) {
    return {key, nullptr, nullptr, &read_member<M>};
}

constexpr auto kManifestFields = std::to_array<Field<Manifest>>({
    required(read_only<&Manifest::version>("version")),
    read_only<&Manifest::published_at>("publishedAt"),
    read_only<&Manifest::mandatory>("mandatory"),
    read_only<&Manifest::min_supported_version>("minSupportedVersion"),
    {"notes", nullptr, nullptr, &read_notes},
    read_only<&Manifest::size>("size"),
    read_only<&Manifest::sha256>("sha256"),
    read_only<&Manifest::download_url>("downloadUrl"),
    read_only<&Manifest::portable_url>("portableUrl"),
});

bool read_manifest(ReadContext& c, const JsonNode& n, Manifest& out) {
    // Published by hand: a key written twice, whatever it is, leaves the manifest's meaning in doubt.
    return read_record(c, n, out, "Manifest", kManifestFields, UnknownKeys::Once);
}

} // namespace
} // namespace detail

template <> Result<Manifest, JsonReadError> read_json<Manifest>(std::string_view text) {
    return detail::read_text_with<Manifest>(text, detail::read_manifest);
}

} // namespace kelvo::core
