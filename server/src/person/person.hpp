// Person lookup on the rating site: is the query an actor or director, and which are their works.
#pragma once

#include "kelvo/core/http_client.hpp"
#include "kelvo/server/time_scale.hpp"

#include <nlohmann/json_fwd.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvo::server {

struct PersonWork {
    std::string title;
    std::string year;
    std::string kind;
    double rating = 0;
};

struct Person {
    std::string id; // empty when found by the credit search
    std::string name;
    std::string english;
    std::string poster;
    std::vector<PersonWork> works; // at most 16
    std::uint64_t total_works = 0;
};

// The person the query names, or none. Never reports an error; every wait has its own limit
// (3.2 s suggestion phase, then 2.8 s credit search, both times `scale`), and it may be abandoned
// at any await.
boost::asio::awaitable<std::optional<Person>> lookup_person(core::HttpClient client, std::string query,
                                                            TimeScale scale);

// Pieces of the lookup, exposed for tests.

// A JSON string trimmed, a number as the JSON writer prints it; anything else "".
std::string json_text(const nlohmann::json& v);
std::string json_text_at(const nlohmann::json& obj, std::string_view key);

// True when the role names a non-acting credit (guest, host, audience and the like).
bool is_non_acting_credit(std::string_view role);

// Stable, highest rating first: a work moves ahead of another only when its rating is strictly
// greater; a rating that is not a number compares equal to every other rating.
void sort_works_by_rating(std::vector<PersonWork>& works);

// The celebrity the suggestion reply names for `key`.
struct SuggestNobody {};
struct SuggestFailed {};
struct SuggestChosen {
    std::string id, name, english, poster;
};
using SuggestChoice = std::variant<SuggestChosen, SuggestNobody, SuggestFailed>;
SuggestChoice choose_celebrity(const nlohmann::json& reply, std::string_view key);

// True when the celebrity id is safe to put into a request path (ASCII digits only).
bool is_celebrity_id(std::string_view id);

// The works of a celebrity-works reply, sorted and cut; none when the reply is unusable or
// holds no qualifying work. `total` receives the count before the cut.
std::optional<std::vector<PersonWork>> celebrity_works(const nlohmann::json& reply, std::uint64_t& total);

// The person of a credit-search reply for the trimmed query `q`, or none.
std::optional<Person> credit_search_person(const nlohmann::json& reply, std::string_view q);

} // namespace kelvo::server
