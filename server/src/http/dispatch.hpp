// The one layer around all routes: local-origin safety, pre-flight, routing, cross-origin headers.
#pragma once

#include <cstdint>
#include <string_view>

#include "kelvo/server/http_types.hpp"

namespace kelvo::server {

struct ServerState;

inline constexpr std::string_view kCrossSiteRefusal = "禁止跨站访问本地服务";

// True when the request must not reach the API from where it comes: a Host other than 127.0.0.1:<port> /
// localhost:<port> (DNS rebinding), an Origin other than the server's own, or a Sec-Fetch-Site of "cross-site" or
// "same-site".
bool is_foreign_request(const Request& request, std::uint16_t port);

// True when the request's Origin is http://127.0.0.1:<port> or http://localhost:<port>.
bool has_own_origin(const Request& request, std::uint16_t port);

// Answers one request: 403 for a foreign one; 204 for OPTIONS; otherwise the route's handler,
// 405 for a known path with another method, or the static front-end handler. The cross-origin
// headers are set only for the server's own origin (echoed, never "*").
asio::awaitable<Response> dispatch_request(ServerState& state, Request& request, std::uint16_t port);

} // namespace kelvo::server
