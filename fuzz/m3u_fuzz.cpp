// Fuzz target: M3U playlists from any host must parse without a fault, and every channel the
// parser makes carries a name, an address and an id under its source. The same bytes arriving as
// a body in pieces (of a size the first byte picks), decoded and parsed as they come, must give
// the channels of the whole text decoded and parsed at once.
#include "kelvo/core/http_client.hpp"
#include "kelvo/core/m3u.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelvo::core;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& channel : parse_m3u(text, "src", "Source")) {
        if (channel.url.empty() || channel.name.empty() || channel.group.empty() || channel.id.rfind("src:", 0) != 0)
            std::abort();
    }

    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 64;
    LineTextDecoder decoder;
    M3uParser parser("src", "Source");
    std::vector<LiveChannel> arrived;
    const auto take = [&](std::string_view lines) {
        parser.read_lines(lines, [&](const LiveChannelView& c) { arrived.push_back(copy_channel(c)); });
    };
    for (std::size_t at = 0; at < size; at += piece) take(decoder.add(text.substr(at, piece)));
    take(decoder.finish());
    if (arrived != parse_m3u(utf8_lossy(text), "src", "Source")) std::abort();
    return 0;
}
