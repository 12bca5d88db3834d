// The navigation rule for top-level navigations of the web view.
#include "navigation.hpp"

namespace kelvo::desktop {

bool is_navigation_allowed(std::string_view url, std::string_view local_origin) {
    if (url.starts_with(local_origin)) {
        const std::string_view rest = url.substr(local_origin.size());
        if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return true;
    }
    return url.starts_with("about:");
}

} // namespace kelvo::desktop
