// The navigation rule: the page may only move within the local server's origin (or to about:).
#pragma once

#include <string_view>

namespace kelvo::desktop {

// True when `url` is `local_origin` ("http://127.0.0.1:PORT") itself or followed by "/", "?" or
// "#", or when it begins with "about:". Anything else (another port, another host, an origin
// whose text merely continues with more digits or an at sign) is refused.
bool is_navigation_allowed(std::string_view url, std::string_view local_origin);

} // namespace kelvo::desktop
