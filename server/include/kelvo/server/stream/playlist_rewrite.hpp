// HLS playlist rewriting and media type guessing for the stream proxy.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kelvo::server::stream {

// Rewrites every address of an HLS playlist (segment and variant lines, URI="…" attributes of tags)
// so that it points back at /api/stream, resolved against `base` (the address that served the
// playlist). Lines are trimmed and always end with "\n"; a value that cannot be resolved is kept.
std::string rewrite_playlist(std::string_view text, std::string_view base);

// The same rewriting a few lines at a time, so that a playlist whose rewritten form is far larger
// than itself can be sent as it is made. `text` may hold invalid UTF-8: each invalid sequence
// comes out as U+FFFD, as if the text had been decoded first. `text` and `base` must outlive it.
class PlaylistRewriter {
  public:
    PlaylistRewriter(std::string_view text, std::string_view base);
    ~PlaylistRewriter();
    PlaylistRewriter(const PlaylistRewriter&) = delete;
    PlaylistRewriter& operator=(const PlaylistRewriter&) = delete;

    // Appends the next rewritten lines to `out`, whole lines only, until `out` holds at least
    // `budget` bytes or the text has ended.
    void next(std::string& out, std::size_t budget);
    // Every line has been written.
    bool done() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The content type for a lower-cased URL path, by its ending (".ts", ".m4s", ".mp4", ".aac",
// ".key", ".flv"); "application/octet-stream" for anything else.
std::string_view media_type_for_path(std::string_view lower_path);

// Percent-encodes every byte that is not an ASCII letter or digit as "%XX" (upper-case hex).
std::string encode_stream_target(std::string_view text);

// "/api/stream?url=" followed by the encoded address.
std::string stream_url(std::string_view absolute_url);

} // namespace kelvo::server::stream
