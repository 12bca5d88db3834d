// GET /api/update/check: the newest version against this one.
#include "http/handlers.hpp"
#include "http/reply.hpp"
#include "kelvo/server/server_state.hpp"
#include "kelvo/server/update.hpp"
#include "update/update_replies.hpp"

#include "kelvo/core/clock.hpp"

namespace kelvo::server {

asio::awaitable<Response> update_check(ServerState& state, Request&) {
    auto fetched = co_await update::fetch_manifest(state.http);
    if (!fetched) co_return error_reply(502, fetched.error());
    core::Manifest& m = *fetched;

    const bool has_update = update::is_newer_version(m.version, update::kProgramVersion);
    const bool below_minimum =
        !m.min_supported_version.empty() && update::is_newer_version(m.min_supported_version, update::kProgramVersion);
    const bool download_trusted = update::is_trusted_download_url(m.download_url);
    const bool portable_trusted = update::is_trusted_download_url(m.portable_url);

    update::CheckReply reply;
    reply.current_version = update::kProgramVersion;
    reply.latest_version = m.version;
    reply.has_update = has_update;
    reply.mandatory = has_update && (m.mandatory || below_minimum);
    reply.notes = std::move(m.notes);
    reply.published_at = m.published_at;
    reply.size = m.size;
    reply.sha256 = m.sha256;
    reply.download_url = download_trusted ? m.download_url : std::string();
    reply.portable_url = portable_trusted ? m.portable_url : std::string();
    reply.download_available = has_update && download_trusted && m.sha256.size() == 64;
    reply.release_page = update::release_page();
    reply.checked_at = core::unix_seconds();
    co_return value_reply(200, reply, kSortedReplyForm);
}

} // namespace kelvo::server
