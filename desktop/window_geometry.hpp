// The first size and place of the main window: fitted to the primary monitor, centred, lifted a little.
#pragma once

#include <cstdint>
#include <optional>

namespace kelvo::desktop {

// A monitor's full rectangle (not its work area), in physical pixels.
struct MonitorRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

// Inner size in logical pixels for the monitor (nullopt: the query failed) at scale factor
// `scale` (physical per logical pixel): the monitor less margins, clamped to 1020..1480 x 660..960.
LogicalSize initial_window_size(const std::optional<MonitorRect>& monitor, double scale);

// Outer position in physical pixels that centres a window of `size` on the monitor and lifts it
// by 24 logical pixels. A failed query counts as a monitor of 0 x 0 at (0, 0).
PhysicalPosition initial_window_position(const std::optional<MonitorRect>& monitor, LogicalSize size, double scale);

} // namespace kelvo::desktop
