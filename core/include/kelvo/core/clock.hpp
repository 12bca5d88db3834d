// Reading the clocks: the wall clock as a count since 1970, and elapsed time on the steady clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace kelvo::core {

// The wall clock as whole `Unit`s since 1970; 0 when the clock stands before 1970.
template <class Unit> std::uint64_t since_unix_epoch() {
    const auto n = std::chrono::duration_cast<Unit>(std::chrono::system_clock::now().time_since_epoch()).count();
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

inline std::uint64_t unix_seconds() { return since_unix_epoch<std::chrono::seconds>(); }
inline std::uint64_t unix_millis() { return since_unix_epoch<std::chrono::milliseconds>(); }
inline std::uint64_t unix_nanos() { return since_unix_epoch<std::chrono::nanoseconds>(); }

// Milliseconds from `start` to now on the steady clock, fraction dropped; 0 when now is not later.
inline std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    const auto now = std::chrono::steady_clock::now();
    if (!(now > start)) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

} // namespace kelvo::core
