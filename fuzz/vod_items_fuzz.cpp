// Fuzz target: collection-site listings (any JSON a site sends) turn into items, play groups,
// posters, cards and details without a fault.
#include "kelvo/core/vod_item.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return 0;
    kelvo::core::VodSource source;
    source.id = "s";
    source.name = "Site";
    source.url = "https://site.example.com/api.php/provide/vod/";
    if (json.is_array()) {
        for (const auto& item : kelvo::core::parse_vod_items(json)) {
            (void)kelvo::core::build_vod_card(item, source);
            (void)kelvo::core::build_vod_detail(item, source);
        }
    }
    if (json.is_object()) {
        (void)kelvo::core::parse_play_groups(kelvo::core::field_text(json, "vod_play_from"),
                                             kelvo::core::field_text(json, "vod_play_url"));
    }
    return 0;
}
