// GET and PUT /api/settings; a save that changes the image-cache folder moves the cached images first.
#include "http/handlers.hpp"
#include "http/json_body.hpp"
#include "http/reply.hpp"
#include "kelvo/core/records.hpp"
#include "kelvo/core/store.hpp"
#include "settings/cache_dir_change.hpp"
#include "state/blocking.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace kelvo::server {

// Answers a read with a snapshot of the stored settings, and takes a save through a fixed order:
// parse the body, normalise and check the folder, move the cached images, then store. A bad body,
// a relative folder or a failed move replies at once, so the save is not reached.
asio::awaitable<Response> settings_handler(ServerState& state, Request&) {
    co_return value_reply(200, state.store->settings_snapshot());
}

asio::awaitable<Response> save_settings_handler(ServerState& state, Request& request) {
    auto body = read_json_body<core::Settings>(request);
    if (!body) co_return std::move(body).error();
    core::Settings received = std::move(body).value();
    core::Store& store = *state.store;

    // Read before the save, because the comparison and the move both need the folder in use until
    // now.
    const std::filesystem::path old_dir = store.image_cache_dir();
    received.cache_dir = normalize_cache_dir(received.cache_dir);
    if (!received.cache_dir.empty() && !is_absolute_cache_dir(received.cache_dir))
        co_return error_reply(400, kCacheDirNotAbsolute);
    // An empty value selects the default: with data directory /srv/k the images go to
    // /srv/k/imgcache, while the record handed to the save keeps its empty string.
    const std::filesystem::path new_dir =
        received.cache_dir.empty() ? store.data_dir() / "imgcache" : std::filesystem::path(received.cache_dir);

    if (!same_folder(old_dir, new_dir)) {
        // Until the save below, other requests keep using the old folder.
        auto failure = co_await run_blocking(state, [&]() -> std::optional<std::string> {
            auto moved = move_cache_folder(old_dir, new_dir);
            if (moved) return std::nullopt;
            return std::move(moved).error();
        });
        if (failure) co_return error_reply(400, *failure);
    }
    auto stored = co_await run_blocking(state, [&] { return store.save_settings(std::move(received)); });
    co_return value_reply(200, stored);
}

} // namespace kelvo::server
