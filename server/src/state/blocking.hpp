// Runs blocking work (disk, processes) on the state's pool and resumes on the caller's executor.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include <type_traits>
#include <utility>

#include "kelvo/core/async.hpp"
#include "kelvo/server/server_state.hpp"

namespace kelvo::server {

// Awaits fn() run on `state.blocking` and resumes on the caller's executor (core::run_on: an
// exception of fn is rethrown here, the caller's cancellation is not passed on).
template <class Fn> boost::asio::awaitable<std::invoke_result_t<Fn>> run_blocking(ServerState& state, Fn fn) {
    co_return co_await core::run_on(state.blocking.get_executor(), std::move(fn));
}

} // namespace kelvo::server
