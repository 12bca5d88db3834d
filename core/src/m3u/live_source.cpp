// Live sources over the network: one playlist for the channel list, and the playlist probe.
#include "kelvo/core/live.hpp"

#include "kelvo/core/clock.hpp"

namespace kelvo::core {

// Playlist text is run through one M3uParser as it is fetched, and the channels found go to a
// callback, so this path never builds a list itself. The list-building variant wraps it and
// collects copies, while the probe fetches the whole text first and parses it in one go. In all
// three, a playlist that arrives but holds no channel counts as a failure.
asio::awaitable<LiveSourceStatus> read_live_source(HttpClient client, std::string id, std::string name, std::string url,
                                                   std::function<void(const LiveChannelView&)> on_channel) {
    LiveSourceStatus status;
    status.id = std::move(id);
    status.name = std::move(name);
    // Built from status because id and name have already been moved from.
    M3uParser parser(status.id, status.name);
    std::uint64_t channels = 0;
    auto read = co_await fetch_text_lines(client, std::move(url), [&](std::string_view text) {
        parser.read_lines(text, [&](const LiveChannelView& channel) {
            ++channels;
            on_channel(channel);
        });
    });
    // Channels handed to on_channel before the failure are not taken back; the caller must discard
    // them.
    if (!read) {
        status.error = std::move(read).error();
        co_return status;
    }
    status.channels = channels;
    status.ok = channels > 0;
    if (!status.ok) status.error = std::string(kNoChannelsError);
    co_return status;
}

asio::awaitable<std::pair<std::vector<LiveChannel>, LiveSourceStatus>>
fetch_live_source(HttpClient client, std::string id, std::string name, std::string url) {
    std::vector<LiveChannel> channels;
    // The parser reuses its buffers for the next entry, so each view is copied inside the
    // callback.
    auto status =
        co_await read_live_source(std::move(client), std::move(id), std::move(name), std::move(url),
                                  [&channels](const LiveChannelView& c) { channels.push_back(copy_channel(c)); });
    if (!status.ok) channels.clear();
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
    // On success the latency covers parsing as well as the download.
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
