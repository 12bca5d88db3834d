// The window icon: the logo rendered at 64 x 64 at build time (tools/render_logo_icon.cpp).
#pragma once

#include <cstdint>
#include <span>

namespace kelvo::desktop {

inline constexpr int kLogoIconSize = 64;
extern const std::uint8_t kLogoIconRgba[kLogoIconSize * kLogoIconSize * 4];

inline std::span<const std::uint8_t> logo_icon_rgba() { return kLogoIconRgba; }

} // namespace kelvo::desktop
