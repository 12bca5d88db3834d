// GET /api/status: what is running.
#include "http/handlers.hpp"
#include "http/reply.hpp"
#include "kelvo/core/http_client.hpp"
#include "kelvo/core/records.hpp"
#include "kelvo/core/store.hpp"
#include "kelvo/product.hpp"
#include "kelvo/server/server_state.hpp"

#include "kelvo/core/clock.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace kelvo::server {
namespace {

// Builds the status reply in one string from two parts: a constant head, then the values that
// depend on the state and the clock. The head stops right after the key "mode" with its object
// still open, so the second writer must supply that value before any other member, and "mode" must
// stay last in the head.
constexpr const char* kEngine = "C++20 · Boost.Asio/Beast · libcurl · WebKitGTK";

// The members of the status body that never change, written once.
const std::string& status_head() {
    // Initialised on the first call, which the language makes thread-safe; later calls return a
    // reference to the same string.
    static const std::string head = [] {
        std::string text;
        core::JsonWriter w(text, kReplyForm);
        w.begin_object()
            .member("app", kAppName)
            .member("version", kAppVersion)
            .member("engine", kEngine)
            .member("platform", "linux")
            .key("mode");
        return text;
    }();
    return head;
}

} // namespace

asio::awaitable<Response> status_handler(ServerState& state, Request&) {
    const auto counts = state.store->enabled_source_counts();
    const auto up = state.clock.now() - state.started_at;
    // Whole seconds, cut off rather than rounded: 59.9 s reports 59. The value is clamped at 0
    // below, because a negative count cast to unsigned would become a huge number.
    const auto up_secs = std::chrono::duration_cast<std::chrono::seconds>(up).count();

    std::string body;
    body.reserve(256);
    // Copies the head, since the writer below appends to this string and the shared one must stay
    // as it is.
    body = status_head();
    core::JsonWriter w(body, kReplyForm);
    w.resume_after_key()
        .value(state.mode)
        // A folder name is bytes here; the reply is UTF-8 text.
        .member("dataDir", core::utf8_lossy(state.store->data_dir().native()))
        .member("vodSources", static_cast<std::uint64_t>(counts.vod))
        .member("liveSources", static_cast<std::uint64_t>(counts.live))
        .member("uptimeSecs", static_cast<std::uint64_t>(std::max<decltype(up_secs)>(up_secs, 0)))
        .end_object();
    co_return written_json_reply(200, std::move(body), w.error());
}

} // namespace kelvo::server
