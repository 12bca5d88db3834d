// JSON forms of Settings.
#include "record_reader.hpp"

#include "kelvo/core/records.hpp"

namespace kelvo::core {
namespace detail {
namespace {

// Maps the settings to their JSON keys in one table that serves both reading and writing. No key
// is required, so a partial object is accepted and the members it doesn't name keep their
// defaults; unknown keys are skipped. Reading checks types and integer ranges only: a theme of any
// name or a volume of 7 passes here. An unset tmdb_key is left out when writing, while the other
// members are written always.
constexpr auto kSettingsFields = std::to_array<Field<Settings>>({
    stored<&Settings::theme>("theme"),
    stored<&Settings::accent>("accent"),
    stored<&Settings::motion>("motion"),
    stored<&Settings::auto_next>("autoNext"),
    stored<&Settings::auto_skip_intro>("autoSkipIntro"),
    stored<&Settings::skip_intro_secs>("skipIntroSecs"),
    stored<&Settings::auto_skip_outro>("autoSkipOutro"),
    stored<&Settings::skip_outro_secs>("skipOutroSecs"),
    stored<&Settings::default_speed>("defaultSpeed"),
    stored<&Settings::remember_volume>("rememberVolume"),
    stored<&Settings::volume>("volume"),
    stored<&Settings::show_badges>("showBadges"),
    stored<&Settings::ambient_glow>("ambientGlow"),
    stored<&Settings::preferred_source>("preferredSource"),
    stored_if_set<&Settings::tmdb_key>("tmdbKey"),
    stored<&Settings::cache_dir>("cacheDir"),
});

} // namespace

bool read_value(ReadContext& c, const JsonNode& n, Settings& out) {
    return read_record(c, n, out, "Settings", kSettingsFields);
}

} // namespace detail

KELVO_RECORD_READERS(Settings)

void write_value(JsonWriter& w, const Settings& s) { write_record(w, s, detail::kSettingsFields); }

} // namespace kelvo::core
