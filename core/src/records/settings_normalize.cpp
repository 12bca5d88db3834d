// The normalisation applied to every saved Settings value.
#include "kelvo/core/settings.hpp"
#include "kelvo/core/text.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace kelvo::core {
namespace {

// Brings settings into the accepted values, replacing what doesn't fit instead of reporting it. A
// name outside its list falls back to the first entry of that list, so the order of the lists
// matters at the front.
template <std::size_t N> std::string one_of(std::string value, const std::array<std::string_view, N>& allowed) {
    for (auto a : allowed) {
        if (value == a) return value;
    }
    return std::string(allowed.front());
}

// Zero asks for the default, not for no skip: an intro of 0 becomes 90, and one of 900 is cut to
// 600.
std::uint32_t skip_secs(std::uint32_t value, std::uint32_t when_zero) {
    return value == 0 ? when_zero : std::min<std::uint32_t>(value, 600);
}

} // namespace

Settings normalize_settings(Settings s) {
    static constexpr std::array<std::string_view, 3> kThemes{"midnight", "ivory", "system"};
    static constexpr std::array<std::string_view, 5> kAccents{"gold", "jade", "violet", "rose", "ocean"};
    static constexpr std::array<std::string_view, 3> kMotions{"full", "balanced", "off"};
    s.theme = one_of(std::move(s.theme), kThemes);
    s.accent = one_of(std::move(s.accent), kAccents);
    s.motion = one_of(std::move(s.motion), kMotions);
    s.skip_intro_secs = skip_secs(s.skip_intro_secs, 90);
    s.skip_outro_secs = skip_secs(s.skip_outro_secs, 35);
    // The negated test also catches NaN, which fails both comparisons. A speed of 5 is reset to
    // 1.0, not cut to 3.0.
    if (!(s.default_speed >= 0.25 && s.default_speed <= 3.0)) s.default_speed = 1.0;
    s.volume = std::clamp(s.volume, 0.0, 1.0);
    // Trimmed before the quotes are looked for, and again for blanks that stood inside them.
    s.cache_dir = trimmed(strip_double_quotes(trim_white_space(s.cache_dir)));
    return s;
}

} // namespace kelvo::core
