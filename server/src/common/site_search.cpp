// One site's keyword search under its own time limit, and the step from items to merge cards.
#include "common/site_search.hpp"

#include "kelvo/core/async.hpp"

namespace kelvo::server {

namespace asio = boost::asio;

// The parameters are taken by value, so the coroutine owns them however long the search runs.
// Creating `search` does not start it; it runs once with_deadline awaits it, so the limit covers
// the whole search.
asio::awaitable<std::optional<SiteItems>> search_one_source(core::HttpClient client, core::VodSource source,
                                                            std::string keyword, std::uint32_t page,
                                                            std::chrono::milliseconds limit) {
    auto search = core::search_vod_source(std::move(client), std::move(source), std::move(keyword), page);
    auto done = co_await core::with_deadline(std::move(search), limit);
    if (done) co_return std::move(*done);
    co_return SiteItems(err(core::CmsError::reply("请求超时")));
}

// One card per item in the same order; an empty list gives an empty vector.
std::vector<MergeCard> cards_of(const std::vector<core::VodItem>& items, const core::VodSource& source) {
    std::vector<MergeCard> cards;
    cards.reserve(items.size());
    for (const auto& item : items) cards.push_back(core::build_vod_card(item, source));
    return cards;
}

// The site's id and name go along on failure too, so the merge can tell which site the error text
// belongs to.
SourceResult outcome_of(const core::VodSource& source, SiteItems items) {
    if (!items) return SourceResult{source.id, source.name, items.error().display()};
    return SourceResult{source.id, source.name, cards_of(items.value(), source)};
}

} // namespace kelvo::server
