// Elapsed time on the steady clock: whole milliseconds, never negative.
#include "kelvo/core/clock.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ElapsedMs, CountsWholeMillisecondsAndNothingForAStartAhead) {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    EXPECT_EQ(kelvo::core::elapsed_ms(now + hours(1)), 0u);
    // Starts in the past: at least the distance back, fraction dropped.
    EXPECT_GE(kelvo::core::elapsed_ms(now - milliseconds(5000) - microseconds(999)), 5000u);
}

} // namespace
