// Merge benchmark: 20 sites with 100 items each, merged and scored against a query; prints the
// time per merge and its ratio to normalising the same 2000 titles once (the least any merge does).
#include "kelvo/server/merge.hpp"
#include "kelvo/core/title_key.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace kelvo;
using Clock = std::chrono::steady_clock;

std::vector<server::SourceResult> make_input() {
    // 300 distinct works; each site lists 100 of them, so most works come from several sites.
    const char* forms[] = {"流浪地球%d", "《流浪地球%d》", "流浪 地球 %d", "Wandering Earth %d"};
    std::vector<server::SourceResult> sites;
    for (int s = 0; s < 20; ++s) {
        std::vector<server::MergeCard> cards;
        for (int i = 0; i < 100; ++i) {
            const int work = (s * 37 + i * 7) % 300;
            char title[64];
            std::snprintf(title, sizeof title, forms[(s + i) % 4], work);
            server::MergeCard c;
            c.vod_id = std::to_string(s * 1000 + i);
            c.title = title;
            c.year = std::to_string(2000 + work % 24);
            c.score = std::to_string(5 + (work * 13 + s) % 50 / 10.0).substr(0, 3);
            c.poster = (s % 2 ? "https://img/" : "http://img/") + std::to_string(work) + ".jpg";
            c.remarks = "更新至" + std::to_string(i % 40) + "集";
            c.episodes = static_cast<std::uint64_t>(i % 40);
            c.kind = "剧情片";
            cards.push_back(std::move(c));
        }
        sites.push_back({"site" + std::to_string(s), "站点" + std::to_string(s), std::move(cards)});
    }
    return sites;
}

template <class F> double best_of(int rounds, int reps, F&& f) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        for (int i = 0; i < reps; ++i) f(i);
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / reps;
        best = std::min(best, us);
    }
    return best;
}

} // namespace

int main() {
    const auto input = make_input();
    const std::string query = core::normalize_title("流浪地球");
    std::size_t sink = 0;

    const double reference = best_of(5, 20, [&](int) {
        for (const auto& site : input) {
            for (const auto& c : std::get<std::vector<server::MergeCard>>(site.outcome))
                sink += core::normalize_title(c.title).size();
        }
    });
    std::size_t groups = 0;
    // Inputs are copied before the clock starts: merge_results takes its input over.
    std::vector<std::vector<server::SourceResult>> copies(100, input);
    std::size_t next = 0;
    const double merge = best_of(5, 20, [&](int) {
        auto out = server::merge_results(std::move(copies[next++]), query, "site3");
        groups = out.groups.size();
        sink += groups;
    });
    std::printf("merge: 20 sites x 100 items -> %zu groups\n", groups);
    std::printf("  time per merge            %10.1f us\n", merge);
    std::printf("  reference (2000 title keys) %8.1f us\n", reference);
    std::printf("  ratio merge / reference   %10.2f\n", merge / reference);
    return sink == 0 ? 1 : 0;
}
