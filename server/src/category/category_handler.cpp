// GET /api/category: the query map handed to run_category.
#include "category/category.hpp"
#include "http/handlers.hpp"

namespace kelvo::server {

asio::awaitable<Response> category_handler(ServerState& state, Request& request) {
    auto query = read_query(request);
    if (!query) co_return std::move(query).error();
    auto browsed = run_category(state, query.value());
    co_return co_await std::move(browsed);
}

} // namespace kelvo::server
