// GET and PUT /api/sources: the stored lists, and their replacement with every cache emptied.
#include "http/handlers.hpp"
#include "http/json_body.hpp"
#include "http/reply.hpp"
#include "kelvo/core/records.hpp"
#include "kelvo/core/store.hpp"
#include "state/blocking.hpp"

namespace kelvo::server {

asio::awaitable<Response> sources_handler(ServerState& state, Request&) {
    co_return value_reply(200, state.store->sources_snapshot());
}

asio::awaitable<Response> save_sources_handler(ServerState& state, Request& request) {
    auto body = read_json_body<core::SourcesConfig>(request);
    if (!body) co_return std::move(body).error();
    auto& store = *state.store;
    auto stored = co_await run_blocking(state, [&] { return store.replace_sources(std::move(body).value()); });
    // Emptied after the new lists are in place, so a request that fills a cache
    // from here on works with the new lists.
    clear_caches_after_sources_saved(state);
    co_return value_reply(200, stored);
}

} // namespace kelvo::server
