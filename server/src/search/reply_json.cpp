// JSON bodies of the search and category replies, and their whole copies.
#include "kelvo/server/category.hpp"
#include "kelvo/server/search.hpp"

namespace kelvo::server {
namespace {

template <class T> nlohmann::ordered_json array_of(const std::vector<T>& items) {
    auto a = nlohmann::ordered_json::array();
    for (const auto& i : items) a.push_back(to_json(i));
    return a;
}

} // namespace

SearchReply copy_search_reply(const SearchReply& reply) { return reply; }
CategoryReply copy_category_reply(const CategoryReply& reply) { return reply; }

nlohmann::ordered_json to_json(const PersonMatch& p) {
    nlohmann::ordered_json j;
    j["id"] = p.id;
    j["name"] = p.name;
    j["english"] = p.english;
    j["poster"] = p.poster;
    j["totalWorks"] = p.total_works;
    j["matchedWorks"] = p.matched_works;
    return j;
}

nlohmann::ordered_json to_json(const SearchReply& r) {
    nlohmann::ordered_json j;
    j["query"] = r.query;
    j["tookMs"] = r.took_ms;
    j["results"] = array_of(r.results);
    j["failures"] = array_of(r.failures);
    j["sourceCount"] = r.source_count;
    if (r.person) j["person"] = to_json(*r.person);
    return j;
}

nlohmann::ordered_json to_json(const CategoryReply& r) {
    nlohmann::ordered_json j;
    j["section"] = r.section;
    j["title"] = r.title;
    j["subtitle"] = r.subtitle;
    j["page"] = r.page;
    j["hasMore"] = r.has_more;
    j["total"] = r.total;
    j["results"] = array_of(r.results);
    j["failures"] = array_of(r.failures);
    j["providers"] = array_of(r.providers);
    j["tookMs"] = r.took_ms;
    return j;
}

} // namespace kelvo::server
