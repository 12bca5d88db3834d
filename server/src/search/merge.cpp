// merge_results and scoring: one ranked list of works out of every site's items.
#include "kelvo/server/merge.hpp"

#include "common/text_util.hpp"
#include "kelvo/core/title_key.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace kelvo::server {
namespace {

bool is_empty_result_text(std::string_view text) {
    return core::contains(text, "暂无") || core::contains(text, "没有") || core::contains(text, "无数据");
}

double score_value(std::string_view text) { return read_decimal(text).value_or(0.0); }

// Takes the card over whole, under the site's own id and name: the group has copied what it
// keeps by then.
VodOffer make_offer(const SourceResult& site, MergeCard&& c) {
    c.source_id = site.source_id;
    c.source_name = site.source_name;
    return std::move(c);
}

void fill_if_empty(std::string& field, const std::string& value) {
    if (field.empty()) field = value;
}

// The character boundaries of a UTF-8 text, with the text's end as the last entry.
std::vector<std::size_t> char_starts(std::string_view s) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    starts.push_back(s.size());
    return starts;
}

std::optional<double> title_score(std::string_view t, std::string_view q) {
    if (q.empty()) return 1.0;
    if (t.empty()) return std::nullopt;
    if (t == q) return 1600.0;
    if (t.starts_with(q)) return 720.0;
    if (core::contains(t, q)) return 620.0;
    if (q.starts_with(t) && core::count_chars(t) >= 2) return 460.0;
    const auto starts = char_starts(q);
    const std::size_t n = starts.size() - 1;
    if (n >= 3) {
        std::size_t hits = 0;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (core::contains(t, q.substr(starts[i], starts[i + 2] - starts[i]))) ++hits;
        }
        const double share = static_cast<double>(hits) / static_cast<double>(n - 1);
        if (hits >= 2 && share >= 0.5) return 260.0 * share;
    }
    return std::nullopt;
}

} // namespace

std::optional<double> read_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const char* first = text.data();
    const char* last = first + text.size();
    if (*first == '+') ++first; // from_chars takes no plus sign; a decimal reader does
    double v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec != std::errc{} || ptr != last || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<std::int32_t> read_year(std::string_view text) {
    std::string_view t = core::trim_white_space(text);
    if (t.empty()) return std::nullopt;
    const char* first = t.data();
    const char* last = first + t.size();
    if (*first == '+') {
        ++first;
        if (first == last || *first == '-') return std::nullopt;
    }
    std::int32_t v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec != std::errc{} || ptr != last) return std::nullopt;
    return v;
}

bool titles_match(std::string_view t, std::string_view w) {
    return t == w || t.starts_with(w) || (w.starts_with(t) && core::count_chars(t) >= 2);
}

std::vector<MergeCard> match_work_items(const std::vector<MergeCard>& cards, std::string_view work_key,
                                        std::optional<std::int32_t> year) {
    std::vector<MergeCard> kept;
    for (const auto& c : cards) {
        if (!titles_match(core::normalize_title(c.title), work_key)) continue;
        if (year) {
            auto y = read_year(c.year);
            if (!y) continue;
            if (std::llabs(static_cast<long long>(*y) - static_cast<long long>(*year)) >= 2) continue;
        }
        kept.push_back(c);
    }
    return kept;
}

namespace {

// score_group with the group's title key already known (in a merge it is the group's key).
std::optional<double> score_keyed_group(VodResult& group, std::string_view title_key, std::string_view query_key,
                                        std::string_view preferred_source) {
    if (!preferred_source.empty()) {
        std::stable_partition(group.sources.begin(), group.sources.end(),
                              [&](const VodOffer& o) { return o.source_id == preferred_source; });
    }
    auto points = title_score(title_key, query_key);
    if (!points) return std::nullopt;
    double score = *points;
    score += 36.0 * static_cast<double>(std::min<std::size_t>(group.sources.size(), 6));
    if (auto r = read_decimal(group.score)) score += 14.0 * std::min(*r, 10.0);
    std::uint64_t most = 0;
    for (const auto& o : group.sources) most = std::max(most, o.episodes);
    score += 0.5 * static_cast<double>(std::min<std::uint64_t>(most, 80));
    if (!group.poster.empty()) score += 8.0;
    if (!query_key.empty() && score <= 0.0) return std::nullopt;
    return score;
}

} // namespace

std::optional<double> score_group(VodResult& group, std::string_view query_key, std::string_view preferred_source) {
    return score_keyed_group(group, core::normalize_title(group.title), query_key, preferred_source);
}

MergeOutput merge_results(std::vector<SourceResult> outcomes, std::string_view query_key,
                          std::string_view preferred_source) {
    MergeOutput out;
    // Groups live in creation order; the map only finds a key's group. Ranking walks the
    // vector, so the hash order never shows in the result.
    std::vector<VodResult> groups;
    std::unordered_map<std::string, std::size_t> by_key;
    // A group's offers are searched for a repeat one by one while there are few; past that, through
    // a set of (site, vod id) made for the group, so that one site answering thousands of items
    // under one title stays linear.
    constexpr std::size_t kScannedOffers = 16;
    std::unordered_map<std::size_t, std::unordered_set<std::string>> offer_sets;
    auto offer_key = [](std::string_view site, std::string_view vod_id) {
        // The length in front keeps any two different pairs apart, whatever bytes the ids hold.
        std::string k = std::to_string(site.size()) + ':';
        k += site;
        k += vod_id;
        return k;
    };
    // True when the group already has this site's item; otherwise the item is noted as taken.
    auto already_taken = [&](std::size_t index, const VodResult& g, std::string_view site, std::string_view vod_id) {
        if (g.sources.size() < kScannedOffers) {
            return std::any_of(g.sources.begin(), g.sources.end(),
                               [&](const VodOffer& o) { return o.source_id == site && o.vod_id == vod_id; });
        }
        auto& taken = offer_sets[index];
        if (taken.empty()) {
            for (const auto& o : g.sources) taken.insert(offer_key(o.source_id, o.vod_id));
        }
        return !taken.insert(offer_key(site, vod_id)).second;
    };

    for (auto& site : outcomes) {
        if (auto* text = std::get_if<std::string>(&site.outcome)) {
            if (!is_empty_result_text(*text)) out.failures.push_back({site.source_id, site.source_name, *text});
            continue;
        }
        for (auto& card : std::get<std::vector<MergeCard>>(site.outcome)) {
            std::string key = core::normalize_title(card.title);
            if (key.empty()) continue;
            auto found = by_key.find(key);
            if (found == by_key.end()) {
                VodResult g;
                g.key = key;
                g.title = card.title;
                g.year = card.year;
                g.kind = card.kind;
                g.poster = card.poster;
                g.score = card.score;
                g.remarks = card.remarks;
                g.area = card.area;
                g.lang = card.lang;
                g.director = card.director;
                g.actor = card.actor;
                g.max_episodes = card.episodes;
                g.sources.push_back(make_offer(site, std::move(card)));
                by_key.emplace(std::move(key), groups.size());
                groups.push_back(std::move(g));
                continue;
            }
            VodResult& g = groups[found->second];
            if (already_taken(found->second, g, site.source_id, card.vod_id)) continue;
            if (g.poster.empty()) {
                g.poster = card.poster;
            } else if (card.poster.starts_with("https://") && g.poster.starts_with("http://")) {
                g.poster = card.poster;
            }
            if (score_value(card.score) > score_value(g.score)) g.score = card.score;
            fill_if_empty(g.year, card.year);
            if (card.episodes > g.max_episodes) {
                g.max_episodes = card.episodes;
                if (!card.remarks.empty()) g.remarks = card.remarks;
            }
            fill_if_empty(g.remarks, card.remarks);
            fill_if_empty(g.director, card.director);
            fill_if_empty(g.actor, card.actor);
            fill_if_empty(g.area, card.area);
            fill_if_empty(g.lang, card.lang);
            fill_if_empty(g.kind, card.kind);
            g.sources.push_back(make_offer(site, std::move(card)));
        }
    }

    struct Scored {
        double score;
        std::size_t index;
    };
    std::vector<Scored> ranked;
    ranked.reserve(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // The key is the title key of the group's title (both come from its first item).
        if (auto s = score_keyed_group(groups[i], groups[i].key, query_key, preferred_source))
            ranked.push_back({*s, i});
    }
    // Stable: equal scores keep creation order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
    out.groups.reserve(ranked.size());
    for (const auto& r : ranked) out.groups.push_back(std::move(groups[r.index]));
    return out;
}

} // namespace kelvo::server
