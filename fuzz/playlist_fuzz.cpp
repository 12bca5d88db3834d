// Fuzz target: HLS playlist rewriting never faults, writes one line per input line, every address
// line comes out as the general resolver resolves it (the rewrite takes a shortcut for plain
// relative names, which must not change a byte), invalid UTF-8 reads as if decoded first, and the
// rewriting a few lines at a time gives the same bytes as the whole at once.
#include "kelvo/server/stream/playlist_rewrite.hpp"

#include "kelvo/core/http_client.hpp"
#include "kelvo/core/text.hpp"
#include "kelvo/core/url.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::string_view kBase = "https://cdn.example.com/a/b/index.m3u8?t=1";

// The next line of `text` from `pos` (without its "\n"); false at the end.
bool next_line(std::string_view text, std::size_t& pos, std::string_view& line) {
    if (pos >= text.size()) return false;
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    line = text.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string out = kelvo::server::stream::rewrite_playlist(text, kBase);
    if (!out.empty() && out.back() != '\n') std::abort();

    std::size_t in_pos = 0, out_pos = 0;
    std::string_view in_line, out_line;
    while (next_line(text, in_pos, in_line)) {
        if (!next_line(out, out_pos, out_line)) std::abort();
        const std::string decoded = kelvo::core::utf8_lossy(in_line);
        std::string_view ref = kelvo::core::trim_white_space(decoded);
        if (ref.empty() || ref.front() == '#') continue;
        auto resolved = kelvo::core::resolve_url(kBase, ref);
        std::string expected = resolved ? kelvo::server::stream::stream_url(*resolved) : std::string(ref);
        if (out_line != expected) std::abort();
    }
    if (out_pos != out.size()) std::abort();

    kelvo::server::stream::PlaylistRewriter pieces(text, kBase);
    std::string joined;
    const std::size_t budget = 1 + size % 97;
    while (!pieces.done()) {
        const std::size_t before = joined.size();
        pieces.next(joined, joined.size() + budget);
        if (joined.size() == before || joined.back() != '\n') std::abort(); // whole lines, always some
    }
    if (joined != out) std::abort();
    return 0;
}
