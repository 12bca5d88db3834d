// Requests per second and p99 latency of GET /api/status and GET /api/library over keep-alive,
// beside nginx serving the same status body as a small static file on loopback in the same run
// (all driven by wrk). The three are measured in turn over several rounds and each ratio is the
// median of its rounds, so that load from elsewhere on the machine shifts both sides alike.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvo/test/test_server.hpp"
#include "support/bench_support.hpp"

namespace {

constexpr int kWrkThreads = 4;
constexpr int kConnections = 64;
constexpr const char* kDuration = "3s";
constexpr int kRounds = 5;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

// argv[1], when given: the kelvo-serve to measure (another build, for a before/after figure).
int main(int argc, char** argv) {
    const auto bin_dir = std::filesystem::canonical("/proc/self/exe").parent_path();
    const std::string serve = argc > 1 ? argv[1] : (bin_dir / "kelvo-serve").string();
    kelvo::test::TempDir home;
    kelvo::test::TempDir scratch;
    const auto started = kelvo::bench::start_serve(serve, home.path(), scratch.path() / "serve.log");
    if (!started) return 1;
    const std::uint16_t port = started->port;
    const pid_t child = started->pid;
    std::string status_body;
    {
        kelvo::test::HttpConnection c(port);
        status_body = c.request("GET", "/api/status").body;
    }
    kelvo::bench::Nginx nginx(scratch.path() / "nginx", {{"status.json", status_body}});

    const std::string out = (scratch.path() / "wrk.txt").string();
    const std::string own = "http://127.0.0.1:" + std::to_string(port);
    const std::vector<std::string> targets = {nginx.url("/status.json"), own + "/api/status", own + "/api/library"};
    std::vector<std::vector<kelvo::bench::WrkMeasure>> runs(targets.size());
    for (int r = 0; r < kRounds; ++r)
        for (std::size_t t = 0; t < targets.size(); ++t)
            runs[t].push_back(kelvo::bench::run_wrk(targets[t], out, kWrkThreads, kConnections, kDuration));
    kelvo::bench::stop_child(child);

    std::printf("wrk: %d threads, %d keep-alive connections, %s per run, %d rounds in turn\n", kWrkThreads,
                kConnections, kDuration, kRounds);
    std::printf("%-28s %12s %10s %14s\n", "target (median of rounds)", "requests/s", "p99 ms", "rps vs nginx");
    const char* names[] = {"nginx static file", "GET /api/status", "GET /api/library"};
    for (std::size_t t = 0; t < targets.size(); ++t) {
        std::vector<double> rps, p99, ratio;
        for (int r = 0; r < kRounds; ++r) {
            rps.push_back(runs[t][r].requests_per_sec);
            p99.push_back(runs[t][r].p99_ms);
            ratio.push_back(runs[t][r].requests_per_sec / runs[0][r].requests_per_sec);
        }
        std::printf("%-28s %12.0f %10.2f %14.2f\n", names[t], median(rps), median(p99), median(ratio));
    }
    std::printf("aim: at least 1.00 of nginx\n");
    return 0;
}
