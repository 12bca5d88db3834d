// lookup_person: the suggestion phase, then the credit search, each under its own time limit.
#include "person/person.hpp"

#include "common/text_util.hpp"
#include "kelvo/core/async.hpp"
#include "kelvo/core/rating_site.hpp"
#include "kelvo/core/title_key.hpp"
#include "kelvo/core/url.hpp"

#include <nlohmann/json.hpp>

namespace kelvo::server {
namespace {

namespace asio = boost::asio;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Finds a person in two stages. The suggestion stage asks for a celebrity matching the query and
// then fetches that celebrity's works, both requests sharing one time limit. If it fails or runs
// out of time, a movie search follows under its own limit and looks for the query among the
// credits. A definite answer that the suggestions hold no such person ends the lookup without the
// second stage. Interpreting the replies is left to the parsing functions declared in person.hpp.
constexpr auto kSuggestLimit = 3200ms;
constexpr auto kCreditLimit = 2800ms;
constexpr std::string_view kAccept = "application/json, text/plain, */*";

// A 2xx reply whose whole body is JSON, or none.
asio::awaitable<std::optional<json>> get_rating_json(const core::HttpClient& client, std::string url,
                                                     std::string referer) {
    core::HttpRequest req;
    req.url = std::move(url);
    req.headers = {{"Accept", std::string(kAccept)},
                   {"Referer", std::move(referer)},
                   {"User-Agent", std::string(core::kBrowserUserAgent)}};
    auto reply = co_await client.fetch(std::move(req));
    if (!reply || reply->status < 200 || reply->status > 299) co_return std::nullopt;
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // line turns into none.
    json parsed = json::parse(reply->body, nullptr, false);
    if (parsed.is_discarded()) co_return std::nullopt;
    co_return parsed;
}

std::string root_of(std::string_view host) { return "https://" + std::string(host) + "/"; }

// The two failures steer lookup_person differently: Nobody ends the lookup with no person, while
// Failed lets the credit search have its turn.
struct Nobody {};
struct Failed {};
using SuggestOutcome = std::variant<Person, Nobody, Failed>;

asio::awaitable<SuggestOutcome> suggestion_phase(core::HttpClient client, std::string query, std::string key) {
    auto suggest_url =
        core::rating_site_url(core::kRatingSiteMovieHost, "/j/subject_suggest?" + core::form_encode({{"q", query}}));
    auto suggestions = co_await get_rating_json(client, std::move(suggest_url), root_of(core::kRatingSiteMovieHost));
    if (!suggestions) co_return Failed{};
    auto choice = choose_celebrity(*suggestions, key);
    if (std::holds_alternative<SuggestNobody>(choice)) co_return Nobody{};
    auto* chosen = std::get_if<SuggestChosen>(&choice);
    // The id comes from outside and goes into a request path: digits only, or no request.
    if (chosen == nullptr || !is_celebrity_id(chosen->id)) co_return Failed{};

    auto works_url =
        core::rating_site_url(core::kRatingSiteMobileHost, "/rexxar/api/v2/celebrity/" + chosen->id + "/works?" +
                                                               core::form_encode({{"start", "0"}, {"count", "50"}}));
    auto referer = root_of(core::kRatingSiteMobileHost) + "movie/celebrity/" + chosen->id + "/";
    auto reply = co_await get_rating_json(client, std::move(works_url), std::move(referer));
    if (!reply) co_return Failed{};
    std::uint64_t total = 0;
    // `total` is filled with the number of qualifying works before the list is cut, so it can
    // exceed the size of `works`.
    auto works = celebrity_works(*reply, total);
    if (!works) co_return Failed{};
    co_return Person{std::move(chosen->id),     std::move(chosen->name), std::move(chosen->english),
                     std::move(chosen->poster), std::move(*works),       total};
}

asio::awaitable<std::optional<Person>> credit_phase(core::HttpClient client, std::string query) {
    std::string q(core::trim_white_space(query));
    // credit_search_person accepts any credited name that contains the query, so a single
    // character would match far too many people.
    if (core::count_chars(q) < 2) co_return std::nullopt;
    auto url = core::rating_site_url(core::kRatingSiteMobileHost,
                                     "/rexxar/api/v2/search/movie?" +
                                         core::form_encode({{"q", q}, {"start", "0"}, {"count", "50"}}));
    auto reply = co_await get_rating_json(client, std::move(url), root_of(core::kRatingSiteMobileHost));
    if (!reply) co_return std::nullopt;
    co_return credit_search_person(*reply, q);
}

} // namespace

asio::awaitable<std::optional<Person>> lookup_person(core::HttpClient client, std::string query, TimeScale scale) {
    std::string key = core::normalize_title(query);
    // A query that normalizes to nothing could match no suggestion title, so it ends here without
    // a request.
    if (key.empty()) co_return std::nullopt;
    // The query is copied here because the credit search may still need it; only that last use
    // moves it.
    auto suggest = suggestion_phase(client, query, std::move(key));
    auto suggested = co_await core::with_deadline(std::move(suggest), scale(kSuggestLimit));
    // Empty means the limit passed first. That case and Failed both fall through to the credit
    // search.
    if (suggested) {
        if (auto* person = std::get_if<Person>(&*suggested)) co_return std::move(*person);
        if (std::holds_alternative<Nobody>(*suggested)) co_return std::nullopt;
    }
    auto credit = credit_phase(client, std::move(query));
    auto credited = co_await core::with_deadline(std::move(credit), scale(kCreditLimit));
    // Two optionals are nested: the outer one is empty when time ran out, the inner one when the
    // search found no person. Both reach the caller as none.
    if (credited) co_return std::move(*credited);
    co_return std::nullopt;
}

} // namespace kelvo::server
