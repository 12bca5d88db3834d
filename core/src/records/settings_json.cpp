// JSON forms of Settings.
#include "record_reader.hpp"

#include <kelvo/core/records.hpp>

namespace kelvo::core {
namespace detail {
namespace {

constexpr RecordShape kSettingsShape{"Settings", 0};
constexpr std::array<Field<Settings>, 16> kSettingsFields{{
    {"theme", &read_member<&Settings::theme>},
    {"accent", &read_member<&Settings::accent>},
    {"motion", &read_member<&Settings::motion>},
    {"autoNext", &read_member<&Settings::auto_next>},
    {"autoSkipIntro", &read_member<&Settings::auto_skip_intro>},
    {"skipIntroSecs", &read_member<&Settings::skip_intro_secs>},
    {"autoSkipOutro", &read_member<&Settings::auto_skip_outro>},
    {"skipOutroSecs", &read_member<&Settings::skip_outro_secs>},
    {"defaultSpeed", &read_member<&Settings::default_speed>},
    {"rememberVolume", &read_member<&Settings::remember_volume>},
    {"volume", &read_member<&Settings::volume>},
    {"showBadges", &read_member<&Settings::show_badges>},
    {"ambientGlow", &read_member<&Settings::ambient_glow>},
    {"preferredSource", &read_member<&Settings::preferred_source>},
    {"tmdbKey", &read_member<&Settings::tmdb_key>},
    {"cacheDir", &read_member<&Settings::cache_dir>},
}};

bool read_settings(ReadContext& c, const JsonNode& n, Settings& out) {
    return read_record(c, n, out, kSettingsShape, kSettingsFields);
}

template <class J> J settings_doc(const Settings& s) {
    J j = J::object();
    j["theme"] = s.theme;
    j["accent"] = s.accent;
    j["motion"] = s.motion;
    j["autoNext"] = s.auto_next;
    j["autoSkipIntro"] = s.auto_skip_intro;
    j["skipIntroSecs"] = s.skip_intro_secs;
    j["autoSkipOutro"] = s.auto_skip_outro;
    j["skipOutroSecs"] = s.skip_outro_secs;
    j["defaultSpeed"] = s.default_speed;
    j["rememberVolume"] = s.remember_volume;
    j["volume"] = s.volume;
    j["showBadges"] = s.show_badges;
    j["ambientGlow"] = s.ambient_glow;
    j["preferredSource"] = s.preferred_source;
    if (!s.tmdb_key.empty()) j["tmdbKey"] = s.tmdb_key;
    j["cacheDir"] = s.cache_dir;
    return j;
}

} // namespace
} // namespace detail

template <> Result<Settings, JsonReadError> read_json<Settings>(std::string_view text) {
    return detail::read_text_with<Settings>(text, detail::read_settings);
}
template <> Result<Settings, JsonReadError> read_json_tree<Settings>(const nlohmann::json& tree) {
    return detail::read_tree_with<Settings>(tree, detail::read_settings);
}

nlohmann::ordered_json to_ordered_json(const Settings& s) { return detail::settings_doc<nlohmann::ordered_json>(s); }
nlohmann::json to_json_tree(const Settings& s) { return detail::settings_doc<nlohmann::json>(s); }

} // namespace kelvo::core
