// run_category: class lists (kept 6 h), fitting classes, a window of class-page requests or the
// hot-tv mix of latest pages, one merge, paging and the reply cache.
#include "category/category.hpp"

#include "category/category_pages.hpp"
#include "common/site_search.hpp"
#include "common/text_util.hpp"
#include "http/reply.hpp"
#include "kelvo/core/async.hpp"
#include "kelvo/core/clock.hpp"
#include "kelvo/core/sections.hpp"
#include "kelvo/core/store.hpp"
#include "kelvo/core/title_key.hpp"
#include "kelvo/server/server_state.hpp"
#include "search/search.hpp"
#include "state/blocking.hpp"

#include <algorithm>

namespace kelvo::server {

namespace asio = boost::asio;

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kMaxPage = 20;
constexpr std::size_t kClassesPerSite = 8;
constexpr std::size_t kPagesInFlight = 18;
constexpr std::size_t kMaxGroups = 400;
constexpr auto kClassListLifetime = 21600s;
constexpr auto kReplyLifetime = 180s;

asio::awaitable<std::optional<core::ClassListOutcome>> class_list_of(core::HttpClient client, core::VodSource site) {
    auto fetch = core::fetch_class_list(std::move(client), std::make_shared<const core::VodSource>(std::move(site)));
    co_return co_await std::move(fetch);
}

// Phase one's jobs. Each gathers its own requests; both run at once.
asio::awaitable<std::vector<std::optional<core::ClassListOutcome>>>
fetch_class_lists(core::HttpClient client, std::vector<core::VodSource> sites) {
    std::vector<asio::awaitable<std::optional<core::ClassListOutcome>>> ops;
    for (auto& s : sites) ops.push_back(class_list_of(client, std::move(s)));
    co_return co_await core::gather(std::move(ops));
}

asio::awaitable<std::vector<std::optional<PageItems>>> fetch_latest(core::HttpClient client,
                                                                    std::vector<core::VodSource> sites,
                                                                    std::string kind, std::uint32_t page,
                                                                    TimeScale scale) {
    std::vector<asio::awaitable<std::optional<PageItems>>> ops;
    for (auto& s : sites) ops.push_back(fetch_latest_of_kind(client, std::move(s), kind, page, scale));
    co_return co_await core::gather(std::move(ops));
}

struct PageRequest {
    std::size_t site = 0; // index into the class sites
    std::string type_id;
};

struct SitePages {
    bool succeeded = false;
    std::vector<core::VodItem> items; // in the order the site's requests finished
    std::optional<core::CmsError> last_failure;
};

// One class-page request of the window (at most 18 in flight), its items added to the site's. All
// of them run on the request's thread, so the pages they fill need no lock.
asio::awaitable<void> fetch_into(SitePages& p, ServerState& state, core::HttpClient client, const core::VodSource& site,
                                 const PageRequest& req, std::uint32_t page, TimeScale scale) {
    auto fetch = fetch_category_page(std::move(client), site, req.type_id, page, scale);
    auto result = co_await std::move(fetch);
    if (result->ok()) {
        p.succeeded = true;
        auto& items = result->value();
        p.items.insert(p.items.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    } else {
        if (core::is_network_error(result->error())) mark_unreachable(state, site.id);
        p.last_failure = std::move(result->error());
    }
}

bool in_filter(const std::vector<std::string>& filter, const std::string& id) {
    return filter.empty() || std::find(filter.begin(), filter.end(), id) != filter.end();
}

// What one category request asks for.
struct CategoryRequest {
    std::string section_id;
    core::SectionSpec section;
    std::uint32_t page = 1;
    std::string type_filter;         // "" for every type
    std::vector<std::string> filter; // source ids; empty for every site
};

// The section (trimmed), page, type ("all" is every type) and sources asked for; none when the
// section is missing or unknown.
std::optional<CategoryRequest> read_request(const QueryMap& query) {
    auto section_it = query.find("section");
    if (section_it == query.end()) return std::nullopt;
    CategoryRequest req;
    req.section_id = std::string(core::trim_white_space(section_it->second));
    const auto section = core::section_spec(req.section_id);
    if (!section) return std::nullopt;
    req.section = *section;
    req.page = read_page(query, kMaxPage);
    if (auto t = query.find("type"); t != query.end()) {
        req.type_filter = std::string(core::trim_white_space(t->second));
        if (req.type_filter == "all") req.type_filter.clear();
    }
    if (auto s = query.find("sources"); s != query.end()) req.filter = split_source_ids(s->second, ',');
    return req;
}

// Phase one: the missing class lists and, for the mix, the latest pages of `latest_sites`, all at
// once. A class list that came is kept for 6 h; one that failed is a failure of the reply (and its
// site is marked unreachable when the network failed). Returns the latest pages, one per site.
asio::awaitable<std::vector<std::optional<PageItems>>>
fetch_class_lists_and_latest(ServerState& state, const CategoryRequest& req, core::HttpClient client,
                             const std::vector<core::VodSource>& class_fetch_sites,
                             std::vector<core::VodSource> latest_sites, TimeScale scale, CategoryReply& reply) {
    std::vector<std::optional<core::ClassListOutcome>> class_lists;
    std::vector<std::optional<PageItems>> latest;
    {
        using namespace asio::experimental::awaitable_operators;
        auto job_a = fetch_class_lists(client, class_fetch_sites);
        auto job_b = fetch_latest(client, std::move(latest_sites), std::string(req.section.kind), req.page, scale);
        std::tie(class_lists, latest) = co_await (std::move(job_a) && std::move(job_b));
    }
    for (std::size_t i = 0; i < class_lists.size(); ++i) {
        const core::VodSource& site = class_fetch_sites[i];
        auto& result = class_lists[i]->second;
        if (!result) {
            if (core::is_network_error(result.error())) mark_unreachable(state, site.id);
            reply.failures.push_back({site.id, site.name, "分类列表获取失败: " + result.error().display()});
            continue;
        }
        SourceClasses classes;
        for (auto& c : result.value()) classes.emplace_back(std::move(c.type_id), std::move(c.type_name));
        state.class_cache.insert_fresh(site.id, std::move(classes), kClassListLifetime);
    }
    co_return latest;
}

// Fitting classes of every enabled site with a known class list (none for the others), each one
// also a provider of the reply.
std::vector<std::optional<SourceClasses>> fitting_classes(ServerState& state, const core::SectionSpec& section,
                                                          const std::vector<core::VodSource>& enabled,
                                                          std::vector<CategoryProvider>& providers) {
    std::vector<std::optional<SourceClasses>> fitting(enabled.size());
    for (std::size_t i = 0; i < enabled.size(); ++i) {
        auto classes = state.class_cache.get_fresh(enabled[i].id);
        if (!classes) continue;
        SourceClasses fit;
        for (auto& [type_id, type_name] : *classes) {
            if (!core::type_matches(section, type_name)) continue;
            providers.push_back({enabled[i].id, enabled[i].name, type_name});
            fit.emplace_back(type_id, type_name);
        }
        fitting[i] = std::move(fit);
    }
    return fitting;
}

// Each site's items or failure; they become cards with the merge.
using SitesFound = std::vector<std::pair<core::VodSource, SiteItems>>;

// The window of class-page requests: per site asked for, its first 8 fitting classes whose name
// holds the type asked for, at most 18 pages in flight. A site's outcome is the items of its pages,
// or its last failure when none of them came.
asio::awaitable<SitesFound> fetch_class_pages(ServerState& state, const CategoryRequest& req, core::HttpClient client,
                                              const std::vector<core::VodSource>& enabled,
                                              const std::vector<std::optional<SourceClasses>>& fitting,
                                              TimeScale scale) {
    std::vector<core::VodSource> class_sites;
    std::vector<PageRequest> requests;
    const std::string wanted = core::compact_lower(req.type_filter);
    for (std::size_t i = 0; i < enabled.size(); ++i) {
        if (!fitting[i] || !in_filter(req.filter, enabled[i].id)) continue;
        std::size_t chosen = 0;
        for (const auto& [type_id, type_name] : *fitting[i]) {
            if (chosen == kClassesPerSite) break;
            if (!wanted.empty() && core::compact_lower(type_name).find(wanted) == std::string::npos) continue;
            requests.push_back({class_sites.size(), type_id});
            ++chosen;
        }
        class_sites.push_back(enabled[i]);
    }
    std::vector<SitePages> pages(class_sites.size());
    auto fetches = core::for_each_in_window(requests.size(), kPagesInFlight, [&](std::size_t index) {
        const PageRequest& page_request = requests[index];
        return fetch_into(pages[page_request.site], state, client, class_sites[page_request.site], page_request,
                          req.page, scale);
    });
    co_await std::move(fetches);
    SitesFound found;
    for (std::size_t i = 0; i < class_sites.size(); ++i) {
        SitePages& p = pages[i];
        if (!p.succeeded && p.last_failure) {
            found.emplace_back(class_sites[i], SiteItems(err(std::move(*p.last_failure))));
        } else {
            found.emplace_back(class_sites[i], SiteItems(std::move(p.items)));
        }
    }
    co_return found;
}

// Cards and one merge of what the sites found. Large pages make this CPU work, so it runs on the
// pool and the worker keeps answering its other connections meanwhile.
asio::awaitable<MergeOutput> merge_found(ServerState& state, SitesFound found) {
    co_return co_await run_blocking(
        state, [preferred = state.store->settings_snapshot().preferred_source, found = std::move(found)]() mutable {
            std::vector<SourceResult> outcomes;
            for (auto& [site, items] : found) outcomes.push_back(outcome_of(site, std::move(items)));
            return merge_results(std::move(outcomes), "", preferred);
        });
}

// The merged works into the reply, with paging: at most 400 works, more to come when they were cut
// or, for a page before the last one, when there were any.
void page_into(CategoryReply& reply, MergeOutput merged) {
    for (auto& f : merged.failures) reply.failures.push_back(std::move(f));
    const std::size_t n = merged.groups.size();
    if (n > kMaxGroups) {
        merged.groups.resize(kMaxGroups);
        reply.has_more = true;
    } else {
        reply.has_more = n > 0 && reply.page < kMaxPage;
    }
    reply.total = merged.groups.size();
    reply.results = std::move(merged.groups);
}

} // namespace

asio::awaitable<Response> run_category(ServerState& state, const QueryMap& query) {
    const auto request = read_request(query);
    if (!request) co_return error_reply(400, "未知的分类分区");
    const CategoryRequest& req = *request;
    std::vector<core::VodSource> enabled;
    for (auto& site : state.store->sources_snapshot().vod) {
        if (site.enabled) enabled.push_back(std::move(site));
    }

    const std::string cache_key =
        req.section_id + "|" + std::to_string(req.page) + "|" + req.type_filter + "|" + join(req.filter, ",");
    if (auto hit = state.category_cache.get_fresh(cache_key); hit && *hit) co_return raw_json_reply(200, *hit);

    const auto start = std::chrono::steady_clock::now();
    core::HttpClient client = state.cms_http;
    const TimeScale scale = state.time_limits();
    const bool mix = req.section.airing_mix && req.type_filter.empty();
    std::vector<core::VodSource> class_fetch_sites, latest_sites;
    for (const auto& site : enabled) {
        const bool flagged = is_unreachable(state, site.id);
        if (!flagged && !state.class_cache.get_fresh(site.id)) class_fetch_sites.push_back(site);
        if (!flagged && in_filter(req.filter, site.id)) latest_sites.push_back(site);
    }

    CategoryReply reply;
    reply.section = req.section_id;
    reply.title = std::string(req.section.title);
    reply.subtitle = std::string(req.section.subtitle);
    reply.page = req.page;

    auto lists = fetch_class_lists_and_latest(state, req, client, class_fetch_sites,
                                              mix ? latest_sites : std::vector<core::VodSource>{}, scale, reply);
    std::vector<std::optional<PageItems>> latest = co_await std::move(lists);
    const auto fitting = fitting_classes(state, req.section, enabled, reply.providers);

    SitesFound found;
    if (mix) {
        for (std::size_t i = 0; i < latest_sites.size(); ++i)
            found.emplace_back(latest_sites[i], std::move(*latest[i]));
    } else {
        auto pages = fetch_class_pages(state, req, client, enabled, fitting, scale);
        found = co_await std::move(pages);
    }

    auto merge = merge_found(state, std::move(found));
    page_into(reply, co_await std::move(merge));
    reply.took_ms = core::elapsed_ms(start);

    // The reply is kept 180 s, unless every site failed.
    auto body = co_await run_blocking(state, [&reply] { return value_reply(200, reply); });
    const bool all_failed = reply.results.empty() && reply.failures.size() >= std::max<std::size_t>(enabled.size(), 1);
    if (!all_failed && body.status == 200) {
        state.category_cache.insert_fresh(cache_key, std::make_shared<const CachedBody>(CachedBody{body.body}),
                                          kReplyLifetime);
    }
    co_return body;
}

} // namespace kelvo::server
