// The scaled time limits of search, person lookup and category browsing.
#include "kelvo/server/time_scale.hpp"

#include <cmath>
#include <cstdint>

namespace kelvo::server {

std::chrono::milliseconds TimeScale::operator()(std::chrono::milliseconds limit) const {
    return std::chrono::milliseconds(
        static_cast<std::int64_t>(std::llround(static_cast<double>(limit.count()) * factor)));
}

} // namespace kelvo::server
