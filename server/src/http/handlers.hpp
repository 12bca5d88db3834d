// Every route handler of the local API: (state, request) -> response, no socket work.
#pragma once

#include "kelvo/server/http_types.hpp"

namespace kelvo::server {

struct ServerState;

// The signature of every handler. Path parameters are in request.params (percent-decoded);
// query and JSON body are read by the handler with read_query / read_json_body.
#define KELVO_HANDLER(name) asio::awaitable<Response> name(ServerState& state, Request& request)

KELVO_HANDLER(status_handler);          // GET    /api/status
KELVO_HANDLER(update_check);            // GET    /api/update/check
KELVO_HANDLER(update_download);         // POST   /api/update/download
KELVO_HANDLER(update_install);          // POST   /api/update/install
KELVO_HANDLER(settings_handler);        // GET    /api/settings
KELVO_HANDLER(save_settings_handler);   // PUT    /api/settings
KELVO_HANDLER(sources_handler);         // GET    /api/sources
KELVO_HANDLER(save_sources_handler);    // PUT    /api/sources
KELVO_HANDLER(probe_handler);           // POST   /api/sources/probe
KELVO_HANDLER(probe_all_handler);       // POST   /api/sources/probe-all
KELVO_HANDLER(home_handler);            // GET    /api/home
KELVO_HANDLER(search_handler);          // GET    /api/search
KELVO_HANDLER(detail_handler);          // GET    /api/detail
KELVO_HANDLER(category_handler);        // GET    /api/category
KELVO_HANDLER(live_channels_handler);   // GET    /api/live/channels
KELVO_HANDLER(cache_info_handler);      // GET    /api/cache
KELVO_HANDLER(cache_clear_handler);     // POST   /api/cache/clear
KELVO_HANDLER(cache_open_handler);      // POST   /api/cache/open
KELVO_HANDLER(cache_pick_handler);      // POST   /api/cache/pick
KELVO_HANDLER(stream_proxy_handler);    // GET    /api/stream
KELVO_HANDLER(image_proxy_handler);     // GET    /api/img
KELVO_HANDLER(library_handler);         // GET    /api/library
KELVO_HANDLER(history_handler);         // GET    /api/history
KELVO_HANDLER(save_history_handler);    // POST   /api/history
KELVO_HANDLER(clear_history_handler);   // DELETE /api/history
KELVO_HANDLER(remove_history_handler);  // DELETE /api/history/{id}
KELVO_HANDLER(favorites_handler);       // GET    /api/favorites
KELVO_HANDLER(clear_favorites_handler); // DELETE /api/favorites
KELVO_HANDLER(toggle_favorite_handler); // POST   /api/favorites/toggle
KELVO_HANDLER(remove_favorite_handler); // DELETE /api/favorites/{id}
KELVO_HANDLER(export_handler);          // GET    /api/export
KELVO_HANDLER(import_handler);          // POST   /api/import
KELVO_HANDLER(serve_static);            // every other path: the embedded front-end

#undef KELVO_HANDLER

} // namespace kelvo::server
