// GET /api/search: the query map handed to run_search.
#include "http/handlers.hpp"
#include "search/search.hpp"

namespace kelvo::server {

asio::awaitable<Response> search_handler(ServerState& state, Request& request) {
    auto query = read_query(request);
    if (!query) co_return std::move(query).error();
    auto searched = run_search(state, query.value());
    co_return co_await std::move(searched);
}

} // namespace kelvo::server
