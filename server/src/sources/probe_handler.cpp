// POST /api/sources/probe (one address, not stored) and POST /api/sources/probe-all (every stored source).
#include "http/handlers.hpp"
#include "http/json_body.hpp"
#include "http/reply.hpp"
#include "http/reply_bodies.hpp"
#include "kelvo/core/async.hpp"
#include "kelvo/core/clock.hpp"
#include "kelvo/core/cms.hpp"
#include "kelvo/core/live.hpp"
#include "kelvo/core/probe_request.hpp"
#include "kelvo/core/store.hpp"
#include "kelvo/core/text.hpp"
#include "kelvo/core/url.hpp"
#include "kelvo/server/server_state.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace kelvo::server {

// Runs probes of video and live sources and replies with what they report. One handler takes a
// single address from the body and picks the probe by its kind; the other takes a snapshot of the
// stored lists, builds one probe per source, awaits them together and writes each result beside
// its source's id and name. Results and sources are matched by position alone, so the vectors of
// probes and names must be filled in step.
asio::awaitable<Response> probe_handler(ServerState& state, Request& request) {
    auto body = read_json_body<core::ProbeRequest>(request);
    if (!body) co_return std::move(body).error();
    const core::ProbeRequest& probe = body.value();

    // Trimmed before the prefix check, so an address pasted with spaces around it still passes,
    // and the probe receives the trimmed form.
    std::string url = core::trimmed(probe.url);
    if (!core::starts_with_http(url)) co_return error_reply(400, "请输入以 http:// 或 https:// 开头的地址");
    std::string name = probe.name.value_or("临时源");

    if (probe.kind == "live") {
        // The probe takes its client by move; moving from a local copy leaves the one in the state
        // intact for other requests.
        core::HttpClient client = state.http;
        auto result = co_await core::probe_live_source(std::move(client), std::move(name), std::move(url));
        co_return value_reply(200, result);
    }
    if (probe.kind == "vod") {
        core::VodSource source{probe.id.value_or("probe"), std::move(name), std::move(url), true, std::nullopt};
        core::HttpClient client = state.cms_http;
        auto result = co_await core::probe_vod_source(std::move(client), std::move(source));
        co_return value_reply(200, result);
    }
    // The comparison is exact, so "VOD" or an empty kind ends here. The address was checked
    // earlier, so a request with both wrong hears about the address.
    co_return error_reply(400, "kind 仅支持 vod 或 live");
}

asio::awaitable<Response> probe_all_handler(ServerState& state, Request&) {
    const auto started = std::chrono::steady_clock::now();
    const auto sources = state.store->sources_snapshot();

    // Every source, enabled or not: video sources first, then live ones, in stored order.
    std::vector<asio::awaitable<core::ProbeResult>> probes;
    // Points into the snapshot above, which lives in this coroutine's frame and is not modified,
    // so the pointers stay valid across the await.
    std::vector<std::pair<const std::string*, const std::string*>> named; // id, name
    for (const auto& s : sources.vod) {
        probes.push_back(core::probe_vod_source(state.cms_http, s));
        named.emplace_back(&s.id, &s.name);
    }
    for (const auto& s : sources.live) {
        probes.push_back(core::probe_live_source(state.http, s.name, s.url));
        named.emplace_back(&s.id, &s.name);
    }
    auto results = co_await core::gather(std::move(probes));

    // Keys in byte order at every level.
    co_return write_json_reply(
        200,
        [&](core::JsonWriter& w) {
            w.begin_object().key("items").begin_array();
            // With two video sources and one live source, index 2 is the live one in both vectors.
            for (std::size_t i = 0; i < results.size(); ++i) {
                w.begin_object().member("id", *named[i].first).member("name", *named[i].second).key("result");
                write_value(w, results[i]);
                w.end_object();
            }
            w.end_array().member("tookMs", core::elapsed_ms(started)).end_object();
        },
        kSortedReplyForm);
}

} // namespace kelvo::server
