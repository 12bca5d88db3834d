// How fast the time limits of search, person lookup and category browsing run. The server's
// state holds the factor (1 in the program); a test lowers it to run the time-out paths in a
// fraction of the real time.
#pragma once

#include <chrono>

namespace kelvo::server {

struct TimeScale {
    double factor = 1.0;
    // `limit` times the factor, to the nearest millisecond.
    std::chrono::milliseconds operator()(std::chrono::milliseconds limit) const;
};

} // namespace kelvo::server
