// Building the server state, the unreachable marks and the cache-clearing rules.
#include "kelvo/server/server_state.hpp"

#include "common/cache_entries.hpp"
#include "kelvo/core/store.hpp"
#include "kelvo/server/update.hpp"
#include "state/memory_return.hpp"

#include <boost/asio/thread_pool.hpp>

namespace kelvo::server {

ServerState::ServerState(std::shared_ptr<core::Store> store_, std::string mode_, boost::asio::thread_pool& blocking_)
    : store(std::move(store_)), mode(std::move(mode_)), started_at(clock.now()),
      http(core::build_http_client().with_body_executor(blocking_.get_executor())), cms_http(http),
      transfer_http(core::build_transfer_client()), blocking(blocking_) {}

ServerState::~ServerState() = default;

std::shared_ptr<ServerState> build_server_state(const ServerConfig& config, std::string mode,
                                                boost::asio::thread_pool& blocking) {
    map_large_blocks_apart();
    auto store = core::open_store(config.data_dir);
    // Image writes cut short by the end of the last run leave their temporaries in the cache.
    remove_cache_temporaries(store->image_cache_dir());
    // So are the part files of installer downloads that a kill cut short.
    update::remove_stale_part_files(store->data_dir() / "updates");
    return std::make_shared<ServerState>(std::move(store), std::move(mode), blocking);
}

void mark_unreachable(ServerState& state, std::string source_id) {
    state.unreachable_sources.insert_fresh(std::move(source_id), true, kUnreachableLifetime);
}

bool is_unreachable(ServerState& state, std::string_view source_id) {
    return state.unreachable_sources.get_fresh(source_id).value_or(false);
}

namespace {

// A gathering of live channels still in flight read the old list: later requests start their own,
// and it no longer fills the cache.
void clear_live(ServerState& state) {
    state.live_gathering.with([](auto& gathering) { gathering.reset(); });
    state.live_cache.clear_all();
}

void clear_home(ServerState& state) {
    state.home_sections.with([](auto& sections) { sections.clear(); });
    state.home_snapshot.with([](auto& snapshot) { snapshot.reset(); });
}

} // namespace

void clear_caches_after_sources_saved(ServerState& state) {
    state.search_cache.clear_all();
    state.detail_cache.clear_all();
    clear_live(state);
    state.class_cache.clear_all();
    state.category_cache.clear_all();
    state.unreachable_sources.clear_all();
    clear_home(state);
}

void clear_caches_after_import(ServerState& state) {
    state.search_cache.clear_all();
    state.detail_cache.clear_all();
    clear_live(state);
    clear_home(state);
}

} // namespace kelvo::server
