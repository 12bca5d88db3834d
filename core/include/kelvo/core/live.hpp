// Live sources: fetching one playlist for the channel list, probing a playlist address, and the
// channel-list value that the live route builds and caches.
#pragma once

#include "kelvo/core/http_client.hpp"
#include "kelvo/core/m3u.hpp"
#include "kelvo/core/probe_result.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::core {

// How one live source fared in the channel list.
struct LiveSourceStatus {
    std::string id;
    std::string name;
    std::uint64_t channels = 0;
    bool ok = false;                  // at least one channel was parsed
    std::optional<std::string> error; // why there are none; absent when ok

    friend bool operator==(const LiveSourceStatus&, const LiveSourceStatus&) = default;
};

// All sources' channels together, and one status per source.
struct LiveChannelList {
    std::vector<LiveChannel> channels;
    std::vector<LiveSourceStatus> sources;

    friend bool operator==(const LiveChannelList&, const LiveChannelList&) = default;
};

// Shown when a playlist yields no channel.
inline constexpr std::string_view kNoChannelsError = "未解析到频道，可能不是有效的 M3U 文件";
inline constexpr std::string_view kProbeNoChannels = "返回内容不是有效的 M3U 直播源（未解析到频道）";

// Fetches and parses one source's playlist. Never fails as a whole: a fetch failure (the text of
// fetch_text) or an empty parse is reported in the status. Only the client's time limits apply.
asio::awaitable<std::pair<std::vector<LiveChannel>, LiveSourceStatus>>
fetch_live_source(HttpClient client, std::string id, std::string name, std::string url);

// The same, parsing the playlist as it arrives: each channel goes to `on_channel` once parsed,
// so neither the text nor the channels are ever held whole. Returns the status. When it is not
// ok, channels handed on before the failure (a body cut off half-way) are not the source's: the
// caller drops them.
asio::awaitable<LiveSourceStatus> read_live_source(HttpClient client, std::string id, std::string name, std::string url,
                                                   std::function<void(const LiveChannelView&)> on_channel);

// Fetches and parses the playlist at `url` under the source id "probe"; the latency includes the
// parse. Never fails as a whole.
asio::awaitable<ProbeResult> probe_live_source(HttpClient client, std::string name, std::string url);

} // namespace kelvo::core
