// Pieces of an absolute URL that the media proxies need: its origin Referer and its user info.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::server {

struct UrlParts {
    std::string normalized; // browser-like serialisation
    std::string scheme;     // lower-case
    std::string user_info;  // "" when the address carries none
    std::string host;       // as it serialises: lower-case, IPv6 in brackets, no port
    std::string path;       // "/…" without query or fragment
};

// Parses an absolute URL; nullopt when it is none.
std::optional<UrlParts> parse_url_parts(std::string_view url);

// True for an absolute address of a scheme that has no host part ("data:…", "mailto:…",
// "javascript:…"): a browser takes it as an absolute URL (so the proxies refuse it for its scheme),
// though parse_url_parts, which needs "scheme://", does not.
bool is_hostless_absolute_url(std::string_view text);

// scheme + "://" + host + "/" (no user info, no port), or nullopt when `url` is no absolute URL.
std::optional<std::string> origin_referer(std::string_view url);

} // namespace kelvo::server
