// JSON bodies of the detail, live channel and probe replies, and the live reply kept in live_cache.
#pragma once

#include <kelvo/core/live.hpp>
#include <kelvo/core/probe_result.hpp>
#include <kelvo/core/vod_item.hpp>

#include <nlohmann/json.hpp>

namespace kelvo::server {

// The value live_cache keeps under "live": every enabled source's channels and one status each.
struct LiveReply {
    core::LiveChannelList list;
};

// The detail body: the 16 texts, then `groups` (index, name, episodes of index, name, url),
// then `totalEpisodes`; nothing left out.
nlohmann::ordered_json detail_body(const core::VodDetail& detail);

// `channels` then `sources`; a status writes `error` last and only when it has one.
nlohmann::ordered_json live_channels_body(const core::LiveChannelList& list);

// `ok`, `latencyMs`, `message`, then `sample` only when present.
nlohmann::ordered_json probe_result_body(const core::ProbeResult& result);

// The same members as a JSON tree (sorted keys), as the probe-all reply nests it.
nlohmann::json probe_result_tree(const core::ProbeResult& result);

} // namespace kelvo::server
