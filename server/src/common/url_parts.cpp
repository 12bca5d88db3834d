// Splits a normalised absolute URL into the parts the media proxies look at.
#include "common/url_parts.hpp"

#include "kelvo/core/url.hpp"

namespace kelvo::server {

// Cuts a normalised URL into scheme, user info, host and path, and derives from them the Referer
// and the test for addresses without a host. The views all point into parts.normalized, so that
// member must be filled first and stay unchanged while the pieces are copied out. Text that cannot
// be normalised, or has no "://" afterwards, gives nullopt, which origin_referer passes on.
std::optional<UrlParts> parse_url_parts(std::string_view url) {
    auto normalized = core::normalize_url(url);
    if (!normalized) return std::nullopt;
    UrlParts parts;
    parts.normalized = std::move(*normalized);
    std::string_view s = parts.normalized;
    std::size_t colon = s.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    parts.scheme = std::string(s.substr(0, colon));
    std::string_view rest = s.substr(colon + 3);
    std::size_t auth_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, auth_end);
    std::string_view tail = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);
    // User info goes before the port is cut: in "me:pw@host:81" the first ':' belongs to the
    // password.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        parts.user_info = std::string(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    // An IPv6 host holds colons itself, so it ends at ']': "[::1]:81" gives "[::1]".
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        parts.host = std::string(authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
    } else {
        parts.host = std::string(authority.substr(0, authority.find(':')));
    }
    std::string_view path = tail.substr(0, tail.find_first_of("?#"));
    parts.path = path.empty() ? "/" : std::string(path);
    return parts;
}

bool is_hostless_absolute_url(std::string_view text) {
    std::string scheme = core::url_scheme(text);
    if (scheme.empty()) return false;
    // Special schemes without "//" ("http:x") and "scheme://" forms are parse_url_parts' to judge.
    for (std::string_view special : {"http", "https", "ftp", "ws", "wss", "file"}) {
        if (scheme == special) return false;
    }
    std::string_view rest = text.substr(text.find(':') + 1);
    return rest.substr(0, 2) != "//";
}

std::optional<std::string> origin_referer(std::string_view url) {
    auto parts = parse_url_parts(url);
    if (!parts) return std::nullopt;
    return parts->scheme + "://" + parts->host + "/";
}

} // namespace kelvo::server
