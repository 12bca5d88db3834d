// Collection-site operations over the network: GET-JSON, listing page, search, category list, probe.
#include "kelvo/core/cms.hpp"

#include "kelvo/core/async.hpp"
#include "kelvo/core/clock.hpp"

namespace kelvo::core {
namespace {

std::string page_text(std::uint32_t page) { return std::to_string(page == 0 ? 1u : page); }

asio::awaitable<Result<std::vector<VodClass>, CmsError>> request_class_list(HttpClient client, std::string site_url) {
    std::string url = build_query_url(site_url, {{"ac", "list"}});
    auto reply = co_await get_json(std::move(client), std::move(url));
    if (!reply) co_return err(std::move(reply).error());
    co_return parse_class_list(*reply);
}

} // namespace

asio::awaitable<Result<nlohmann::json, CmsError>> get_json(HttpClient client, std::string url) {
    HttpRequest req;
    req.url = std::move(url);
    req.headers = {{"Accept", "application/json, text/plain, */*"}, {"Accept-Language", "zh-CN,zh;q=0.9"}};
    auto res = co_await client.fetch(std::move(req));
    if (!res) co_return err(CmsError::network(std::move(res).error()));
    // The body has been read whole by now; only then is the status looked at.
    if (res->status < 200 || res->status > 299) co_return err(CmsError::reply("HTTP " + std::to_string(res->status)));
    co_return read_json_reply(res->body);
}

asio::awaitable<Result<std::vector<VodItem>, CmsError>> fetch_vod_page(HttpClient client, VodSource source,
                                                                       std::uint32_t page) {
    std::string url = build_query_url(source.url, {{"ac", "videolist"}, {"pg", page_text(page)}});
    auto reply = co_await get_json(std::move(client), std::move(url));
    if (!reply) co_return err(std::move(reply).error());
    co_return parse_vod_list(*reply);
}

asio::awaitable<Result<std::vector<VodItem>, CmsError>> search_vod_source(HttpClient client, VodSource source,
                                                                          std::string keyword, std::uint32_t page) {
    std::string url =
        build_query_url(source.url, {{"ac", "videolist"}, {"wd", std::move(keyword)}, {"pg", page_text(page)}});
    auto reply = co_await get_json(std::move(client), std::move(url));
    if (!reply) co_return err(std::move(reply).error());
    co_return read_search_reply(*reply);
}

asio::awaitable<ClassListOutcome> fetch_class_list(HttpClient client, std::shared_ptr<const VodSource> source) {
    std::string site_url = source->url;
    auto request = request_class_list(std::move(client), std::move(site_url));
    auto outcome = co_await with_deadline(std::move(request), kClassListTimeout);
    if (!outcome) co_return ClassListOutcome{std::move(source), err(CmsError::reply("请求超时"))};
    co_return ClassListOutcome{std::move(source), std::move(*outcome)};
}

asio::awaitable<ProbeResult> probe_vod_source(HttpClient client, VodSource source) {
    const auto start = std::chrono::steady_clock::now();
    std::string url = build_query_url(source.url, {{"ac", "videolist"}, {"pg", "1"}});
    auto reply = co_await get_json(std::move(client), std::move(url));
    ProbeResult probe;
    probe.latency_ms = elapsed_ms(start);
    if (!reply) {
        probe.message = reply.error().display();
        co_return probe;
    }
    auto items = parse_vod_list(*reply);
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
