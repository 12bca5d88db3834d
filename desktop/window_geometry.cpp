// The first size and place of the main window on the primary monitor.
#include "window_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvo::desktop {
namespace {

constexpr double kMinWidth = 1020, kMaxWidth = 1480, kMarginWidth = 96;
constexpr double kMinHeight = 660, kMaxHeight = 960, kMarginHeight = 130;
constexpr double kLift = 24;

constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

std::int32_t saturate(std::int64_t v) { return static_cast<std::int32_t>(std::clamp(v, kI32Min, kI32Max)); }

// Rounded (half away from zero) or truncated value, saturated into the 32-bit range; NaN gives 0.
std::int32_t saturate(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(kI32Min)) return static_cast<std::int32_t>(kI32Min);
    if (v >= static_cast<double>(kI32Max)) return static_cast<std::int32_t>(kI32Max);
    return static_cast<std::int32_t>(v);
}

} // namespace

LogicalSize initial_window_size(const std::optional<MonitorRect>& monitor, double scale) {
    const double w = monitor ? monitor->width : 0;
    const double h = monitor ? monitor->height : 0;
    return {std::min(kMaxWidth, std::max(kMinWidth, w / scale - kMarginWidth)),
            std::min(kMaxHeight, std::max(kMinHeight, h / scale - kMarginHeight))};
}

PhysicalPosition initial_window_position(const std::optional<MonitorRect>& monitor, LogicalSize size, double scale) {
    const MonitorRect m = monitor.value_or(MonitorRect{});
    const std::int32_t ww = saturate(std::round(size.width * scale));
    const std::int32_t wh = saturate(std::round(size.height * scale));
    // 32-bit arithmetic that saturates instead of wrapping, division truncating toward zero.
    const std::int32_t dx = std::max<std::int32_t>(0, saturate(std::int64_t{m.width} - ww) / 2);
    const std::int32_t dy = std::max<std::int32_t>(0, saturate(std::int64_t{m.height} - wh) / 2);
    const std::int32_t lift = saturate(std::trunc(kLift * scale));
    return {saturate(std::int64_t{m.left} + dx), saturate(std::int64_t{m.top} + dy - lift)};
}

} // namespace kelvo::desktop
