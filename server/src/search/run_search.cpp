// run_search: the person phase, then the keyword phase, the cache and the unreachable marks.
#include "search/search.hpp"

#include "common/site_search.hpp"
#include "common/text_util.hpp"
#include "http/reply.hpp"
#include "kelvo/core/async.hpp"
#include "kelvo/core/clock.hpp"
#include "kelvo/core/store.hpp"
#include "kelvo/core/text.hpp"
#include "kelvo/core/title_key.hpp"
#include "kelvo/server/server_state.hpp"
#include "person/person.hpp"
#include "state/blocking.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_set>

namespace kelvo::server {

namespace asio = boost::asio;

namespace {

using namespace std::chrono_literals;

// The three limits cover different spans: the person lookup as a whole, one title search on one
// site, and one site's keyword search. Each goes through the time scale before use.
constexpr auto kPersonLimit = 4500ms;
constexpr auto kTitleLimit = 2600ms;
constexpr auto kKeywordLimit = 4200ms;
constexpr std::size_t kTitlesInFlight = 8;
// Cuts the keyword phase only; the person phase gives at most one result for each work.
constexpr std::size_t kMaxResults = 240;
constexpr std::uint32_t kMaxPage = 50;
constexpr auto kPersonLifetime = 1800s;
constexpr auto kKeywordLifetime = 60s;

struct TitleOutcome {
    // Index into the person's works. Searches finish in no fixed order, so each outcome has to say
    // which work it belongs to.
    std::size_t work = 0;
    std::optional<SiteItems> items; // always set
};

// The person phase's task for one site: the works' titles with at most 8 searches in flight.
// The searches share `stop` and `outcomes`; they run on the request's one thread, so no lock.
struct SiteRun {
    const core::VodSource* site = nullptr;
    std::chrono::milliseconds limit{};
    // Checked only when a search begins: those already in flight run on and still record their
    // outcomes.
    bool stop = false;
    std::vector<TitleOutcome> outcomes; // in the order the searches finished
};

// Tells trouble with the site itself from trouble with one title. After a network error or a
// timeout the remaining titles would probably just wait in vain; other errors let them go on.
bool stops_site(const core::CmsError& e) {
    return e.kind == core::CmsError::Kind::network || core::contains(e.text, "超时") ||
           core::contains(e.text, "timed out");
}

// Holds references to the run and the works, so both must outlive it; search_works_on_source keeps
// the run in its own frame until the whole window has finished.
asio::awaitable<void> search_title(SiteRun& run, const std::vector<PersonWork>& works, core::HttpClient client,
                                   std::size_t index) {
    if (run.stop) co_return; // skipped: no outcome at all
    auto search = search_one_source(std::move(client), *run.site, works[index].title, 1, run.limit);
    auto items = co_await std::move(search);
    // Reads the error before the next line moves the items away.
    if (!items->ok() && stops_site(items->error())) run.stop = true;
    run.outcomes.push_back({index, std::move(items)});
}

asio::awaitable<std::vector<TitleOutcome>> search_works_on_source(const std::vector<PersonWork>& works,
                                                                  const core::VodSource& site, core::HttpClient client,
                                                                  TimeScale scale) {
    SiteRun run;
    run.site = &site;
    run.limit = scale(kTitleLimit);
    auto titles = core::for_each_in_window(works.size(), kTitlesInFlight,
                                           [&](std::size_t index) { return search_title(run, works, client, index); });
    co_await std::move(titles);
    co_return std::move(run.outcomes);
}

struct PhaseResult {
    std::vector<VodResult> results;
    std::vector<SourceFailure> failures;
};

// The person phase's results: each work's items from every site merged and ranked on their own; the
// first ranked group whose title matches the work is kept once (a work found nowhere adds nothing);
// each failed site is listed once, in site-id order.
PhaseResult person_results(const std::vector<PersonWork>& works, const std::vector<core::VodSource>& sites,
                           std::vector<std::vector<TitleOutcome>> per_site, std::string_view preferred) {
    // Turns the outcomes from per site to per work: site 2's outcome for work 5 becomes the entry
    // {2, items} in buckets[5]. The pointers lead into per_site, which must not change until the
    // end. Within a bucket sites stay in index order whatever finished first, so ties in the
    // ranking come out the same each time.
    std::vector<std::vector<std::pair<std::size_t, SiteItems*>>> buckets(works.size());
    for (std::size_t s = 0; s < per_site.size(); ++s) {
        for (auto& o : per_site[s]) buckets[o.work].push_back({s, &*o.items});
    }
    PhaseResult phase;
    std::unordered_set<std::string> failed_sites;
    std::unordered_set<std::string> listed_keys;
    for (std::size_t w = 0; w < works.size(); ++w) {
        const std::string key = core::normalize_title(works[w].title);
        // A year that cannot be read switches the year test off. With 2010, cards from 2009 to
        // 2011 pass, and cards without a readable year are dropped.
        const auto year = read_year(works[w].year);
        std::vector<SourceResult> input;
        for (auto& [s, items] : buckets[w]) {
            const auto& site = sites[s];
            if (!items->ok()) {
                input.push_back({site.id, site.name, "接口返回异常: " + items->error().display()});
            } else {
                input.push_back({site.id, site.name, match_work_items(cards_of(items->value(), site), key, year)});
            }
        }
        auto merged = merge_results(std::move(input), key, preferred);
        for (auto& f : merged.failures) {
            if (failed_sites.insert(f.source_id).second) phase.failures.push_back(std::move(f));
        }
        auto group = std::find_if(merged.groups.begin(), merged.groups.end(), [&](const VodResult& g) {
            return titles_match(core::normalize_title(g.title), key);
        });
        if (group == merged.groups.end()) continue;
        // Two works can lead to one group: with keys "ab" and "abc", a lone card "abc" matches
        // both and is listed for the earlier work only. Results follow the order of the works, not
        // their scores.
        if (listed_keys.insert(group->key).second) phase.results.push_back(std::move(*group));
    }
    std::sort(phase.failures.begin(), phase.failures.end(),
              [](const SourceFailure& a, const SourceFailure& b) { return a.source_id < b.source_id; });
    return phase;
}

// Works on the message text because a SourceFailure no longer carries the error's kind.
bool marks_unreachable(std::string_view text) {
    return core::contains(text, "网络请求失败") || core::contains(text, "请求超时") ||
           core::contains(text, "timed out");
}

} // namespace

std::uint32_t read_page(const QueryMap& query, std::uint32_t max_page) {
    auto it = query.find("pg");
    if (it == query.end()) return 1;
    std::string_view text = it->second;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 1;
    }
    std::uint32_t page = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), page);
    // A number too large for 32 bits gives page 1, not the last page: 4294967296 gives 1, while
    // 4294967295 fits and is clamped to max_page.
    if (ec != std::errc{} || ptr != text.data() + text.size()) return 1;
    return std::clamp<std::uint32_t>(page, 1, max_page);
}

asio::awaitable<Response> run_search(ServerState& state, const QueryMap& query) {
    auto wd = query.find("wd");
    const std::string q = wd == query.end() ? std::string() : std::string(core::trim_white_space(wd->second));
    if (q.empty()) co_return error_reply(400, "缺少搜索关键词 wd");
    const std::uint32_t page = read_page(query, kMaxPage);
    std::vector<std::string> filter;
    // Empty pieces are dropped, so "sources=," leaves the filter empty, which means every site.
    if (auto s = query.find("sources"); s != query.end()) filter = split_source_ids(s->second, ',');

    std::vector<core::VodSource> sites;
    for (auto& site : state.store->sources_snapshot().vod) {
        if (!site.enabled || is_unreachable(state, site.id)) continue;
        if (!filter.empty() && std::find(filter.begin(), filter.end(), site.id) == filter.end()) continue;
        sites.push_back(std::move(site));
    }

    // Uses the trimmed keyword and the clamped page, so spellings of the same request share an
    // entry. The filter keeps its given order: "a,b" and "b,a" are cached apart.
    const std::string cache_key = q + "|" + std::to_string(page) + "|" + join(filter, ",");
    // A null body counts as a miss. A hit returns the stored text as it is, including the tookMs
    // of the search that made it.
    if (auto hit = state.search_cache.get_fresh(cache_key); hit && *hit) co_return raw_json_reply(200, *hit);

    const auto start = std::chrono::steady_clock::now();
    const std::string preferred = state.store->settings_snapshot().preferred_source;
    core::HttpClient client = state.cms_http;
    const TimeScale scale = state.time_limits();

    SearchReply reply;
    reply.query = q;
    reply.source_count = sites.size();
    auto lifetime = std::chrono::steady_clock::duration(kKeywordLifetime);
    bool answered = false;

    // The person phase answers with all matched works at once, so later pages go straight to the
    // keyword phase.
    if (page == 1 && !sites.empty()) {
        auto lookup = lookup_person(client, q, scale);
        auto found = co_await core::with_deadline(std::move(lookup), scale(kPersonLimit));
        // The outer optional is empty when the deadline passed; the inner value is empty when no
        // person was found.
        if (found && *found) {
            const Person& person = **found;
            std::vector<asio::awaitable<std::vector<TitleOutcome>>> tasks;
            for (const auto& site : sites) tasks.push_back(search_works_on_source(person.works, site, client, scale));
            auto per_site = co_await core::gather(std::move(tasks));
            // Cards, merges and ranking of many replies are CPU work: done on the pool, so that the
            // worker keeps answering its other connections meanwhile.
            auto phase =
                co_await run_blocking(state, [&person, &sites, &preferred, per = std::move(per_site)]() mutable {
                    return person_results(person.works, sites, std::move(per), preferred);
                });
            // A person none of whose works turned up leaves the reply untouched, and the keyword
            // phase runs as if no person had been found.
            if (!phase.results.empty()) {
                // Takes the number of results before they are moved out below.
                reply.person = PersonMatch{person.id,     person.name,        person.english,
                                           person.poster, person.total_works, phase.results.size()};
                reply.results = std::move(phase.results);
                reply.failures = std::move(phase.failures);
                lifetime = kPersonLifetime;
                answered = true;
            }
        }
    }

    if (!answered) {
        std::vector<asio::awaitable<std::optional<SiteItems>>> tasks;
        for (const auto& site : sites) tasks.push_back(search_one_source(client, site, q, page, scale(kKeywordLimit)));
        auto outcomes = co_await core::gather(std::move(tasks));
        auto merged = co_await run_blocking(state, [&sites, &q, &preferred, found = std::move(outcomes)]() mutable {
            std::vector<SourceResult> input;
            // Relies on the outcomes standing in the order of the sites, and on each one being
            // set.
            for (std::size_t i = 0; i < sites.size(); ++i) input.push_back(outcome_of(sites[i], std::move(*found[i])));
            auto out = merge_results(std::move(input), core::normalize_title(q), preferred);
            // The groups are already ranked, so the cut drops the lowest scores.
            if (out.groups.size() > kMaxResults) out.groups.resize(kMaxResults);
            return out;
        });
        // Must come before the failures are moved into the reply. Marked sites are passed over
        // when a later search picks its sites.
        for (const auto& f : merged.failures) {
            if (marks_unreachable(f.error)) mark_unreachable(state, f.source_id);
        }
        reply.results = std::move(merged.groups);
        reply.failures = std::move(merged.failures);
    }

    reply.took_ms = core::elapsed_ms(start);
    // One work of a site that lists it thousands of times carries as many offers: written on the pool too.
    auto body = co_await run_blocking(state, [&reply] { return value_reply(200, reply); });
    // Not cached when every site failed: with 3 sites, 2 failures are kept and 3 are not. A site
    // that merely has no results is no failure, so an empty answer can be cached.
    if (body.status == 200 && reply.source_count > 0 && reply.failures.size() < reply.source_count) {
        state.search_cache.insert_fresh(cache_key, std::make_shared<const CachedBody>(CachedBody{body.body}), lifetime);
    }
    co_return body;
}

} // namespace kelvo::server
