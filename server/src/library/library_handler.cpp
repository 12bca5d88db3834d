// The library routes: read the library or one of its lists, clear a list, save,
// remove or toggle one entry. Store changes write library.json, so they run on
// the blocking pool.
#include "http/handlers.hpp"
#include "http/json_body.hpp"
#include "http/reply.hpp"
#include "kelvo/core/records.hpp"
#include "kelvo/core/store.hpp"
#include "state/blocking.hpp"

#include <string>

namespace kelvo::server {
namespace {

// The clear, save and remove routes answer with the whole library as it stands after the change,
// in the same form as the plain read, so a client can replace its copy without a second request.
Response library_body(const core::Library& library) { return value_reply(200, library); }

// A route without an id parameter yields the empty text rather than an error, and the remove
// handlers pass that on to the store as it is.
std::string path_id(const Request& request) {
    auto it = request.params.find("id");
    return it == request.params.end() ? std::string() : it->second;
}

} // namespace

// The snapshot is taken directly on the calling thread; only the handlers that change the store go
// through run_blocking.
asio::awaitable<Response> library_handler(ServerState& state, Request&) {
    co_return library_body(state.store->library_snapshot());
}

asio::awaitable<Response> history_handler(ServerState& state, Request&) {
    // The temporary snapshot lives until the end of the full expression, so its history list is
    // still valid while value_reply uses it.
    co_return value_reply(200, state.store->library_snapshot().history);
}

asio::awaitable<Response> favorites_handler(ServerState& state, Request&) {
    co_return value_reply(200, state.store->library_snapshot().favorites);
}

asio::awaitable<Response> clear_history_handler(ServerState& state, Request&) {
    auto& store = *state.store;
    // The store call returns the updated library from the blocking pool, and the reply is built
    // after the coroutine resumes.
    co_return library_body(co_await run_blocking(state, [&] { return store.clear_history(); }));
}

asio::awaitable<Response> clear_favorites_handler(ServerState& state, Request&) {
    auto& store = *state.store;
    co_return library_body(co_await run_blocking(state, [&] { return store.clear_favorites(); }));
}

asio::awaitable<Response> save_history_handler(ServerState& state, Request& request) {
    // Parsing comes before any store access, so a body that cannot be read returns its error reply
    // and leaves the library untouched.
    auto body = read_json_body<core::WatchRecord>(request);
    if (!body) co_return std::move(body).error();
    auto& store = *state.store;
    // The record is moved out of `body` inside the lambda, so `body` must not be read after this
    // point. It stays alive in the coroutine frame while the pool runs the call.
    co_return library_body(co_await run_blocking(state, [&] { return store.upsert_history(std::move(body).value()); }));
}

asio::awaitable<Response> remove_history_handler(ServerState& state, Request& request) {
    auto& store = *state.store;
    // The id is copied into a local because the lambda refers to it from the blocking pool; the
    // local lasts until the awaited call has finished.
    const std::string id = path_id(request);
    co_return library_body(co_await run_blocking(state, [&] { return store.remove_history(id); }));
}

asio::awaitable<Response> remove_favorite_handler(ServerState& state, Request& request) {
    auto& store = *state.store;
    const std::string id = path_id(request);
    co_return library_body(co_await run_blocking(state, [&] { return store.remove_favorite(id); }));
}

asio::awaitable<Response> toggle_favorite_handler(ServerState& state, Request& request) {
    auto body = read_json_body<core::Favorite>(request);
    if (!body) co_return std::move(body).error();
    auto& store = *state.store;
    // The toggle returns two things from one store call: whether the entry was added and the
    // resulting library. Taking both from the same outcome keeps the flag and the list consistent
    // even if another request changes the store meanwhile.
    auto outcome = co_await run_blocking(state, [&] { return store.toggle_favorite(std::move(body).value()); });
    co_return write_json_reply(
        200,
        [&](core::JsonWriter& w) {
            // Unlike the other changing routes, the library is nested here: adding an entry gives
            // {"added":true,"library":{...}}, and clients must read the list from the inner
            // member.
            w.begin_object().member("added", outcome.added).key("library");
            write_value(w, outcome.library);
            w.end_object();
        },
        kSortedReplyForm);
}

} // namespace kelvo::server
