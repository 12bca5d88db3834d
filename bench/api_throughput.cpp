// Requests per second and p99 latency of GET /api/status and GET /api/library over keep-alive,
// beside nginx serving a small static file on loopback in the same run (both driven by wrk).
#include <cstdio>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "kelvo/test/test_server.hpp"
#include "support/bench_support.hpp"

namespace {

constexpr int kWrkThreads = 4;
constexpr int kConnections = 64;
constexpr const char* kDuration = "6s";

kelvo::bench::WrkMeasure wrk(const std::string& url, const std::string& out) {
    return kelvo::bench::run_wrk(url, out, kWrkThreads, kConnections, kDuration);
}

} // namespace

int main() {
    spdlog::set_level(spdlog::level::warn);
    kelvo::test::TestServer server;
    kelvo::test::TempDir scratch;
    const auto status_body = server.get("/api/status").body;
    kelvo::bench::Nginx nginx(scratch.path(), {{"status.json", status_body}});

    const std::string out = (scratch.path() / "wrk.txt").string();
    const std::string own = "http://127.0.0.1:" + std::to_string(server.port());
    const auto reference = wrk(nginx.url("/status.json"), out);
    const auto status = wrk(own + "/api/status", out);
    const auto library = wrk(own + "/api/library", out);
    const auto reference_again = wrk(nginx.url("/status.json"), out);
    const double nginx_rps = (reference.requests_per_sec + reference_again.requests_per_sec) / 2;
    const double nginx_p99 = (reference.p99_ms + reference_again.p99_ms) / 2;

    std::printf("wrk: %d threads, %d keep-alive connections, %s per run\n", kWrkThreads, kConnections, kDuration);
    std::printf("%-28s %12s %10s %14s\n", "target", "requests/s", "p99 ms", "rps vs nginx");
    std::printf("%-28s %12.0f %10.2f %14s\n", "nginx static file", nginx_rps, nginx_p99, "1.00");
    for (const auto& [name, m] : {std::pair{"GET /api/status", status}, std::pair{"GET /api/library", library}})
        std::printf("%-28s %12.0f %10.2f %14.2f\n", name, m.requests_per_sec, m.p99_ms, m.requests_per_sec / nginx_rps);
    std::printf("aim: at least 1.00 of nginx\n");
    return 0;
}
