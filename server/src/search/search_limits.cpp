// The scale of the search, person and category time limits (1 outside tests).
#include "kelvo/server/search_limits.hpp"

#include <atomic>
#include <cmath>

namespace kelvo::server {
namespace {
std::atomic<double> g_scale{1.0};
}

void set_search_time_scale(double scale) { g_scale.store(scale, std::memory_order_relaxed); }

std::chrono::milliseconds scaled_limit(std::chrono::milliseconds limit) {
    const double s = g_scale.load(std::memory_order_relaxed);
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(static_cast<double>(limit.count()) * s)));
}

} // namespace kelvo::server
