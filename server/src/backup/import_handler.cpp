// POST /api/import: applies the readable members of a backup document (settings,
// sources, library), each on its own, and replies with the stored state.
#include "backup/library_restore.hpp"
#include "http/handlers.hpp"
#include "http/json_body.hpp"
#include "http/reply.hpp"
#include "kelvo/core/json_tree_read.hpp"
#include "kelvo/core/records.hpp"
#include "kelvo/core/store.hpp"
#include "settings/cache_dir_change.hpp"
#include "state/blocking.hpp"

#include "kelvo/core/clock.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace kelvo::server {
namespace {

template <class T> std::optional<T> read_member(const nlohmann::json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end()) return std::nullopt;
    auto value = core::read_json_tree<T>(*it);
    if (!value) return std::nullopt;
    return std::move(value).value();
}

} // namespace

asio::awaitable<Response> import_handler(ServerState& state, Request& request) {
    auto body = read_json_body<nlohmann::json>(request);
    if (!body) co_return std::move(body).error();
    const nlohmann::json& doc = body.value();
    auto& store = *state.store;

    if (doc.is_object()) {
        if (auto settings = read_member<core::Settings>(doc, "settings")) {
            // The same rule as the settings route: a folder that is not an absolute
            // path never becomes the cache folder; the stored one stays.
            settings->cache_dir = normalize_cache_dir(settings->cache_dir);
            if (!settings->cache_dir.empty() && !is_absolute_cache_dir(settings->cache_dir))
                settings->cache_dir = store.settings_snapshot().cache_dir;
            co_await run_blocking(state, [&] { store.save_settings(std::move(*settings)); });
        }
        if (auto sources = read_member<core::SourcesConfig>(doc, "sources")) {
            co_await run_blocking(state, [&] { store.replace_sources(std::move(*sources)); });
            clear_caches_after_import(state);
        }
        if (auto library = read_member<core::Library>(doc, "library")) {
            auto restored = restore_library(std::move(*library), core::unix_seconds());
            co_await run_blocking(state, [&] { store.replace_library(std::move(restored)); });
        }
    }

    // Keys in byte order at every level.
    co_return write_json_reply(
        200,
        [&](core::JsonWriter& w) {
            w.begin_object().key("library");
            write_value(w, store.library_snapshot());
            w.key("settings");
            write_value(w, store.settings_snapshot());
            w.key("sources");
            write_value(w, store.sources_snapshot());
            w.end_object();
        },
        kSortedReplyForm);
}

} // namespace kelvo::server
