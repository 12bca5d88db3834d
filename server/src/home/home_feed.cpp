// The home feed: cache passes, one refresh cycle at a time, outdated copies, the fallback.
#include "home/home_feed.hpp"

#include "kelvo/core/async.hpp"
#include "kelvo/core/clock.hpp"
#include "kelvo/core/cms.hpp"
#include "kelvo/core/store.hpp"
#include "kelvo/core/vod_item.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>

#include "http/reply.hpp"
#include "kelvo/server/server_state.hpp"
namespace kelvo::server {
namespace {

using Entry = std::shared_ptr<const CachedSection>;

// These two sections are the ones refresh_hot forces, and they are stored with
// kHotSectionLifetimeMs instead of kSectionLifetimeMs.
bool is_hot(std::string_view id) { return id == "hot-movie" || id == "hot-tv"; }

// A cached entry may answer unless it has run out or the request forces its section.
bool usable(const HomeRequest& req, const std::string& id, const CachedSection& entry, std::uint64_t now) {
    // An entry has run out at the very millisecond of expires_at, which matches the `<=` test for
    // stale in home_feed.
    return now < entry.expires_at && !req.refresh_all && !(req.refresh_hot && is_hot(id));
}

// Fills the slots of `wanted` that the cache can answer; returns the indexes it could not.
std::vector<std::size_t> cache_pass(ServerState& state, const HomeRequest& req, const std::vector<std::size_t>& wanted,
                                    std::vector<Entry>& slots) {
    // One clock reading serves the whole pass, so all entries are judged at the same moment.
    const std::uint64_t now = core::unix_millis();
    std::vector<std::size_t> rest;
    state.home_sections.with([&](auto& cache) {
        for (std::size_t i : wanted) {
            const std::string& id = req.ids[i];
            auto it = cache.find(id);
            if (it != cache.end() && usable(req, id, *it->second, now))
                slots[i] = it->second;
            else
                rest.push_back(i);
        }
    });
    // The indexes point into req.ids and slots alike and keep the order of `wanted`.
    return rest;
}

// A set section means success; `error` is read only when there is none.
struct FetchOutcome {
    std::optional<core::FeedSection> section;
    std::string error;
};

// Takes client and id by value, because the coroutine is created in a loop and runs only later,
// inside gather.
asio::awaitable<FetchOutcome> fetch_one(core::HttpClient client, std::string id) {
    auto fetched = co_await core::fetch_feed_section(std::move(client), std::move(id));
    if (!fetched) co_return FetchOutcome{std::nullopt, std::move(fetched).error()};
    co_return FetchOutcome{std::move(fetched).value(), {}};
}

// One refresh cycle under home_refresh: re-checks the cache, fetches what is still missing
// all at once, and stores the results in fetch order.
asio::awaitable<void> refresh_missing(ServerState& state, const HomeRequest& req, std::vector<std::size_t> missing,
                                      std::vector<Entry>& slots) {
    // Held until this coroutine ends, so a second request waits here and then finds in the cache
    // what the first one stored. A forced request still finds its sections unusable and fetches
    // them again.
    auto guard = co_await state.home_refresh.lock();
    std::vector<std::size_t> fetch = cache_pass(state, req, missing, slots);
    if (fetch.empty()) co_return;

    std::vector<asio::awaitable<FetchOutcome>> ops;
    ops.reserve(fetch.size());
    for (std::size_t i : fetch) ops.push_back(fetch_one(state.http, req.ids[i]));
    std::vector<FetchOutcome> results = co_await core::gather(std::move(ops));

    // Read after the fetches, so lifetimes count from the arrival of the data and not from the
    // start of a slow request.
    const std::uint64_t now = core::unix_millis();
    state.home_sections.with([&](auto& cache) {
        // results[k] belongs to fetch[k], which in turn is an index into req.ids and slots. If
        // fetch is {0, 3}, results[1] goes to slots[3].
        for (std::size_t k = 0; k < fetch.size(); ++k) {
            const std::string& id = req.ids[fetch[k]];
            FetchOutcome& r = results[k];
            if (r.section) {
                const std::uint64_t lifetime = is_hot(id) ? kHotSectionLifetimeMs : kSectionLifetimeMs;
                auto entry =
                    std::make_shared<const CachedSection>(CachedSection{std::move(*r.section), now, now + lifetime});
                cache.insert_or_assign(id, entry);
                slots[fetch[k]] = std::move(entry);
                continue;
            }
            spdlog::warn("home section {} refresh failed: {}", id, r.error);
            // After a failure the old entry fills the slot, even one that has run out, and keeps
            // its expiry. With no old entry the slot stays null and home_feed leaves the section
            // out.
            if (auto it = cache.find(id); it != cache.end()) slots[fetch[k]] = it->second;
        }
    });
}

// A fallback section: the newest listing page of one collection site.
core::FeedSection fallback_section(const core::VodSource& source, const std::vector<core::VodItem>& items) {
    core::FeedSection s;
    // Source "a" gives the section id "cms-a".
    s.id = "cms-" + source.id;
    s.title = source.name + " · 最新入库";
    s.subtitle = "豆瓣暂时不可用，已自动切换采集站新片";
    s.kind = "mixed";
    s.tag = "最新";
    s.source = "cms";
    s.items.reserve(items.size());
    for (const auto& item : items) {
        core::VodCard card = core::build_vod_card(item, source);
        core::FeedItem f;
        f.id = source.id + "-" + item.id;
        f.title = item.name;
        f.rate = card.score;
        f.cover = card.poster;
        // The two ids are also kept apart, so nobody has to split the joined f.id.
        f.source_id = source.id;
        f.vod_id = item.id;
        f.remarks = card.remarks;
        f.playable = !f.cover.empty();
        s.items.push_back(std::move(f));
    }
    return s;
}

// The fallback list: a valid snapshot, else the first two enabled sites asked one after
// the other. Empty when nothing could be built.
asio::awaitable<std::shared_ptr<const HomeSnapshot>> fallback(ServerState& state, std::uint64_t reply_time) {
    auto snapshot = state.home_snapshot.copy();
    if (snapshot && reply_time < snapshot->expires_at) co_return snapshot;

    core::SourcesConfig sources = state.store->sources_snapshot();
    std::vector<core::FeedSection> built;
    int tries = 0;
    for (const auto& source : sources.vod) {
        if (!source.enabled) continue;
        // Counts sites asked, not sites that answered: tries is 0 and 1 for the first two enabled
        // sites and the third one ends the loop. A failed or empty page uses up a try.
        if (tries++ == 2) break;
        // The copy is moved into the fetch; `source` itself is still needed for the log line and
        // the section.
        core::VodSource asked = source;
        auto page = co_await core::fetch_vod_page(state.http, std::move(asked), 1);
        if (!page) {
            spdlog::debug("cms fallback {} failed: {}", source.name, page.error().display());
            continue;
        }
        if (!page->empty()) built.push_back(fallback_section(source, *page));
    }
    // Nothing is stored in this case, so the next request asks the sites again.
    if (built.empty()) co_return nullptr;
    const std::uint64_t t = core::unix_millis();
    auto fresh = std::make_shared<const HomeSnapshot>(HomeSnapshot{std::move(built), t, t + kFallbackLifetimeMs});
    state.home_snapshot.with([&](auto& value) { value = fresh; });
    co_return fresh;
}

} // namespace

// Runs in stages, each only for what the one before left open: the cache, a refresh cycle for
// missing sections, then the fallback if there is not a single section. The times and flags of the
// reply are worked out from whichever stage supplied the sections.
asio::awaitable<Response> home_feed(ServerState& state, QueryMap query) {
    const auto started = std::chrono::steady_clock::now();
    const HomeRequest req = read_home_request(query);

    // One slot per requested id, so sections come out in request order whether they were cached,
    // fetched or outdated. A null slot means there is nothing to show.
    std::vector<Entry> slots(req.ids.size());
    std::vector<std::size_t> all(req.ids.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    std::vector<std::size_t> missing = cache_pass(state, req, all, slots);
    if (!missing.empty()) co_await refresh_missing(state, req, std::move(missing), slots);

    const std::uint64_t reply_time = core::unix_millis();
    std::vector<core::FeedSection> sections;
    std::uint64_t synced_at = 0;
    // Starts at the maximum so that the first section's expiry replaces it. The reply expires with
    // its earliest section: 9000 and 5000 give 5000, while synced_at takes the latest.
    std::uint64_t expires_at = std::numeric_limits<std::uint64_t>::max();
    bool stale = false;
    bool from_fallback = false;
    for (const auto& slot : slots) {
        if (!slot) continue;
        sections.push_back(slot->section);
        synced_at = std::max(synced_at, slot->synced_at);
        expires_at = std::min(expires_at, slot->expires_at);
        if (slot->expires_at <= reply_time) stale = true;
    }
    // One section, even an outdated one, is enough to keep the fallback out.
    if (sections.empty()) {
        if (auto fb = co_await fallback(state, reply_time)) {
            sections = fb->sections;
            synced_at = fb->synced_at;
            expires_at = fb->expires_at;
            from_fallback = true;
        }
    }
    // Neither feed nor fallback had anything, so the empty reply gets times of its own; without
    // them expires_at would still be the maximum.
    if (sections.empty()) {
        synced_at = reply_time;
        expires_at = reply_time + kEmptyReplyLifetimeMs;
    }
    if (from_fallback) stale = false;
    // Compared first because the unsigned difference would wrap for an outdated section, which
    // gets 0. Division rounds down: 59999 ms give 59.
    const std::uint64_t ttl_secs = expires_at > reply_time ? (expires_at - reply_time) / 1000 : 0;

    // Computed from the sections alone; the reply's times and flags are not passed in.
    std::string revision = core::feed_revision(sections);
    Response reply = write_json_reply(200, [&](core::JsonWriter& w) {
        w.begin_object().key("sections");
        write_value(w, sections);
        // `degraded` covers both the fallback and outdated copies; `stale` tells them apart.
        w.member("tookMs", core::elapsed_ms(started))
            .member("degraded", from_fallback || stale)
            .member("syncedAt", synced_at)
            .member("expiresAt", expires_at)
            .member("ttlSecs", ttl_secs)
            .member("revision", revision)
            .member("stale", stale)
            .end_object();
    });
    reply.set("Cache-Control", "no-store");
    co_return reply;
}

} // namespace kelvo::server
