// Placeholder for clear_favorites_handler until its route is written (the real handler's commit deletes this file).
#include "kelvo/server/handlers.hpp"

namespace kelvo::server {

asio::awaitable<Response> clear_favorites_handler(ServerState&, Request&) { co_return pending_reply(); }

} // namespace kelvo::server
