// GET /api/home: the query map handed to the home feed, its reply returned unchanged.
#include "home/home_feed.hpp"
#include "http/handlers.hpp"

namespace kelvo::server {

asio::awaitable<Response> home_handler(ServerState& state, Request& request) {
    auto query = read_query(request);
    if (!query) co_return std::move(query).error();
    QueryMap map = std::move(query).value();
    co_return co_await home_feed(state, std::move(map));
}

} // namespace kelvo::server
