// Collection-site operations over the network: GET-JSON, listing page, search, category list, probe.
#include "kelvo/core/cms.hpp"

#include "kelvo/core/async.hpp"
#include "kelvo/core/clock.hpp"
#include "kelvo/core/memory.hpp"

#include <boost/asio/post.hpp>

#include <optional>
#include <type_traits>

namespace kelvo::core {
namespace {

std::string page_text(std::uint32_t page) { return std::to_string(page == 0 ? 1u : page); }

// The body of a GET-JSON request, read whole; the status is looked at only once it is in.
asio::awaitable<Result<std::string, CmsError>> fetch_body(const HttpClient& client, std::string url) {
    HttpRequest req;
    req.url = std::move(url);
    req.headers = {{"Accept", "application/json, text/plain, */*"}, {"Accept-Language", "zh-CN,zh;q=0.9"}};
    auto res = co_await client.fetch(std::move(req));
    if (!res) co_return err(CmsError::network(std::move(res).error()));
    if (res->status < 200 || res->status > 299) co_return err(CmsError::reply("HTTP " + std::to_string(res->status)));
    co_return std::move(res->body);
}

// read(reply) of the body read with read_site_reply, on the client's body executor when it has
// one (a reply of megabytes takes a while to read into items). After a large body the memory its
// reading freed is handed back there too, once the caller has its result.
template <class Read> asio::awaitable<std::invoke_result_t<Read, nlohmann::json&>>
read_body(const HttpClient& client, std::string body, Read read) {
    const bool large = body.size() >= kLargeBodyBytes;
    auto work = [body = std::move(body), read = std::move(read)]() mutable {
        auto reply = read_site_reply(std::move(body));
        if (!reply) return std::invoke_result_t<Read, nlohmann::json&>(err(std::move(reply).error()));
        return read(*reply);
    };
    const auto& executor = client.body_executor();
    if (!executor) co_return work();
    auto out = co_await run_on(*executor, std::move(work));
    if (large) asio::post(*executor, [] { give_back_free_memory(); });
    co_return out;
}

template <class Read> asio::awaitable<std::invoke_result_t<Read, nlohmann::json&>>
get_and_read(HttpClient client, std::string url, Read read) {
    auto body = co_await fetch_body(client, std::move(url));
    if (!body) co_return err(std::move(body).error());
    co_return co_await read_body(client, std::move(*body), std::move(read));
}

Result<nlohmann::json, CmsError> whole_reply(nlohmann::json& reply) { return std::move(reply); }

} // namespace

asio::awaitable<Result<nlohmann::json, CmsError>> get_json(HttpClient client, std::string url) {
    co_return co_await get_and_read(std::move(client), std::move(url), whole_reply);
}

asio::awaitable<Result<std::vector<VodItem>, CmsError>> get_vod_list(HttpClient client, std::string url) {
    co_return co_await get_and_read(std::move(client), std::move(url), parse_vod_list);
}

asio::awaitable<Result<std::vector<VodItem>, CmsError>> get_search_items(HttpClient client, std::string url) {
    co_return co_await get_and_read(std::move(client), std::move(url), read_search_reply);
}

asio::awaitable<Result<std::vector<VodItem>, CmsError>> fetch_vod_page(HttpClient client, VodSource source,
                                                                       std::uint32_t page) {
    std::string url = build_query_url(source.url, {{"ac", "videolist"}, {"pg", page_text(page)}});
    co_return co_await get_vod_list(std::move(client), std::move(url));
}

asio::awaitable<Result<std::vector<VodItem>, CmsError>> search_vod_source(HttpClient client, VodSource source,
                                                                          std::string keyword, std::uint32_t page) {
    std::string url =
        build_query_url(source.url, {{"ac", "videolist"}, {"wd", std::move(keyword)}, {"pg", page_text(page)}});
    co_return co_await get_search_items(std::move(client), std::move(url));
}

asio::awaitable<ClassListOutcome> fetch_class_list(HttpClient client, std::shared_ptr<const VodSource> source) {
    std::string url = build_query_url(source->url, {{"ac", "list"}});
    auto request = get_and_read(std::move(client), std::move(url), parse_class_list);
    auto outcome = co_await with_deadline(std::move(request), kClassListTimeout);
    if (!outcome) co_return ClassListOutcome{std::move(source), err(CmsError::reply("请求超时"))};
    co_return ClassListOutcome{std::move(source), std::move(*outcome)};
}

asio::awaitable<ProbeResult> probe_vod_source(HttpClient client, VodSource source) {
    const auto start = std::chrono::steady_clock::now();
    std::string url = build_query_url(source.url, {{"ac", "videolist"}, {"pg", "1"}});
    auto body = co_await fetch_body(client, std::move(url));
    ProbeResult probe;
    if (!body) {
        probe.latency_ms = elapsed_ms(start);
        probe.message = body.error().display();
        co_return probe;
    }
    // The reply is read as one step with its items; the time until it is read counts, its items do not.
    std::optional<std::uint64_t> read_at;
    auto items = co_await read_body(client, std::move(*body), [&](nlohmann::json& reply) {
        read_at = elapsed_ms(start);
        return parse_vod_list(reply);
    });
    probe.latency_ms = read_at.value_or(elapsed_ms(start));
    if (!items) {
        probe.message = items.error().display();
    } else if (items->empty()) {
        probe.message = "接口正常但没有返回任何影片";
    } else {
        probe.ok = true;
        probe.message = "可用 · 返回 " + std::to_string(items->size()) + " 条影片";
        probe.sample = items->front().name;
    }
    co_return probe;
}

} // namespace kelvo::core
