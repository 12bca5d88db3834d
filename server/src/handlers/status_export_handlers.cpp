// GET /api/status (what is running) and GET /api/export (the backup document, without the TMDB key).
#include <kelvo/core/http_client.hpp>
#include <kelvo/core/records.hpp>
#include <kelvo/core/store.hpp>
#include <kelvo/product.hpp>
#include <kelvo/server/handlers.hpp>
#include <kelvo/server/reply.hpp>
#include <kelvo/server/server_state.hpp>

#include "kelvo/core/clock.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace kelvo::server {
namespace {

// Builds two replies from the server state: a short status report and a backup of settings,
// sources and library. Both work on values taken from the store at the time of the request and
// change nothing in it. The status body keeps its keys in the order written here, while the backup
// is a plain json tree with sorted keys.
constexpr const char* kAppName = "Kelvora";
constexpr const char* kEngine = "C++20 · Boost.Asio/Beast · libcurl · WebKitGTK";

} // namespace

asio::awaitable<Response> status_handler(ServerState& state, Request&) {
    const auto counts = state.store->enabled_source_counts();
    const auto up = state.clock.now() - state.started_at;
    // The cast drops fractions: 59.9 s reports 59.
    const auto up_secs = std::chrono::duration_cast<std::chrono::seconds>(up).count();

    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["app"] = kAppName;
    body["version"] = std::string(kAppVersion);
    body["engine"] = kEngine;
    body["platform"] = "linux";
    body["mode"] = state.mode;
    // A folder name is bytes here; the reply is UTF-8 text.
    body["dataDir"] = core::utf8_lossy(state.store->data_dir().native());
    body["vodSources"] = static_cast<std::uint64_t>(counts.vod);
    body["liveSources"] = static_cast<std::uint64_t>(counts.live);
    // Clamped before the cast, since a clock that went back would otherwise turn -1 into a huge
    // unsigned number.
    body["uptimeSecs"] = static_cast<std::uint64_t>(std::max<decltype(up_secs)>(up_secs, 0));
    co_return json_reply(200, body);
}

asio::awaitable<Response> export_handler(ServerState& state, Request&) {
    auto settings = state.store->settings_snapshot();
    // Clears the key in this copy only; the store keeps its own. It has to happen before settings
    // is turned into JSON below.
    settings.tmdb_key.clear();

    nlohmann::json doc = nlohmann::json::object();
    doc["app"] = kAppName;
    doc["version"] = std::string(kAppVersion);
    doc["exportedAt"] = core::unix_seconds();
    doc["settings"] = core::to_json_tree(settings);
    doc["sources"] = core::to_json_tree(state.store->sources_snapshot());
    doc["library"] = core::to_json_tree(state.store->library_snapshot());
    co_return json_tree_reply(200, doc);
}

} // namespace kelvo::server
