// One scale over every time limit of search, person lookup and category browsing, so that tests
// can run the time-out paths in a fraction of the real time. The program leaves it at 1.
#pragma once

#include <chrono>

namespace kelvo::server {

void set_search_time_scale(double scale);
std::chrono::milliseconds scaled_limit(std::chrono::milliseconds limit);

} // namespace kelvo::server
