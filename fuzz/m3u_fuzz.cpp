// Fuzz target: M3U playlists from any host must parse without a fault, and every channel the
// parser makes carries a name, an address and an id under its source.
#include "kelvo/core/m3u.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& channel : kelvo::core::parse_m3u(text, "src", "Source")) {
        if (channel.url.empty() || channel.name.empty() || channel.group.empty() || channel.id.rfind("src:", 0) != 0)
            std::abort();
    }
    return 0;
}
