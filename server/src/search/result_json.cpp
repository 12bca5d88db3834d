// JSON forms of merged works, offers, failures and providers (keys in declaration order).
#include "kelvo/server/result_types.hpp"

namespace kelvo::server {

nlohmann::ordered_json to_json(const VodOffer& o) {
    nlohmann::ordered_json j;
    j["sourceId"] = o.source_id;
    j["sourceName"] = o.source_name;
    j["vodId"] = o.vod_id;
    j["remarks"] = o.remarks;
    j["episodes"] = o.episodes;
    j["poster"] = o.poster;
    j["year"] = o.year;
    j["score"] = o.score;
    j["kind"] = o.kind;
    j["area"] = o.area;
    j["lang"] = o.lang;
    if (!o.director.empty()) j["director"] = o.director;
    if (!o.actor.empty()) j["actor"] = o.actor;
    return j;
}

nlohmann::ordered_json to_json(const VodResult& r) {
    nlohmann::ordered_json j;
    j["key"] = r.key;
    j["title"] = r.title;
    j["year"] = r.year;
    j["kind"] = r.kind;
    j["poster"] = r.poster;
    j["score"] = r.score;
    j["remarks"] = r.remarks;
    j["area"] = r.area;
    j["lang"] = r.lang;
    j["director"] = r.director;
    j["actor"] = r.actor;
    auto& sources = j["sources"] = nlohmann::ordered_json::array();
    for (const auto& o : r.sources) sources.push_back(to_json(o));
    return j;
}

nlohmann::ordered_json to_json(const SourceFailure& f) {
    nlohmann::ordered_json j;
    j["sourceId"] = f.source_id;
    j["sourceName"] = f.source_name;
    j["error"] = f.error;
    return j;
}

nlohmann::ordered_json to_json(const CategoryProvider& p) {
    nlohmann::ordered_json j;
    j["id"] = p.id;
    j["name"] = p.name;
    j["typeName"] = p.type_name;
    return j;
}

} // namespace kelvo::server
