// GET /api/update/check: the newest version against this one.
#include "http/handlers.hpp"
#include "http/reply.hpp"
#include "kelvo/server/server_state.hpp"
#include "kelvo/server/update.hpp"

#include "kelvo/core/clock.hpp"

namespace kelvo::server {

asio::awaitable<Response> update_check(ServerState& state, Request&) {
    auto fetched = co_await update::fetch_manifest(state.http);
    if (!fetched) co_return error_reply(502, fetched.error());
    const core::Manifest& m = *fetched;

    const bool has_update = update::is_newer_version(m.version, update::kProgramVersion);
    const bool below_minimum =
        !m.min_supported_version.empty() && update::is_newer_version(m.min_supported_version, update::kProgramVersion);
    const bool download_trusted = update::is_trusted_download_url(m.download_url);
    const bool portable_trusted = update::is_trusted_download_url(m.portable_url);

    nlohmann::json reply = {
        {"currentVersion", update::kProgramVersion},
        {"latestVersion", m.version},
        {"hasUpdate", has_update},
        {"mandatory", has_update && (m.mandatory || below_minimum)},
        {"notes", update::notes_to_lines(m.notes)},
        {"publishedAt", m.published_at},
        {"size", m.size},
        {"sha256", m.sha256},
        {"downloadUrl", download_trusted ? m.download_url : std::string()},
        {"portableUrl", portable_trusted ? m.portable_url : std::string()},
        {"downloadAvailable", has_update && download_trusted && m.sha256.size() == 64},
        {"releasePage", update::release_page()},
        {"checkedAt", core::unix_seconds()},
    };
    co_return json_tree_reply(200, reply);
}

} // namespace kelvo::server
