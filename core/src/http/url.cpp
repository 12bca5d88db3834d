// URL helpers (first cut: the shape only).
#include "kelvo/core/url.hpp"

namespace kelvo::core {

Result<std::string> normalize_url(std::string_view url) { return std::string(url); }
Result<std::string> resolve_url(std::string_view, std::string_view ref) { return std::string(ref); }
std::string url_scheme(std::string_view) { return {}; }
std::string form_urlencode(std::string_view value) { return std::string(value); }
std::string form_encode(const std::vector<std::pair<std::string, std::string>>&) { return {}; }
std::string percent_decode(std::string_view text, bool) { return std::string(text); }

} // namespace kelvo::core
