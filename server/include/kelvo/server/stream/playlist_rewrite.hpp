// HLS playlist rewriting and media type guessing for the stream proxy.
#pragma once

#include <string>
#include <string_view>

namespace kelvo::server::stream {

// Rewrites every address of an HLS playlist (segment and variant lines, URI="…" attributes of tags)
// so that it points back at /api/stream, resolved against `base` (the address that served the
// playlist). Lines are trimmed and always end with "\n"; a value that cannot be resolved is kept.
std::string rewrite_playlist(std::string_view text, std::string_view base);

// The content type for a lower-cased URL path, by its ending (".ts", ".m4s", ".mp4", ".aac",
// ".key", ".flv"); "application/octet-stream" for anything else.
std::string_view media_type_for_path(std::string_view lower_path);

// Percent-encodes every byte that is not an ASCII letter or digit as "%XX" (upper-case hex).
std::string encode_stream_target(std::string_view text);

// "/api/stream?url=" followed by the encoded address.
std::string stream_url(std::string_view absolute_url);

} // namespace kelvo::server::stream
