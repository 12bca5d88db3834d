// The route table: 32 method routes on 27 paths, one-segment {id} parameters, 405, fallback.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/server/http_types.hpp"

namespace kelvo::server {

struct ServerState;

using Handler = asio::awaitable<Response> (*)(ServerState&, Request&);

struct Route {
    std::string_view method;
    std::string_view path; // exact, with "{name}" standing for one non-empty segment
    Handler handler;
};

// The routes in the order in which they are registered.
const std::vector<Route>& route_table();

struct RouteMatch {
    enum class Kind {
        Found,            // handler and params set
        MethodNotAllowed, // the path is a route's, the method is not: 405, empty body
        BadParameter,     // a parameter does not decode to UTF-8: 400, plain text in `refusal`
        Fallback,         // no route has this path: the static front-end handler
    };
    Kind kind = Kind::Fallback;
    Handler handler = nullptr;
    std::map<std::string, std::string> params;
    std::string refusal;
};

// Matches the raw (not decoded) path; parameters are percent-decoded after the match, so an
// encoded "/" stays inside its segment.
RouteMatch match_route(std::string_view method, std::string_view raw_path);

} // namespace kelvo::server
