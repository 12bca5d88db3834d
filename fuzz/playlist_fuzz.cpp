// Fuzz target: HLS playlist rewriting never faults, and its output is whole lines.
#include "kelvo/server/media/playlist_rewrite.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string out = kelvo::server::media::rewrite_playlist(text, "https://cdn.example.com/a/b/index.m3u8?t=1");
    if (!out.empty() && out.back() != '\n') std::abort();
    return 0;
}
