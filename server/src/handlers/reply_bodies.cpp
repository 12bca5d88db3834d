// JSON bodies of the detail, live channel and probe replies.
#include <kelvo/server/handlers/reply_bodies.hpp>

namespace kelvo::server {
namespace {

// Turns core results into JSON trees, field by field, with the key names the replies use. The
// ordered trees keep keys in the order they are assigned here, so moving an assignment changes the
// text sent. Both probe functions share this template: as ordered_json the keys run ok, latencyMs,
// message, sample, while plain json sorts them to latencyMs, message, ok, sample. Optional values
// are left out when unset, not written as null.
template <class J> J probe_doc(const core::ProbeResult& r) {
    J j = J::object();
    j["ok"] = r.ok;
    j["latencyMs"] = r.latency_ms;
    j["message"] = r.message;
    if (r.sample) j["sample"] = *r.sample;
    return j;
}

} // namespace

// Groups and their episodes nest as arrays inside the item; totalEpisodes is copied from the
// detail and not counted again here.
nlohmann::ordered_json detail_body(const core::VodDetail& d) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["sourceId"] = d.source_id;
    j["sourceName"] = d.source_name;
    j["vodId"] = d.vod_id;
    j["title"] = d.title;
    j["subTitle"] = d.sub_title;
    j["kind"] = d.kind;
    j["year"] = d.year;
    j["area"] = d.area;
    j["lang"] = d.lang;
    j["remarks"] = d.remarks;
    j["poster"] = d.poster;
    j["score"] = d.score;
    j["actor"] = d.actor;
    j["director"] = d.director;
    j["content"] = d.content;
    j["updatedAt"] = d.updated_at;
    // Made an array up front, so an item without groups gives [] and not null. The same holds for
    // `episodes`, which starts empty for each group.
    auto groups = nlohmann::ordered_json::array();
    for (const auto& g : d.groups) {
        auto episodes = nlohmann::ordered_json::array();
        for (const auto& e : g.episodes) {
            nlohmann::ordered_json ep = nlohmann::ordered_json::object();
            ep["index"] = e.index;
            ep["name"] = e.name;
            ep["url"] = e.url;
            episodes.push_back(std::move(ep));
        }
        nlohmann::ordered_json group = nlohmann::ordered_json::object();
        group["index"] = g.index;
        group["name"] = g.name;
        // Moving hands the finished list over without copying every episode.
        group["episodes"] = std::move(episodes);
        groups.push_back(std::move(group));
    }
    j["groups"] = std::move(groups);
    j["totalEpisodes"] = d.total_episodes;
    return j;
}

// Channels and sources are two flat lists; a channel refers to its source through sourceId.
nlohmann::ordered_json live_channels_body(const core::LiveChannelList& list) {
    auto channels = nlohmann::ordered_json::array();
    for (const auto& c : list.channels) {
        nlohmann::ordered_json j = nlohmann::ordered_json::object();
        j["id"] = c.id;
        j["sourceId"] = c.source_id;
        j["sourceName"] = c.source_name;
        j["name"] = c.name;
        j["group"] = c.group;
        j["logo"] = c.logo;
        j["url"] = c.url;
        j["tvgId"] = c.tvg_id;
        channels.push_back(std::move(j));
    }
    auto sources = nlohmann::ordered_json::array();
    for (const auto& s : list.sources) {
        nlohmann::ordered_json j = nlohmann::ordered_json::object();
        j["id"] = s.id;
        j["name"] = s.name;
        j["channels"] = s.channels;
        j["ok"] = s.ok;
        // The key appears only for a source that carries an error text.
        if (s.error) j["error"] = *s.error;
        sources.push_back(std::move(j));
    }
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["channels"] = std::move(channels);
    body["sources"] = std::move(sources);
    return body;
}

nlohmann::ordered_json probe_result_body(const core::ProbeResult& result) {
    return probe_doc<nlohmann::ordered_json>(result);
}

// For callers that need the sorted-key tree type, such as to place it inside another plain json
// document.
nlohmann::json probe_result_tree(const core::ProbeResult& result) { return probe_doc<nlohmann::json>(result); }

} // namespace kelvo::server
