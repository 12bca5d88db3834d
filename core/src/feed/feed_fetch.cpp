// Fetching one home section from the rating site.
#include "kelvo/core/feed.hpp"
#include "kelvo/core/rating_site.hpp"

namespace kelvo::core {

asio::awaitable<Result<FeedSection, std::string>> fetch_feed_section(HttpClient client, std::string key) {
    const FeedSectionSpec* spec = find_feed_section(key);
    if (spec == nullptr) co_return err(std::string("未知首页分区"));

    HttpRequest req;
    req.url = feed_search_url(spec->kind, spec->tag, 14);
    req.headers = {
        {"Accept", "application/json, text/plain, */*"},
        {"Referer", "https://" + std::string(kRatingSiteMovieHost) + "/explore"},
        {"Accept-Language", "zh-CN,zh;q=0.9"},
    };
    auto reply = co_await client.fetch(std::move(req));
    if (!reply) {
        const HttpError& e = reply.error();
        // The body is read with the reply here, so its failures are reading failures.
        if (e.kind == HttpErrorKind::body || e.kind == HttpErrorKind::decode) {
            co_return err("豆瓣响应解析失败: " + e.describe());
        }
        co_return err("豆瓣请求失败: " + e.describe());
    }
    if (reply->status < 200 || reply->status > 299) co_return err("豆瓣返回 HTTP " + std::to_string(reply->status));

    nlohmann::json doc = nlohmann::json::parse(reply->body, nullptr, false);
    if (doc.is_discarded()) {
        HttpError decode;
        decode.kind = HttpErrorKind::decode;
        decode.url = reply->final_url;
        co_return err("豆瓣响应解析失败: " + decode.describe());
    }
    std::vector<FeedItem> items = parse_subjects(doc);
    if (items.empty()) co_return err(std::string("豆瓣未返回任何条目"));

    FeedSection section;
    section.id = spec->key;
    section.title = spec->title;
    section.subtitle = spec->subtitle;
    section.kind = spec->kind;
    section.tag = spec->tag;
    section.items = std::move(items);
    section.source = "douban";
    co_return section;
}

} // namespace kelvo::core
