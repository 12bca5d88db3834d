// Reading the rating site's suggestion, celebrity-works and search replies into a Person.
#include "person/person.hpp"

#include "common/text_util.hpp"
#include "kelvo/core/title_key.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace kelvo::server {
namespace {

using json = nlohmann::json;

// Turns loosely shaped JSON into people and works without trusting any field to exist: lookups
// give null or empty text when a key is missing or has another type. One path picks a celebrity
// from the suggestions and then filters that celebrity's works by role, kind and title. The other
// takes search results and accepts the query as a person only when enough of them credit it. Both
// count their works, sort them by rating and only then cut the list to this limit. The functions
// keep no state between calls.
constexpr std::size_t kMaxWorks = 16;

// The pointer refers into `obj` and is valid only as long as that value lives unchanged. A value
// that is not an object gives null, which lets callers chain lookups without checking types first.
const json* member(const json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// The number under obj[a][b], when it is a JSON number.
std::optional<double> nested_number(const json& obj, std::string_view a, std::string_view b) {
    const json* outer = member(obj, a);
    const json* inner = outer ? member(*outer, b) : nullptr;
    if (inner == nullptr || !inner->is_number()) return std::nullopt;
    return inner->get<double>();
}

} // namespace

// Numbers are accepted so that a field sent as 1994 and one sent as "1994" read the same. Null,
// booleans, arrays and objects give empty text.
std::string json_text(const json& v) {
    if (v.is_string()) return std::string(core::trim_white_space(v.get_ref<const std::string&>()));
    if (v.is_number()) return v.dump();
    return {};
}

std::string json_text_at(const json& obj, std::string_view key) {
    const json* v = member(obj, key);
    return v ? json_text(*v) : std::string{};
}

// The words are matched anywhere in the role, so a longer role text that merely contains one of
// them counts too.
bool is_non_acting_credit(std::string_view role) {
    for (std::string_view w : {"自己", "嘉宾", "主持", "观众", "选手", "评委", "亲友"}) {
        if (core::contains(role, w)) return true;
    }
    return false;
}

namespace {

// A work goes ahead of another only when its rating is strictly greater. A rating that is not
// a number is never greater nor smaller, so it compares equal to every other rating; both sorts
// below stay well defined with such a relation (no strict weak order is assumed).
bool rated_above(const PersonWork& a, const PersonWork& b) { return a.rating > b.rating; }

// Ranges up to this length are sorted by insertion; longer ones are halved until they fit. With 21
// works the halves hold 10 and 11, and both go straight to insertion.
constexpr std::size_t kInsertionLimit = 20;

void insertion_sort(std::vector<PersonWork>& v, std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo + 1; i < hi; ++i) {
        PersonWork moving = std::move(v[i]);
        std::size_t j = i;
        // Stops at the first neighbour that is not strictly lower, so equal ratings keep their
        // order. For 7, 9, 8: the 9 passes the 7, giving 9, 7, 8; then the 8 passes the 7 and
        // stops at the 9, giving 9, 8, 7.
        for (; j > lo && rated_above(moving, v[j - 1]); --j) v[j] = std::move(v[j - 1]);
        v[j] = std::move(moving);
    }
}

// Stable merge sort of v[lo, hi): the right run's head is taken only when it is rated above
// the left run's head.
void merge_sort(std::vector<PersonWork>& v, std::size_t lo, std::size_t hi, std::vector<PersonWork>& buffer) {
    if (hi - lo <= kInsertionLimit) {
        insertion_sort(v, lo, hi);
        return;
    }
    const std::size_t mid = lo + (hi - lo) / 2;
    merge_sort(v, lo, mid, buffer);
    merge_sort(v, mid, hi, buffer);
    // The buffer is shared by the whole recursion, so it may be cleared and filled only after both
    // halves have returned.
    buffer.clear();
    std::size_t l = lo, r = mid;
    while (l < mid && r < hi) buffer.push_back(std::move(rated_above(v[r], v[l]) ? v[r++] : v[l++]));
    while (l < mid) buffer.push_back(std::move(v[l++]));
    while (r < hi) buffer.push_back(std::move(v[r++]));
    // The merged run goes back to the place it came from, starting at `lo`, because the buffer
    // itself starts at 0.
    std::move(buffer.begin(), buffer.end(), v.begin() + static_cast<std::ptrdiff_t>(lo));
}

} // namespace

void sort_works_by_rating(std::vector<PersonWork>& works) {
    if (works.size() <= kInsertionLimit) {
        insertion_sort(works, 0, works.size());
        return;
    }
    std::vector<PersonWork> buffer;
    // The last merge covers the whole list, so this capacity is enough for every merge before it.
    buffer.reserve(works.size());
    merge_sort(works, 0, works.size(), buffer);
}

bool is_celebrity_id(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An unusable or empty reply, or a match without an id, is SuggestFailed, which lets the lookup go
// on to the credit search. A filled reply with no matching celebrity is SuggestNobody, which ends
// it.
SuggestChoice choose_celebrity(const json& reply, std::string_view key) {
    if (!reply.is_array() || reply.empty()) return SuggestFailed{};
    // These point into `reply`, which outlives them; keys[i] belongs to candidates[i].
    std::vector<const json*> candidates;
    std::vector<std::string> keys;
    for (const auto& e : reply) {
        if (e.is_object() && json_text_at(e, "type") == "celebrity") {
            candidates.push_back(&e);
            keys.push_back(core::normalize_title(json_text_at(e, "title")));
        }
    }
    const json* chosen = nullptr;
    // The whole list is searched for an exact match before any partial one is considered. For the
    // key "anna" and the keys "annabel", "anna", the second entry wins although the first begins
    // with it.
    for (std::size_t i = 0; i < candidates.size() && !chosen; ++i) {
        if (keys[i] == key) chosen = candidates[i];
    }
    // A partial match needs a key of at least two characters, as a single one would begin or end
    // many names. Among partial matches the first in reply order wins.
    if (!chosen && core::count_chars(key) >= 2) {
        for (std::size_t i = 0; i < candidates.size() && !chosen; ++i) {
            if (keys[i].ends_with(key) || keys[i].starts_with(key)) chosen = candidates[i];
        }
    }
    if (!chosen) return SuggestNobody{};
    SuggestChosen c{json_text_at(*chosen, "id"), json_text_at(*chosen, "title"), json_text_at(*chosen, "sub_title"),
                    json_text_at(*chosen, "img")};
    if (c.id.empty()) return SuggestFailed{};
    return c;
}

// `total` is written only when works are returned; on none it keeps the caller's value.
std::optional<std::vector<PersonWork>> celebrity_works(const json& reply, std::uint64_t& total) {
    const json* entries = member(reply, "works");
    if (entries == nullptr || !entries->is_array()) return std::nullopt;
    std::vector<PersonWork> works;
    std::unordered_set<std::string> seen;
    for (const auto& entry : *entries) {
        std::vector<std::string> roles;
        if (const json* r = member(entry, "roles"); r && r->is_array()) {
            for (const auto& role : *r) roles.push_back(json_text(role));
        }
        const bool acting = std::any_of(roles.begin(), roles.end(), [](const std::string& r) {
            return core::contains(r, "演员") || core::contains(r, "导演");
        });
        const bool excluded =
            std::any_of(roles.begin(), roles.end(), [](const std::string& r) { return is_non_acting_credit(r); });
        // One excluded role outweighs an acting one: an entry with both 演员 and 嘉宾 is dropped.
        if (!acting || excluded) continue;
        const json* work = member(entry, "work");
        if (work == nullptr) continue;
        std::string title = json_text_at(*work, "title");
        if (title.empty()) continue;
        std::string kind = json_text_at(*work, "type");
        // A missing type is let through; only a type that is stated and is neither tv nor movie
        // rules the work out.
        if (!kind.empty() && kind != "tv" && kind != "movie") continue;
        std::string dedupe = core::normalize_title(title);
        // Works are the same when their normalized titles agree, whatever their years, and the
        // first in the reply is kept.
        if (dedupe.empty() || !seen.insert(dedupe).second) continue;
        // A work without a numeric rating stays in with 0 and so sorts behind the rated ones. The
        // credit search drops such works instead.
        works.push_back({std::move(title), json_text_at(*work, "year"), std::move(kind),
                         nested_number(*work, "rating", "value").value_or(0.0)});
    }
    if (works.empty()) return std::nullopt;
    total = works.size();
    // Equal ratings put movies first, and beyond that the reply order holds. So tv 8.1, movie 8.1,
    // tv 9.0 becomes tv 9.0, movie 8.1, tv 8.1.
    std::stable_sort(works.begin(), works.end(), [](const PersonWork& a, const PersonWork& b) {
        if (a.rating != b.rating) return a.rating > b.rating;
        return a.kind == "movie" && b.kind != "movie";
    });
    if (works.size() > kMaxWorks) works.resize(kMaxWorks);
    return works;
}

std::optional<Person> credit_search_person(const json& reply, std::string_view q) {
    const json* items = member(reply, "items");
    if (items == nullptr || !items->is_array()) return std::nullopt;
    std::uint64_t credits = 0;
    std::vector<PersonWork> works;
    std::unordered_set<std::string> seen;
    // Stands in for a missing target, so every field of such an item reads as empty and the item
    // is skipped at the title check.
    static const json null_target;
    for (const auto& item : *items) {
        const json* t = member(item, "target");
        const json& target = t ? *t : null_target;

        const std::string subtitle = json_text_at(target, "card_subtitle");
        // The parts are views into `subtitle` and must not outlive this turn of the loop.
        std::vector<std::string_view> parts;
        for (std::size_t start = 0;;) {
            const std::size_t pos = subtitle.find(" / ", start);
            parts.push_back(
                std::string_view(subtitle).substr(start, pos == std::string::npos ? std::string::npos : pos - start));
            if (pos == std::string::npos) break;
            // Skips the three characters of the separator. "2001 / X / Ann, Bob" gives the parts
            // "2001", "X" and "Ann, Bob".
            start = pos + 3;
        }
        bool credited = false;
        // The first two parts are never searched for names, so a subtitle with fewer than three
        // parts credits no one. In the example above only "Ann, Bob" is split, and the query "Bob"
        // matches its second name.
        for (std::size_t p = 2; p < parts.size() && parts.size() > 2 && !credited; ++p) {
            for (auto token : split_tokens(parts[p], {",", "，", "、"})) {
                token = core::trim_white_space(token);
                if (!token.empty() && core::contains(token, q)) {
                    credited = true;
                    break;
                }
            }
        }
        // Counted before the title and rating checks, so a result can support the person without
        // being listed as a work.
        if (credited) ++credits;

        std::string title = json_text_at(target, "title");
        if (title.empty()) continue;
        auto rating = nested_number(target, "rating", "value");
        // Written as a negated comparison so that zero, negative and not-a-number ratings are all
        // dropped.
        if (!rating || !(*rating > 0)) continue;
        std::string year = json_text_at(target, "year");
        std::string kind = json_text_at(target, "type");
        if (kind.empty()) kind = "movie";
        // The year is part of the key here, so a remake under the same title stays as a work of
        // its own. The key must be built before title and year are moved below.
        if (!seen.insert(core::normalize_title(title) + "|" + year).second) continue;
        works.push_back({std::move(title), std::move(year), std::move(kind), *rating});
    }
    // One or two credits could be chance matches on a name, so at least three results must credit
    // the query.
    if (credits < 3 || works.empty()) return std::nullopt;
    sort_works_by_rating(works);
    Person person;
    person.name = std::string(q);
    person.total_works = works.size();
    // The site's total is used only when it is a whole number of zero or more, and only to raise
    // the count: with 12 works gathered, a total of 40 gives 40 and a total of 5 leaves 12.
    if (const json* total = member(reply, "total");
        total && (total->is_number_unsigned() || (total->is_number_integer() && total->get<std::int64_t>() >= 0))) {
        person.total_works = std::max<std::uint64_t>(person.total_works, total->get<std::uint64_t>());
    }
    // Cut only after sorting and counting, so the best rated works remain and total_works still
    // covers the rest.
    if (works.size() > kMaxWorks) works.resize(kMaxWorks);
    person.works = std::move(works);
    return person;
}

} // namespace kelvo::server
