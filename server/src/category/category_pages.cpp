// Category browsing's listing requests, each under its own time limit, and the kind guess.
#include "category/category_pages.hpp"

#include "category/category.hpp"
#include "kelvo/core/async.hpp"
#include "kelvo/core/text.hpp"

namespace kelvo::server {

namespace asio = boost::asio;

namespace {

using namespace std::chrono_literals;

// Fetches one listing page from one site, either of a given class or the latest items narrowed to
// one kind, and guesses that kind from an item's texts. Both fetches race their request against a
// scaled deadline and turn a timeout into an ordinary CmsError, so a caller gathering many reads
// one result per site.
constexpr auto kClassPageLimit = 7000ms;
constexpr auto kLatestPageLimit = 6500ms;

// Parameters are taken by value because an awaitable starts only when awaited; the coroutine frame
// then owns them.
asio::awaitable<PageItems> class_page(core::HttpClient client, std::string url) {
    co_return co_await core::get_search_items(std::move(client), std::move(url));
}

} // namespace

std::string_view guess_kind(std::string_view type_text, std::string_view remarks) {
    std::string s = core::lower_ascii(type_text);
    s += ' ';
    s += remarks;
    struct Row {
        std::initializer_list<std::string_view> words;
        std::string_view kind;
    };
    // Row order decides, as the first hit wins: "纪录片" also holds "片", yet gives "doc" because that
    // row comes before "movie".
    static const Row rows[] = {
        {{"动漫", "动画", "anime"}, "anime"}, {{"综艺", "真人秀", "脱口秀", "variety"}, "variety"},
        {{"纪录", "documentary"}, "doc"},     {{"片", "电影", "movie", "film"}, "movie"},
        {{"剧", "电视", "tv"}, "tv"},
    };
    for (const auto& row : rows) {
        for (auto w : row.words) {
            if (core::contains(s, w)) return row.kind;
        }
    }
    return "other";
}

asio::awaitable<std::optional<PageItems>> fetch_category_page(core::HttpClient client, core::VodSource site,
                                                              std::string type_id, std::uint32_t page,
                                                              TimeScale scale) {
    // Page numbers start at 1, so page 0 is requested as pg=1.
    std::string url = core::build_query_url(
        site.url,
        {{"ac", "videolist"}, {"t", std::move(type_id)}, {"pg", std::to_string(std::max<std::uint32_t>(page, 1))}});
    auto request = class_page(std::move(client), std::move(url));
    auto done = co_await core::with_deadline(std::move(request), scale(kClassPageLimit));
    // An empty `done` means the deadline passed first.
    if (done) co_return std::move(*done);
    co_return PageItems(err(core::CmsError::reply("请求超时")));
}

asio::awaitable<std::optional<PageItems>> fetch_latest_of_kind(core::HttpClient client, core::VodSource site,
                                                               std::string kind, std::uint32_t page, TimeScale scale) {
    auto request = core::fetch_vod_page(std::move(client), std::move(site), page);
    auto done = co_await core::with_deadline(std::move(request), scale(kLatestPageLimit));
    if (!done) co_return PageItems(err(core::CmsError::reply("请求超时")));
    // The site's own failure goes on unchanged, so the caller can still see a network error in it.
    if (!done->ok()) co_return std::move(*done);
    std::vector<core::VodItem> kept;
    for (auto& item : done->value()) {
        // Items without a type name are judged by their type id.
        const std::string& type_text = item.type_name.empty() ? item.type_id : item.type_name;
        if (guess_kind(type_text, item.remarks) == kind) kept.push_back(std::move(item));
    }
    // No matching item gives an empty list, which is still a success.
    co_return PageItems(std::move(kept));
}

} // namespace kelvo::server
