// The first window geometry for several monitors and scale factors, and a failed monitor query.
#include "window_geometry.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::desktop {
namespace {

TEST(InitialWindowGeometry, Table) {
    const struct {
        std::optional<MonitorRect> monitor;
        double scale;
        LogicalSize size;
        PhysicalPosition position;
    } rows[] = {
        {MonitorRect{0, 0, 1920, 1080}, 1.0, {1480, 950}, {220, 41}},
        {MonitorRect{0, 0, 1920, 1080}, 1.5, {1184, 660}, {72, 9}},
        {MonitorRect{0, 0, 1366, 768}, 1.0, {1270, 660}, {48, 30}},
        {MonitorRect{0, 0, 3840, 2160}, 2.0, {1480, 950}, {440, 82}},
        {MonitorRect{0, 0, 2560, 1600}, 1.25, {1480, 960}, {355, 170}},
        // a monitor that does not start at the origin keeps its offset
        {MonitorRect{-1920, 200, 1920, 1080}, 1.0, {1480, 950}, {-1700, 241}},
        // too small: the clamps win, the window may start above the monitor's top edge
        {MonitorRect{0, 0, 800, 600}, 1.0, {1020, 660}, {0, -24}},
        {MonitorRect{0, 0, 1024, 768}, 2.0, {1020, 660}, {0, -48}},
        // a failed query: 0 x 0 at the origin
        {std::nullopt, 1.0, {1020, 660}, {0, -24}},
        {std::nullopt, 1.5, {1020, 660}, {0, -36}},
    };
    for (const auto& row : rows) {
        const auto label = row.monitor ? std::to_string(row.monitor->width) + "x" + std::to_string(row.monitor->height)
                                       : std::string("no monitor");
        const LogicalSize size = initial_window_size(row.monitor, row.scale);
        EXPECT_EQ(size, row.size) << label << " @" << row.scale << ": " << size.width << "x" << size.height;
        const PhysicalPosition pos = initial_window_position(row.monitor, size, row.scale);
        EXPECT_EQ(pos, row.position) << label << " @" << row.scale << ": " << pos.x << "," << pos.y;
    }
}

TEST(InitialWindowGeometry, HugeValuesSaturateInsteadOfWrapping) {
    const MonitorRect wide{2'147'000'000, -2'147'000'000, 2'000'000'000, 100};
    const PhysicalPosition pos = initial_window_position(wide, {1480, 950}, 1.0);
    EXPECT_EQ(pos.x, 2'147'483'647);
    EXPECT_EQ(pos.y, -2'147'000'024);
    EXPECT_EQ(initial_window_position(std::nullopt, {1e12, 1e12}, 1e9), (PhysicalPosition{0, -2'147'483'647}));
}

} // namespace
} // namespace kelvo::desktop
