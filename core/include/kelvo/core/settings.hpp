// The user's preferences (`Settings`) and the normalisation applied to every save.
#pragma once

#include <cstdint>
#include <string>

namespace kelvo::core {

// Field order is the declaration order of every written form and of the array form.
struct Settings {
    std::string theme = "midnight";     // "midnight", "ivory" or "system"
    std::string accent = "gold";        // "gold", "jade", "violet", "rose" or "ocean"
    std::string motion = "full";        // "full", "balanced" or "off"
    bool auto_next = true;              // autoNext
    bool auto_skip_intro = false;       // autoSkipIntro
    std::uint32_t skip_intro_secs = 90; // skipIntroSecs
    bool auto_skip_outro = true;        // autoSkipOutro
    std::uint32_t skip_outro_secs = 35; // skipOutroSecs
    double default_speed = 1.0;         // defaultSpeed
    bool remember_volume = true;        // rememberVolume
    double volume = 0.85;
    bool show_badges = true;      // showBadges
    bool ambient_glow = true;     // ambientGlow
    std::string preferred_source; // preferredSource: id of a video source, empty for none
    std::string tmdb_key;         // tmdbKey: a secret; left out of written forms while empty, never logged
    std::string cache_dir;        // cacheDir: image cache folder, empty for <data>/imgcache

    friend bool operator==(const Settings&, const Settings&) = default;
};

// The value that `Store::save_settings` stores: unknown theme/accent/motion
// names fall back to the defaults, 0 skip seconds to the defaults and others
// capped at 600, a speed outside 0.25..3.0 becomes 1.0, volume clamped to
// 0..1, cacheDir trimmed, stripped of quotes and trimmed again.
Settings normalize_settings(Settings s);

} // namespace kelvo::core
