// The wall clock as whole seconds since 1970, as the backup document and the library stamp it.
#pragma once

#include <chrono>
#include <cstdint>

namespace kelvo::server {

// 0 when the clock stands before 1970.
inline std::uint64_t unix_seconds() {
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

} // namespace kelvo::server
