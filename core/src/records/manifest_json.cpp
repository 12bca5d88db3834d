// JSON reader of the update manifest, and its release notes as lines.
#include "record_reader.hpp"

#include "kelvo/core/manifest.hpp"
#include "kelvo/core/text.hpp"

#include <algorithm>
#include <initializer_list>

namespace kelvo::core {
namespace detail {
namespace {

// The notes are taken as the text is parsed (see read_json<Manifest>): any value is accepted here.
bool notes_taken(ReadContext&, const JsonNode&, Manifest&) { return true; }

// The manifest is only read: its fields have no writer.
template <auto M> constexpr Field<Manifest> read_only(std::string_view key) {
    return {key, nullptr, nullptr, &read_member<M>};
}

constexpr auto kManifestFields = std::to_array<Field<Manifest>>({
    required(read_only<&Manifest::version>("version")),
    read_only<&Manifest::published_at>("publishedAt"),
    read_only<&Manifest::mandatory>("mandatory"),
    read_only<&Manifest::min_supported_version>("minSupportedVersion"),
    {"notes", nullptr, nullptr, &notes_taken},
    read_only<&Manifest::size>("size"),
    read_only<&Manifest::sha256>("sha256"),
    read_only<&Manifest::download_url>("downloadUrl"),
    read_only<&Manifest::portable_url>("portableUrl"),
});

// Where the notes stand in the array form of the manifest.
constexpr std::size_t kNotesIndex = 4;
static_assert(kManifestFields[kNotesIndex].key == "notes");

bool read_manifest(ReadContext& c, const JsonNode& n, Manifest& out) {
    // Published by hand: a key written twice, whatever it is, leaves the manifest's meaning in doubt.
    return read_record(c, n, out, "Manifest", kManifestFields, UnknownKeys::Once);
}

// Removes every leading character found in `set` (each a UTF-8 sequence of its own).
std::string_view strip_leading(std::string_view s, std::initializer_list<std::string_view> set) {
    for (bool again = true; again;) {
        again = false;
        for (auto marker : set) {
            if (s.starts_with(marker)) {
                s.remove_prefix(marker.size());
                again = true;
            }
        }
    }
    return s;
}

} // namespace
} // namespace detail

TextList notes_to_lines(std::string_view text) {
    TextList lines;
    // At most one line per line feed and no more bytes than the text: made room for once.
    lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1, text.size());
    std::string_view rest = text;
    while (true) {
        const auto lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim_white_space(line);
        line = trim_white_space(detail::strip_leading(line, {"*", "-", "\xE2\x80\xA2"}));
        if (!line.empty()) lines.push_back(line);
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    return lines;
}

// The notes go into their lines as the parser reads them, and nothing else inside the manifest is
// kept: a manifest of a million one-character notes stays near its own size in memory.
template <> Result<Manifest, JsonReadError> read_json<Manifest>(std::string_view text) {
    Manifest out;
    detail::JsonMemberStrings notes;
    notes.key = "notes";
    notes.index = detail::kNotesIndex;
    notes.take_text = [&](std::string_view t) { out.notes = notes_to_lines(t); };
    notes.take_element = [&](std::string_view e) { out.notes.push_back(e); };
    auto parsed = detail::parse_json_members(text, notes);
    if (!parsed) return err(std::move(parsed).error());
    detail::ReadContext c(true);
    if (!detail::read_manifest(c, *parsed, out)) return err(c.take_error());
    return out;
}

} // namespace kelvo::core
