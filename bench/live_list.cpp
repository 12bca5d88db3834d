// The live channel list under a big playlist: a generated 200,000-channel playlist served by a
// fixture, GET /api/live/channels first (gathered) and cached, beside nginx serving the same
// reply bytes as a static file in the same run; and the memory of the kelvo-serve child (peak
// and settled resident size against its idle size).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/test/fixture_server.hpp"
#include "kelvo/test/test_server.hpp"
#include "support/bench_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kChannels = 200000;
constexpr int kTimedRuns = 5;
constexpr int kRefreshRounds = 10;
constexpr int kParallel = 8;
constexpr double kMiB = 1024.0 * 1024.0;

std::string make_playlist(std::size_t channels) {
    std::string text = "#EXTM3U x-tvg-url=\"https://epg.example/guide.xml\"\n";
    const char* groups[] = {"央视频道", "卫视频道", "地方频道", "体育", "Movies"};
    for (std::size_t i = 0; i < channels; ++i) {
        const std::string n = std::to_string(i);
        text += "#EXTINF:-1 tvg-id=\"ch" + n + "\" tvg-logo=\"https://logo.example/" + n + ".png\" group-title=\"" +
                groups[i % 5] + "\",频道 " + n + " 高清\nhttp://live" + std::to_string(i % 13) + ".example/hls/" + n +
                "/index.m3u8\n";
    }
    return text;
}

// Best time of `runs` GETs of `target` on one keep-alive connection, in seconds; `bytes` gets the size.
double best_get(std::uint16_t port, const std::string& target, int runs, std::size_t& bytes) {
    kelvo::test::HttpConnection c(port, std::chrono::seconds(120));
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        const auto reply = c.request("GET", target);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
        if (reply.status != 200) throw std::runtime_error(target + " answered " + std::to_string(reply.status));
        bytes = reply.body.size();
    }
    return best;
}

} // namespace

// argv[1], when given: the kelvo-serve to measure (another build, for a before/after figure).
int main(int argc, char** argv) {
    const std::filesystem::path bin_dir = std::filesystem::canonical("/proc/self/exe").parent_path();
    const std::string serve = argc > 1 ? argv[1] : (bin_dir / "kelvo-serve").string();
    kelvo::test::FixtureServer site;
    const std::string playlist = make_playlist(kChannels);
    site.route("/big.m3u", kelvo::test::FixtureReply::text(playlist));

    kelvo::test::TempDir home;
    kelvo::test::TempDir scratch;
    const auto started = kelvo::bench::start_serve(serve, home.path(), scratch.path() / "serve.log");
    if (!started) return 1;
    const std::uint16_t port = started->port;
    const pid_t child = started->pid;
    {
        kelvo::test::HttpConnection c(port);
        const auto put =
            c.request("PUT", "/api/sources", {{"Content-Type", "application/json"}},
                      R"({"vod":[],"live":[{"id":"big","name":"Big","url":")" + site.url("/big.m3u") + R"("}]})");
        if (put.status != 200) throw std::runtime_error("sources not saved: " + put.body);
        c.request("GET", "/api/status");
    }
    const double idle = kelvo::bench::settled_rss(child);

    // One gathering: its peak, then what stays once it is sent (the cache keeps the reply bytes).
    kelvo::bench::reset_peak(child);
    std::string body;
    {
        kelvo::test::HttpConnection c(port, std::chrono::seconds(120));
        body = c.request("GET", "/api/live/channels").body;
    }
    const double peak_one = kelvo::bench::proc_bytes(child, "VmHWM");
    const double n = static_cast<double>(body.size());
    const double settled_one = kelvo::bench::settled_rss(child);

    // Timings: gathered (refresh), cached, and nginx serving the same bytes.
    std::size_t bytes = 0;
    const double first = best_get(port, "/api/live/channels?refresh=1", 3, bytes);
    // CPU per GET: the server's own (all its threads; nginx's master and workers), the client's aside.
    double cpu_before = kelvo::bench::tree_cpu_seconds(child);
    const double cached = best_get(port, "/api/live/channels", kTimedRuns, bytes);
    const double cached_cpu = (kelvo::bench::tree_cpu_seconds(child) - cpu_before) / kTimedRuns;
    double reference = 0;
    double reference_cpu = 0;
    {
        kelvo::bench::Nginx nginx(scratch.path() / "nginx", {{"channels.json", body}});
        std::size_t nginx_bytes = 0;
        cpu_before = kelvo::bench::tree_cpu_seconds(nginx.pid());
        reference = best_get(nginx.port(), "/channels.json", kTimedRuns, nginx_bytes);
        reference_cpu = (kelvo::bench::tree_cpu_seconds(nginx.pid()) - cpu_before) / kTimedRuns;
        if (nginx_bytes != body.size()) throw std::runtime_error("nginx served other bytes");
    }

    // Repeated refreshes one after another, then several at once.
    for (int i = 0; i < kRefreshRounds; ++i) best_get(port, "/api/live/channels?refresh=1", 1, bytes);
    const double settled_rounds = kelvo::bench::settled_rss(child);
    // The reference for several at once: one refresh alone, with the cache holding a reply as it
    // does then.
    kelvo::bench::reset_peak(child);
    best_get(port, "/api/live/channels?refresh=1", 1, bytes);
    const double peak_refresh = kelvo::bench::proc_bytes(child, "VmHWM");
    kelvo::bench::settled_rss(child);
    kelvo::bench::reset_peak(child);
    {
        std::vector<std::thread> clients;
        for (int i = 0; i < kParallel; ++i)
            clients.emplace_back([&] {
                std::size_t b = 0;
                best_get(port, "/api/live/channels?refresh=1", 1, b);
            });
        for (auto& t : clients) t.join();
    }
    const double peak_parallel = kelvo::bench::proc_bytes(child, "VmHWM");
    const double settled_parallel = kelvo::bench::settled_rss(child);
    kelvo::bench::stop_child(child);

    std::printf("playlist: %zu channels, %.1f MB; reply N = %.1f MB\n", kChannels, playlist.size() / 1e6, n / 1e6);
    std::printf("%-36s %10s %14s %10s %13s\n", "GET /api/live/channels", "ms", "time vs nginx", "CPU ms",
                "CPU vs nginx");
    std::printf("%-36s %10.1f %14s %10.1f %13s\n", "nginx, same bytes as a file", reference * 1e3, "1.00",
                reference_cpu * 1e3, "1.00");
    std::printf("%-36s %10.1f %14.2f\n", "gathered (refresh=1)", first * 1e3, first / reference);
    std::printf("%-36s %10.1f %14.2f %10.1f %13.2f   (aim: time at most 1.30)\n", "cached", cached * 1e3,
                cached / reference, cached_cpu * 1e3, reference_cpu > 0 ? cached_cpu / reference_cpu : 0.0);
    std::printf("memory of kelvo-serve (MiB)       idle %.1f\n", idle / kMiB);
    std::printf("  one gathering: peak above idle %.1f = %.2f N (aim: at most 4 N)\n", (peak_one - idle) / kMiB,
                (peak_one - idle) / n);
    std::printf("  settled after it: %.1f above idle, %.1f above idle + the cached reply (aim: within 32)\n",
                (settled_one - idle) / kMiB, (settled_one - idle - n) / kMiB);
    std::printf("  after %d more refreshes: %.1f above idle + the cached reply\n", kRefreshRounds,
                (settled_rounds - idle - n) / kMiB);
    std::printf("  one refresh, a reply cached: peak above idle %.1f = %.2f N\n", (peak_refresh - idle) / kMiB,
                (peak_refresh - idle) / n);
    std::printf("  %d refreshes at once: peak above idle %.1f = %.2f N, %.2f x one refresh's (aim: at most 4 N); "
                "settled %.1f above idle + the cached reply\n",
                kParallel, (peak_parallel - idle) / kMiB, (peak_parallel - idle) / n,
                (peak_parallel - idle) / (peak_refresh - idle), (settled_parallel - idle - n) / kMiB);
    return 0;
}
