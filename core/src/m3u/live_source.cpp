// Live sources over the network: one playlist for the channel list, and the playlist probe.
#include "kelvo/core/live.hpp"

#include "kelvo/core/clock.hpp"

namespace kelvo::core {

asio::awaitable<std::pair<std::vector<LiveChannel>, LiveSourceStatus>>
fetch_live_source(HttpClient client, std::string id, std::string name, std::string url) {
    auto text = co_await fetch_text(client, std::move(url));
    LiveSourceStatus status;
    status.id = std::move(id);
    status.name = std::move(name);
    if (!text) {
        status.error = std::move(text).error();
        co_return std::pair{std::vector<LiveChannel>{}, std::move(status)};
    }
    auto channels = parse_m3u(*text, status.id, status.name);
    status.channels = channels.size();
    status.ok = !channels.empty();
    if (!status.ok) status.error = std::string(kNoChannelsError);
    co_return std::pair{std::move(channels), std::move(status)};
}

asio::awaitable<ProbeResult> probe_live_source(HttpClient client, std::string name, std::string url) {
    const auto start = std::chrono::steady_clock::now();
    auto text = co_await fetch_text(client, std::move(url));
    ProbeResult probe;
    if (!text) {
        probe.latency_ms = elapsed_ms(start);
        probe.message = std::move(text).error();
        co_return probe;
    }
    auto channels = parse_m3u(*text, "probe", name);
    probe.latency_ms = elapsed_ms(start);
    if (channels.empty()) {
        probe.message = std::string(kProbeNoChannels);
    } else {
        probe.ok = true;
        probe.message = "可用 · 解析到 " + std::to_string(channels.size()) + " 个频道";
        probe.sample = std::move(channels.front().name);
    }
    co_return probe;
}

} // namespace kelvo::core
