// The rating site's fixed hosts and the address override that lets tests serve it locally.
#pragma once

#include <string>
#include <string_view>

namespace kelvo::core {

inline constexpr std::string_view kRatingSiteMovieHost = "movie.douban.com";
inline constexpr std::string_view kRatingSiteMobileHost = "m.douban.com";

// "https://" + host + path_and_query; when KELVO_RATING_ORIGIN is set and not blank
// (e.g. "http://127.0.0.1:9000") it replaces scheme and host. Only request addresses
// go through here: Referer values and links shown to the user keep the real host.
std::string rating_site_url(std::string_view host, std::string_view path_and_query);

} // namespace kelvo::core
