// Fan-out benchmark: a keyword search across 20 fixture sites that each answer after 200 ms.
// The figure is the search's wall time over the slowest site's delay (aim: at most 1.2); then
// the same with 5 of the sites never answering, against the 4.2 s per-site limit.
#include "kelvo/core/store.hpp"
#include "kelvo/server/server_state.hpp"
#include "kelvo/test/fixture_server.hpp"
#include "search/search.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace kelvo;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr auto kDelay = std::chrono::milliseconds(200);
constexpr auto kSiteLimit = std::chrono::milliseconds(4200);

double run_search_once(server::ServerState& state, const std::string& wd) {
    boost::asio::io_context ctx;
    server::QueryMap q{{"wd", wd}, {"pg", "2"}}; // page 2: the keyword phase alone
    int status = 0;
    const auto t0 = Clock::now();
    boost::asio::co_spawn(
        ctx, [&]() -> boost::asio::awaitable<void> { status = (co_await server::run_search(state, q)).status; },
        boost::asio::detached);
    ctx.run();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (status != 200) std::fprintf(stderr, "search answered %d\n", status);
    return ms;
}

} // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / ("kelvo-bench-fanout-" + std::to_string(::getpid()));
    test::FixtureServer sites;
    test::FixtureServer rating; // the person lookup never runs on page 2; kept local all the same
    ::setenv("KELVO_RATING_ORIGIN", rating.origin().c_str(), 1);

    json items = json::array();
    for (int i = 0; i < 40; ++i)
        items.push_back({{"vod_id", std::to_string(i)}, {"vod_name", "作品" + std::to_string(i)}});
    test::FixtureReply slow = test::FixtureReply::json(json{{"code", 1}, {"list", items}}.dump());
    slow.delay = kDelay;
    test::FixtureReply dead;
    dead.never_answer = true;

    core::SourcesConfig config;
    for (int i = 0; i < 20; ++i) {
        const std::string path = "/s" + std::to_string(i) + "/api.php";
        sites.route(path, slow);
        sites.route("/dead" + std::to_string(i) + "/api.php", dead);
        config.vod.push_back({"s" + std::to_string(i), "站点" + std::to_string(i), sites.url(path), true, {}});
    }

    boost::asio::thread_pool blocking(1);
    {
        auto state = server::build_server_state(server::ServerConfig{dir}, "desktop", blocking);
        state->store->replace_sources(config);
        run_search_once(*state, "预热"); // connections opened once, as in a running program
        double best = 1e300;
        for (int round = 0; round < 5; ++round)
            best = std::min(best, run_search_once(*state, "作品" + std::to_string(round)));
        std::printf("fan-out: 20 sites answering after %lld ms\n", static_cast<long long>(kDelay.count()));
        std::printf("  wall time                 %8.1f ms\n", best);
        std::printf("  wall / slowest delay      %8.2f  (aim <= 1.2)\n", best / static_cast<double>(kDelay.count()));

        for (int i = 15; i < 20; ++i) config.vod[i].url = sites.url("/dead" + std::to_string(i) + "/api.php");
        state->store->replace_sources(config);
        server::clear_caches_after_sources_saved(*state);
        const double with_dead = run_search_once(*state, "作品99");
        std::printf("fan-out: 15 answering after %lld ms, 5 never answering\n", static_cast<long long>(kDelay.count()));
        std::printf("  wall time                 %8.1f ms\n", with_dead);
        std::printf("  wall / per-site limit     %8.2f  (limit %lld ms)\n",
                    with_dead / static_cast<double>(kSiteLimit.count()), static_cast<long long>(kSiteLimit.count()));
    }
    blocking.join();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
