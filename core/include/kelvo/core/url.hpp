// URL helpers: browser-like normalising and resolving (curl's URL API) and form encoding.
#pragma once

#include "kelvo/core/result.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::core {

// Parses an absolute URL and returns it in normal form, as a browser would: scheme and host
// lower-cased, default port dropped, dot segments removed, empty path made "/", spaces and
// non-ASCII bytes in path and query percent-encoded. Any scheme is accepted here (callers that
// send requests limit schemes themselves). Fails with curl's reason when it is no absolute URL.
Result<std::string> normalize_url(std::string_view url);

// Resolves `ref` (absolute, scheme-relative "//h/p", absolute-path "/p", relative "a/b", "?q",
// "#f") against the absolute `base`, then normalises the result.
Result<std::string> resolve_url(std::string_view base, std::string_view ref);

// True when `text` begins with "http://" or "https://", in lower case as written.
constexpr bool starts_with_http(std::string_view text) noexcept {
    return text.starts_with("http://") || text.starts_with("https://");
}

// The scheme of an absolute URL, lower-case, or "" when there is none.
std::string url_scheme(std::string_view url);

// application/x-www-form-urlencoded of one value: letters, digits and "*-._" kept, space as "+",
// every other byte as "%XX" (upper-case hex).
std::string form_urlencode(std::string_view value);

// Pairs form-encoded as key "=" value, joined with "&", in the given order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// Decodes "%XX" escapes (and "+" as space when `plus_as_space`); malformed escapes stay as they are.
std::string percent_decode(std::string_view text, bool plus_as_space = false);

} // namespace kelvo::core
