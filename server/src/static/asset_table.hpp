// The front-end files carried inside the executable and the content type each is served with.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "kelvo/server/http_types.hpp"

namespace kelvo::server {

// One embedded file: its path relative to web/ ("/" separators, no leading slash) and its bytes.
struct Asset {
    std::string_view path;
    std::string_view bytes;
};

// Every embedded file, sorted by path in byte order. Generated at build time from web/.
std::span<const Asset> asset_table();

// The bytes of the file named `name` (backslashes count as "/"), or nothing. Exact, case-sensitive.
std::optional<std::string_view> find_asset(std::string_view name);

// The Content-Type for `name`, chosen by its lower-cased extension; "application/octet-stream" when
// the extension is unknown.
std::string_view content_type_for(std::string_view name);

// The static route's answer for a request path taken as it arrived (not percent-decoded, no query):
// the named file, the page itself for a route-like path without a dot, else the plain 404. A file's
// reply streams the embedded bytes (with their Content-Length) instead of copying them into `body`.
Response static_response(std::string_view raw_path);

} // namespace kelvo::server
