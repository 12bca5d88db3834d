// Placeholder for the static front-end handler until the front-end lands (deleted with it).
#include "kelvo/server/reply.hpp"
#include "kelvo/server/static_files.hpp"

namespace kelvo::server {

asio::awaitable<Response> serve_static(ServerState&, Request&) { co_return empty_reply(404); }

} // namespace kelvo::server
