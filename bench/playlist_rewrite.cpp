// Benchmark: rewriting a 10,000-segment HLS playlist, beside a bare copy of the same lines.
#include "kelvo/server/stream/playlist_rewrite.hpp"

#include <chrono>
#include <cstdio>
#include <string>

int main() {
    std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n"
                           "#EXT-X-KEY:METHOD=AES-128,URI=\"keys/k1.key\",IV=0x0001\n";
    for (int i = 0; i < 10000; ++i) {
        playlist += "#EXTINF:6.000,\nseg/segment-" + std::to_string(i) + ".ts\n";
    }
    const std::string base = "https://cdn.example.com/vod/movie/index.m3u8?token=abc";
    using clock = std::chrono::steady_clock;
    constexpr int kRounds = 50;

    std::size_t sink = 0;
    auto t0 = clock::now();
    for (int i = 0; i < kRounds; ++i) sink += kelvo::server::stream::rewrite_playlist(playlist, base).size();
    auto t1 = clock::now();
    // Reference: the same bytes split into lines and copied, which any rewrite must at least do.
    for (int i = 0; i < kRounds; ++i) {
        std::string out;
        out.reserve(playlist.size() + 1024);
        std::size_t start = 0;
        while (start < playlist.size()) {
            std::size_t nl = playlist.find('\n', start);
            out.append(playlist, start, nl - start);
            out.push_back('\n');
            start = nl + 1;
        }
        sink += out.size();
    }
    auto t2 = clock::now();

    double rewrite_ms = std::chrono::duration<double, std::milli>(t1 - t0).count() / kRounds;
    double copy_ms = std::chrono::duration<double, std::milli>(t2 - t1).count() / kRounds;
    std::printf("playlist rewrite: 10000 segments (%zu bytes)\n", playlist.size());
    std::printf("  rewrite    %8.3f ms per playlist\n", rewrite_ms);
    std::printf("  line copy  %8.3f ms per playlist\n", copy_ms);
    std::printf("  ratio rewrite/copy = %.1f  (checksum %zu)\n", rewrite_ms / copy_ms, sink);
    return 0;
}
