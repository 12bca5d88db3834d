// The update manifest: what the maker publishes about the newest version, and its JSON reader.
#pragma once

#include "kelvo/core/json_read.hpp"
#include "kelvo/core/result.hpp"
#include "kelvo/core/text_list.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo::core {

struct Manifest {
    std::string version;      // required; kept as given for display
    std::string published_at; // "publishedAt", free text
    bool mandatory = false;
    std::string min_supported_version; // "minSupportedVersion"; empty: no minimum
    // "notes", any JSON value, as the lines it gives: a text as notes_to_lines splits it, the
    // string elements of an array as they are, nothing for any other value or when missing.
    TextList notes;
    std::uint64_t size = 0;   // installer bytes; 0: unknown
    std::string sha256;       // hexadecimal, any letter case
    std::string download_url; // "downloadUrl"
    std::string portable_url; // "portableUrl": reported, never downloaded
};

// The lines of a release-notes text: split at line feeds (one carriage return before each dropped),
// each trimmed of white space, then of every leading "*", "-" and "•", then of white space again;
// lines left empty are dropped.
TextList notes_to_lines(std::string_view text);

template <class T> Result<T, JsonReadError> read_json(std::string_view text);
// Only `version` is required; unknown keys are skipped; a repeated key, a null where a text is
// expected, a `mandatory` that is no boolean and a `size` that is no unsigned 64-bit integer are
// refused. The text must hold exactly one JSON value, white space around it allowed. Memory grows
// with the notes kept, not with the text: nothing else that the manifest holds inside is kept.
template <> Result<Manifest, JsonReadError> read_json<Manifest>(std::string_view text);

} // namespace kelvo::core
