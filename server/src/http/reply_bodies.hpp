// JSON writers of the detail, live channel and probe replies.
#pragma once

#include "kelvo/core/json_record.hpp"
#include "kelvo/core/live.hpp"
#include "kelvo/core/probe_result.hpp"
#include "kelvo/core/vod_item.hpp"

namespace kelvo::core {

// The detail body: the 16 texts, then `groups` (index, name, episodes of index, name, url),
// then `totalEpisodes`; nothing left out.
void write_value(JsonWriter& w, const VodDetail& detail);
void write_value(JsonWriter& w, const PlayGroup& group);
void write_value(JsonWriter& w, const Episode& episode);

// `channels` then `sources`; a status writes `error` last and only when it has one.
void write_value(JsonWriter& w, const LiveChannelList& list);
void write_value(JsonWriter& w, const LiveChannel& channel);
void write_value(JsonWriter& w, const LiveChannelView& channel);
void write_value(JsonWriter& w, const LiveSourceStatus& status);

// `ok`, `latencyMs`, `message`, then `sample` only when present.
void write_value(JsonWriter& w, const ProbeResult& result);

} // namespace kelvo::core
