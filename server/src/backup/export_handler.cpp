// GET /api/export: the backup document, without the TMDB key.
#include "http/handlers.hpp"
#include "kelvo/core/records.hpp"
#include "kelvo/core/store.hpp"
#include "kelvo/product.hpp"
#include "kelvo/server/server_state.hpp"

#include "http/reply.hpp"
#include "kelvo/core/clock.hpp"

namespace kelvo::server {

asio::awaitable<Response> export_handler(ServerState& state, Request&) {
    auto settings = state.store->settings_snapshot();
    // The snapshot is a local copy, so clearing the key here keeps it out of the document while
    // the store still holds it.
    settings.tmdb_key.clear();

    // Keys in byte order at every level.
    co_return write_json_reply(
        200,
        [&](core::JsonWriter& w) {
            // The members are written in byte order by hand, so a new one belongs at its sorted
            // place. import_handler looks up "library", "settings" and "sources" by these names
            // and passes over the rest.
            w.begin_object().member("app", kAppName).member("exportedAt", core::unix_seconds()).key("library");
            write_value(w, state.store->library_snapshot());
            w.key("settings");
            write_value(w, settings);
            w.key("sources");
            write_value(w, state.store->sources_snapshot());
            w.member("version", kAppVersion).end_object();
        },
        kSortedReplyForm);
}

} // namespace kelvo::server
