// GET /api/live/channels: the channels of every enabled live source, kept 300 s in live_cache
// unless `refresh` asks for a new gathering.
#include "http/handlers.hpp"
#include "http/reply.hpp"
#include "kelvo/core/async.hpp"
#include "kelvo/core/live.hpp"
#include "kelvo/core/store.hpp"
#include "kelvo/server/server_state.hpp"
#include "live/live_body.hpp"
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

// One source read into the body as its playlist arrives; its channels stay only when it is good.
asio::awaitable<core::LiveSourceStatus> read_source(core::HttpClient client, core::LiveSource source, LiveBody& body,
                                                    std::size_t k) {
    auto status = co_await core::read_live_source(std::move(client), std::move(source.id), std::move(source.name),
                                                  std::move(source.url),
                                                  [&body, k](const core::LiveChannelView& c) { body.add(k, c); });
    body.end(k, status.ok);
    co_return status;
}

// Every enabled source read at once into one body: a JSON reply whose bytes the cache shares when
// a source was good, or the writer's failure reply.
asio::awaitable<Response> gather_live(ServerState& state, const std::shared_ptr<LiveGathering>& gathering) {
    auto sources = state.store->sources_snapshot();
    std::erase_if(sources.live, [](const auto& s) { return !s.enabled; });
    LiveBody body(sources.live.size());
    std::vector<asio::awaitable<core::LiveSourceStatus>> reads;
    for (std::size_t k = 0; k < sources.live.size(); ++k)
        reads.push_back(read_source(state.http, std::move(sources.live[k]), body, k));
    const auto statuses = co_await core::gather(std::move(reads));
    // Only a gathering with at least one good source is kept: after a total failure the
    // next request tries again.
    const bool any_ok = std::any_of(statuses.begin(), statuses.end(), [](const auto& s) { return s.ok; });

    auto written = body.finish(statuses);
    if (written.status != 200) co_return written;
    const bool large = written.body.size() >= kLargeReplyBytes;
    auto cached = std::make_shared<const CachedBody>(CachedBody{std::move(written.body)});
    // Kept only while this is still the gathering of record: a source list saved meanwhile
    // dropped it, and its channels are those of the old list.
    state.live_gathering.with([&](auto& current) {
        if (current != gathering) return;
        current.reset();
        if (any_ok) state.live_cache.insert_fresh(kLiveKey, cached, kLiveLifetime);
    });
    if (large) co_await give_back_memory(state);
    co_return raw_json_reply(200, std::move(cached));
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
