// Playlist parse throughput: a generated 100,000-channel playlist through parse_m3u, beside a bare
// line split of the same bytes in the same run; the ratio is the figure. A tenth of the playlist is
// timed too, so that a step that grows faster than the text shows as a falling rate.
#include "kelvo/core/m3u.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

std::string make_playlist(std::size_t channels) {
    std::string text = "#EXTM3U x-tvg-url=\"https://epg.example/guide.xml\"\r\n";
    const char* groups[] = {"央视频道", "卫视频道", "地方频道", "体育", "Movies"};
    for (std::size_t i = 0; i < channels; ++i) {
        std::string n = std::to_string(i);
        text += "#EXTINF:-1 tvg-id=\"ch" + n + "\" tvg-name=\"频道 " + n + "\" tvg-logo=\"//logo.example/" + n +
                ".png\" group-title=\"" + groups[i % 5] + "\",频道 " + n + " 高清\r\n";
        if (i % 7 == 0) text += "#EXTGRP:分组" + std::to_string(i % 3) + "\r\n";
        text += "http://live" + std::to_string(i % 13) + ".example/hls/" + n + "/index.m3u8?token=abc" + n + "\r\n";
    }
    return text;
}

// The reference: every line found, trimmed of its carriage return, and touched.
std::size_t bare_split(std::string_view text) {
    std::size_t sum = 0, start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        sum += line.size() + (line.empty() ? 0 : static_cast<unsigned char>(line.front()));
        start = nl + 1;
    }
    return sum;
}

// Best of `reps` runs, in seconds.
template <class Fn> double best_seconds(int reps, Fn&& fn) {
    double best = 1e30;
    for (int r = 0; r < reps; ++r) {
        auto t0 = Clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

volatile std::size_t g_sink;

struct Rates {
    double parse_mbps, split_mbps;
    std::size_t channels;
};

Rates measure(const std::string& text, int reps) {
    std::size_t channels = 0;
    double parse = best_seconds(reps, [&] { channels = kelvo::core::parse_m3u(text, "live-bench", "基准").size(); });
    double split = best_seconds(reps, [&] { g_sink = bare_split(text); });
    double mb = static_cast<double>(text.size()) / 1e6;
    return {mb / parse, mb / split, channels};
}

} // namespace

int main() {
    const std::string full = make_playlist(100000);
    const std::string tenth = make_playlist(10000);
    Rates big = measure(full, 5);
    Rates small = measure(tenth, 20);
    std::printf("playlist: %zu channels parsed from %.1f MB\n", big.channels, static_cast<double>(full.size()) / 1e6);
    std::printf("parse_m3u   %8.1f MB/s\n", big.parse_mbps);
    std::printf("line split  %8.1f MB/s\n", big.split_mbps);
    std::printf("ratio parse/split: %.3f\n", big.parse_mbps / big.split_mbps);
    std::printf("10,000 channels: parse %.1f MB/s, split %.1f MB/s, ratio %.3f\n", small.parse_mbps, small.split_mbps,
                small.parse_mbps / small.split_mbps);
    std::printf("rate at 100,000 / rate at 10,000 (1.0 = linear): %.2f\n", big.parse_mbps / small.parse_mbps);
    return big.channels == 100000 ? 0 : 1;
}
