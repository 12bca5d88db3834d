// The route table and its matcher.
#include "http/router.hpp"

#include <algorithm>

#include "http/handlers.hpp"
#include "kelvo/core/url.hpp"
#include "kelvo/core/utf8.hpp"

namespace kelvo::server {

// Each line names the file of its handler, under server/src/.
const std::vector<Route>& route_table() {
    static const std::vector<Route> routes = {
        {"GET", "/api/status", status_handler},                     // status/status_handler.cpp
        {"GET", "/api/update/check", update_check},                 // update/update_check_handler.cpp
        {"POST", "/api/update/download", update_download},          // update/update_download_handler.cpp
        {"POST", "/api/update/install", update_install},            // update/update_install_handler.cpp
        {"GET", "/api/settings", settings_handler},                 // settings/settings_handler.cpp
        {"PUT", "/api/settings", save_settings_handler},            // settings/settings_handler.cpp
        {"GET", "/api/sources", sources_handler},                   // sources/sources_handler.cpp
        {"PUT", "/api/sources", save_sources_handler},              // sources/sources_handler.cpp
        {"POST", "/api/sources/probe", probe_handler},              // sources/probe_handler.cpp
        {"POST", "/api/sources/probe-all", probe_all_handler},      // sources/probe_handler.cpp
        {"GET", "/api/home", home_handler},                         // home/home_handler.cpp
        {"GET", "/api/search", search_handler},                     // search/search_handler.cpp
        {"GET", "/api/detail", detail_handler},                     // detail/detail_handler.cpp
        {"GET", "/api/category", category_handler},                 // category/category_handler.cpp
        {"GET", "/api/live/channels", live_channels_handler},       // live/live_channels_handler.cpp
        {"GET", "/api/cache", cache_info_handler},                  // cache/cache_handler.cpp
        {"POST", "/api/cache/clear", cache_clear_handler},          // cache/cache_handler.cpp
        {"POST", "/api/cache/open", cache_open_handler},            // cache/cache_handler.cpp
        {"POST", "/api/cache/pick", cache_pick_handler},            // cache/cache_handler.cpp
        {"GET", "/api/stream", stream_proxy_handler},               // stream/stream_proxy_handler.cpp
        {"GET", "/api/img", image_proxy_handler},                   // image/image_proxy_handler.cpp
        {"GET", "/api/library", library_handler},                   // library/library_handler.cpp
        {"GET", "/api/history", history_handler},                   // library/library_handler.cpp
        {"POST", "/api/history", save_history_handler},             // library/library_handler.cpp
        {"DELETE", "/api/history", clear_history_handler},          // library/library_handler.cpp
        {"DELETE", "/api/history/{id}", remove_history_handler},    // library/library_handler.cpp
        {"GET", "/api/favorites", favorites_handler},               // library/library_handler.cpp
        {"DELETE", "/api/favorites", clear_favorites_handler},      // library/library_handler.cpp
        {"POST", "/api/favorites/toggle", toggle_favorite_handler}, // library/library_handler.cpp
        {"DELETE", "/api/favorites/{id}", remove_favorite_handler}, // library/library_handler.cpp
        {"GET", "/api/export", export_handler},                     // backup/export_handler.cpp
        {"POST", "/api/import", import_handler},                    // backup/import_handler.cpp
    };
    return routes;
}

namespace {

// Matches `path` against `pattern` segment by segment; raw parameter values go to `params`.
bool match_pattern(std::string_view pattern, std::string_view path, std::map<std::string, std::string>& params) {
    params.clear();
    while (true) {
        if (pattern.empty() || path.empty()) return pattern.empty() && path.empty();
        if (pattern.front() != '/' || path.front() != '/') return false;
        pattern.remove_prefix(1);
        path.remove_prefix(1);
        const auto pat_end = std::min(pattern.find('/'), pattern.size());
        const auto path_end = std::min(path.find('/'), path.size());
        const auto pat_seg = pattern.substr(0, pat_end), path_seg = path.substr(0, path_end);
        if (pat_seg.size() > 2 && pat_seg.front() == '{' && pat_seg.back() == '}') {
            if (path_seg.empty()) return false;
            params.emplace(std::string(pat_seg.substr(1, pat_seg.size() - 2)), std::string(path_seg));
        } else if (pat_seg != path_seg) {
            return false;
        }
        pattern.remove_prefix(pat_end);
        path.remove_prefix(path_end);
    }
}

} // namespace

RouteMatch match_route(std::string_view method, std::string_view raw_path) {
    RouteMatch match;
    // A path written out in the table belongs to its own routes only: DELETE
    // /api/favorites/toggle is that path with a method it lacks (405), not an {id} of "toggle".
    const auto is_literal = [&](const Route& r) { return r.path == raw_path && r.path.find('{') == r.path.npos; };
    const bool literal = std::any_of(route_table().begin(), route_table().end(), is_literal);
    bool path_known = false;
    std::map<std::string, std::string> params;
    for (const auto& route : route_table()) {
        if (literal ? !is_literal(route) : !match_pattern(route.path, raw_path, params)) continue;
        path_known = true;
        if (route.method != method) continue;
        match.kind = RouteMatch::Kind::Found;
        match.handler = route.handler;
        for (auto& [name, raw] : params) {
            auto decoded = core::percent_decode(raw, false);
            if (!core::is_valid_utf8(decoded)) {
                match.kind = RouteMatch::Kind::BadParameter;
                match.refusal = "Invalid URL: Cannot parse `" + name + "` to a `String`: invalid UTF-8";
                return match;
            }
            match.params.emplace(name, std::move(decoded));
        }
        return match;
    }
    match.kind = path_known ? RouteMatch::Kind::MethodNotAllowed : RouteMatch::Kind::Fallback;
    return match;
}

} // namespace kelvo::server
