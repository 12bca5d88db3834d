// GET /api/detail: one item of one video source with its play groups, kept 300 s in detail_cache.
#include "detail/detail_cache_key.hpp"
#include "http/handlers.hpp"
#include "http/reply.hpp"
#include "http/reply_bodies.hpp"
#include "kelvo/core/cms.hpp"
#include "kelvo/core/store.hpp"
#include "kelvo/core/text.hpp"
#include "kelvo/server/server_state.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace kelvo::server {
namespace {

// Answers a detail request from the cache or, failing that, from the collection site itself. The
// source must still be in the store, since its URL is needed for the query and its record for
// building the detail. Only a successfully built detail reaches the cache, so after an error the
// next request asks the site again.
constexpr auto kDetailLifetime = std::chrono::seconds(300);

// A missing parameter and a blank one both come back as "", so the handler needs one test for
// either.
std::string query_value(const QueryMap& query, const char* key) {
    auto it = query.find(key);
    return it == query.end() ? std::string() : core::trimmed(it->second);
}

} // namespace

asio::awaitable<Response> detail_handler(ServerState& state, Request& request) {
    auto query = read_query(request);
    if (!query) co_return std::move(query).error();
    const std::string source_id = query_value(query.value(), "source");
    const std::string item_id = query_value(query.value(), "id");
    if (source_id.empty() || item_id.empty()) co_return error_reply(400, "缺少 source 或 id 参数");

    // Built from the trimmed values: source "ab" and item "7" give "2:ab|7".
    const std::string key = detail_cache_key(source_id, item_id);
    if (auto cached = state.detail_cache.get_fresh(key); cached && *cached) co_return value_reply(200, **cached);

    const auto sources = state.store->sources_snapshot();
    // `source` points into the local snapshot, which must live until the end because it is read
    // again after the network wait.
    auto source =
        std::find_if(sources.vod.begin(), sources.vod.end(), [&](const auto& s) { return s.id == source_id; });
    if (source == sources.vod.end()) co_return error_reply(404, "点播源不存在或已被删除");

    std::string url = core::build_query_url(source->url, {{"ac", "videolist"}, {"ids", item_id}});
    core::HttpClient client = state.http;
    auto items = co_await core::get_vod_list(std::move(client), std::move(url));
    if (!items) co_return error_reply(502, items.error().display());
    // A comma-separated id can bring several items; the first one answers.
    if (items->empty()) co_return error_reply(404, "该源未找到对应影片");

    // The cache and this reply share one immutable object.
    auto detail = std::make_shared<const core::VodDetail>(core::build_vod_detail(items->front(), *source));
    state.detail_cache.insert_fresh(key, detail, kDetailLifetime);
    co_return value_reply(200, *detail);
}

} // namespace kelvo::server
