// Lookup in the embedded asset table and the content type of each file kind.
#include "static/asset_table.hpp"

#include "kelvo/core/text.hpp"

#include <algorithm>
#include <string>

namespace kelvo::server {

// Finds embedded files by name and maps names to content types. The lookup is a binary search and
// so depends on the table being sorted by path in byte order. The content type is derived from the
// name alone, whether or not such a file is embedded.
std::optional<std::string_view> find_asset(std::string_view name) {
    std::string key(name);
    std::replace(key.begin(), key.end(), '\\', '/');
    const auto table = asset_table();
    const auto it = std::lower_bound(table.begin(), table.end(), key,
                                     [](const Asset& a, const std::string& k) { return a.path < k; });
    // The search yields the first path not less than the key, which may be another file: with only
    // "a.css" and "c.js" stored, "b.js" lands on "c.js".
    if (it == table.end() || it->path != key) return std::nullopt;
    return it->bytes;
}

std::string_view content_type_for(std::string_view name) {
    struct Kind {
        std::string_view ext;
        std::string_view type;
    };
    static constexpr Kind kinds[] = {
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"json", "application/json; charset=utf-8"},
        {"map", "application/json; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"wasm", "application/wasm"},
        {"woff2", "font/woff2"},
    };
    const auto dot = name.rfind('.');
    // Only the part after the last dot counts, so "app.min.JS" becomes "js". A name without a dot
    // is itself taken as the extension.
    const std::string ext = core::lower_ascii(dot == std::string_view::npos ? name : name.substr(dot + 1));
    for (const auto& k : kinds)
        if (k.ext == ext) return k.type;
    return "application/octet-stream";
}

} // namespace kelvo::server
