// GET /api/live/channels: the channels of every enabled live source, kept 300 s in live_cache
// unless `refresh` asks for a new gathering.
#include "http/handlers.hpp"
#include "http/reply.hpp"
#include "http/reply_bodies.hpp"
#include "kelvo/core/async.hpp"
#include "kelvo/core/live.hpp"
#include "kelvo/core/store.hpp"
#include "kelvo/server/server_state.hpp"
#include "state/memory_return.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kelvo::server {

// One gathering and the requests that await it. Its reply is set before `done` is released, and
// read only by those that acquired `done` after that.
struct LiveGathering {
    AsyncLock done;
    std::optional<Response> reply;
};

namespace {

constexpr auto kLiveLifetime = std::chrono::seconds(300);
constexpr const char* kLiveKey = "live";

using SourceChannels = std::pair<std::vector<core::LiveChannel>, core::LiveSourceStatus>;

// Room for the channel list's body: its texts and the keys and marks around them (an escaped
// text may need more; the body then grows as any text does).
std::size_t body_estimate(const std::vector<SourceChannels>& fetched) {
    constexpr std::size_t kPerChannel = 100; // keys, quotes, commas, braces
    std::size_t size = 64;
    for (const auto& [channels, status] : fetched) {
        size += 128 + status.id.size() + status.name.size() + (status.error ? status.error->size() : 0);
        for (const auto& c : channels)
            size += kPerChannel + c.id.size() + c.source_id.size() + c.source_name.size() + c.name.size() +
                    c.group.size() + c.logo.size() + c.url.size() + c.tvg_id.size();
    }
    return size;
}

// The fetch of every enabled source, joined into the reply: a JSON reply whose bytes the cache
// shares when a source was good, or the writer's failure reply.
asio::awaitable<Response> gather_live(ServerState& state, const std::shared_ptr<LiveGathering>& gathering) {
    const auto sources = state.store->sources_snapshot();
    std::vector<asio::awaitable<SourceChannels>> fetches;
    for (const auto& s : sources.live) {
        if (s.enabled) fetches.push_back(core::fetch_live_source(state.http, s.id, s.name, s.url));
    }
    auto fetched = co_await core::gather(std::move(fetches));

    std::vector<core::LiveSourceStatus> statuses;
    for (auto& [channels, status] : fetched) statuses.push_back(std::move(status));
    // Only a gathering with at least one good source is kept: after a total failure the
    // next request tries again.
    const bool any_ok = std::any_of(statuses.begin(), statuses.end(), [](const auto& s) { return s.ok; });

    // The channels go straight from each source's list into the body (the form of a
    // LiveChannelList), each list freed once written.
    auto written = write_json_reply(200, [&](core::JsonWriter& w) {
        w.reserve(body_estimate(fetched));
        w.begin_object().key("channels").begin_array();
        for (auto& source : fetched) {
            for (const auto& channel : source.first) write_value(w, channel);
            source.first = {};
        }
        w.end_array().key("sources");
        write_value(w, statuses);
        w.end_object();
    });
    fetched.clear();
    if (written.status != 200) co_return written;
    const bool large = written.body.size() >= kLargeReplyBytes;
    auto body = std::make_shared<const CachedBody>(CachedBody{std::move(written.body)});
    // Kept only while this is still the gathering of record: a source list saved meanwhile
    // dropped it, and its channels are those of the old list.
    state.live_gathering.with([&](auto& current) {
        if (current != gathering) return;
        current.reset();
        if (any_ok) state.live_cache.insert_fresh(kLiveKey, body, kLiveLifetime);
    });
    if (large) co_await give_back_memory(state);
    co_return raw_json_reply(200, std::move(body));
}

// Takes a gathering out of the slot if it is still there.
struct Withdraw {
    ServerState& state;
    const std::shared_ptr<LiveGathering>& gathering;
    ~Withdraw() {
        state.live_gathering.with([this](auto& current) {
            if (current == gathering) current.reset();
        });
    }
};

} // namespace

asio::awaitable<Response> live_channels_handler(ServerState& state, Request& request) {
    auto query = read_query(request);
    if (!query) co_return std::move(query).error();
    auto refresh_it = query->find("refresh");
    const bool refresh = refresh_it != query->end() && (refresh_it->second == "1" || refresh_it->second == "true");

    if (!refresh) {
        if (auto cached = state.live_cache.get_fresh(kLiveKey); cached && *cached)
            co_return raw_json_reply(200, *cached);
    }

    // A gathering in flight is awaited, not run again beside it: eight refreshes at once would
    // otherwise each fetch every playlist and hold its channels and its reply.
    for (;;) {
        auto mine = std::make_shared<LiveGathering>();
        auto holding = mine->done.try_lock();
        auto running = state.live_gathering.with([&](auto& current) {
            if (!current) current = mine;
            return current;
        });
        if (running == mine) {
            // Withdrawn before `done` is released, also when this request ends half-way, so
            // that no one waits on a gathering that will never answer.
            const Withdraw withdraw{state, mine};
            auto reply = co_await gather_live(state, mine);
            mine->reply = reply;
            co_return reply;
        }
        holding.unlock();
        { auto passed = co_await running->done.lock(); }
        if (running->reply) co_return *running->reply;
        // Its request ended before it did: try again, gathering on our own if no one else is.
    }
}

} // namespace kelvo::server
