// The static front-end handler: every request whose path is not an /api/ route.
#pragma once

#include "kelvo/server/http_types.hpp"

namespace kelvo::server {

struct ServerState;

asio::awaitable<Response> serve_static(ServerState& state, Request& request);

} // namespace kelvo::server
