// Request addresses of the rating site, with the local override.
#include "kelvo/core/rating_site.hpp"
#include "kelvo/core/text.hpp"

#include <cstdlib>

namespace kelvo::core {

std::string rating_site_url(std::string_view host, std::string_view path_and_query) {
    if (const char* env = std::getenv("KELVO_RATING_ORIGIN")) {
        std::string_view origin = trim_white_space(env);
        while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
        if (!origin.empty()) return std::string(origin).append(path_and_query);
    }
    return std::string("https://").append(host).append(path_and_query);
}

} // namespace kelvo::core
