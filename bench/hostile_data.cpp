// Outside data from a broken or hostile site. In process: merging 100,000 works of one title
// beside 100,000 distinct titles (the ratio; aim at most 1.5). Against a kelvo-serve child: its
// peak resident memory over its idle size for an amplifying playlist (one-character lines that
// grow some fifty-fold when rewritten; aim at most 1.5 times the playlist) and for a collection-
// site reply of millions of empty items (aim at most 5 times the reply), its resident size once
// that is done, the time of searches whose one site answers 100,000 works of one title or of
// distinct titles, and meanwhile the slowest GET /api/status beside its time at rest. Against
// children of their own: the peak of an update check of a 1 MiB manifest made of one-character
// notes, as an array and as the lines of one text (aim at most 5 times the manifest).
#include "kelvo/core/url.hpp"
#include "kelvo/server/merge.hpp"
#include "kelvo/test/fixture_server.hpp"
#include "kelvo/test/test_server.hpp"
#include "support/bench_support.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kelvo;
using Clock = std::chrono::steady_clock;
constexpr double kMB = 1e6;
constexpr int kWorks = 100'000;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::vector<server::SourceResult> one_site(bool one_title) {
    std::vector<server::MergeCard> cards;
    cards.reserve(kWorks);
    for (int i = 0; i < kWorks; ++i) {
        server::MergeCard c;
        c.vod_id = std::to_string(i);
        c.title = one_title ? std::string("同名作品") : "作品" + std::to_string(i);
        c.poster = "https://img.example/" + std::to_string(i) + ".jpg";
        c.score = "7.5";
        c.episodes = 12;
        cards.push_back(std::move(c));
    }
    std::vector<server::SourceResult> in;
    in.push_back({"s", "站点", std::move(cards)});
    return in;
}

// Best of three merges of freshly built input (building it is not timed).
double best_merge(bool one_title) {
    double best = 1e30;
    for (int r = 0; r < 3; ++r) {
        auto input = one_site(one_title);
        const auto t0 = Clock::now();
        auto out = server::merge_results(std::move(input), "", "");
        best = std::min(best, seconds_since(t0));
        if (out.groups.empty()) std::abort();
    }
    return best;
}

// Body bytes of GET `target`, read and dropped as they come (the reply may be far larger than
// anything worth holding here); the server closes the connection after it.
std::size_t drain(std::uint16_t port, const std::string& target) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("no connect");
    const std::string req =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    if (::send(fd, req.data(), req.size(), 0) != static_cast<ssize_t>(req.size())) throw std::runtime_error("no send");
    std::vector<char> buf(1 << 16);
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return total;
}

// GET /api/status on a fresh connection each time (so they land on every worker in turn) until
// `done`, a few milliseconds apart; the slowest answer, in milliseconds.
class StatusProbe {
  public:
    explicit StatusProbe(std::uint16_t port)
        : thread_([this, port] {
              while (!done_) {
                  const auto t0 = Clock::now();
                  test::HttpConnection c(port, std::chrono::seconds(120));
                  c.request("GET", "/api/status");
                  slowest_ = std::max(slowest_.load(), seconds_since(t0) * 1e3);
                  ++count_;
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~StatusProbe() { stop(); }
    double stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return slowest_;
    }

  private:
    std::atomic<bool> done_{false};
    std::atomic<double> slowest_{0};
    std::atomic<int> count_{0};
    std::thread thread_;
};

double status_at_rest(std::uint16_t port) {
    double slowest = 0;
    for (int i = 0; i < 200; ++i) {
        const auto t0 = Clock::now();
        test::HttpConnection c(port);
        c.request("GET", "/api/status");
        slowest = std::max(slowest, seconds_since(t0) * 1e3);
    }
    return slowest;
}

std::string enc(const std::string& s) { return core::form_urlencode(s); }

} // namespace

// argv[1], when given: the kelvo-serve to measure (another build, for a before/after figure).
int main(int argc, char** argv) {
    const std::filesystem::path bin_dir = std::filesystem::canonical("/proc/self/exe").parent_path();
    const std::string serve = argc > 1 ? argv[1] : (bin_dir / "kelvo-serve").string();

    const double merge_one = best_merge(true);
    const double merge_distinct = best_merge(false);
    std::printf("merge of %d works (one site)          %10s %12s\n", kWorks, "ms", "vs distinct");
    std::printf("  distinct titles                      %10.1f %12s\n", merge_distinct * 1e3, "1.00");
    std::printf("  one title (aim <= 1.5)               %10.1f %12.2f\n", merge_one * 1e3, merge_one / merge_distinct);

    test::FixtureServer site;
    std::string playlist = "#EXTM3U\n";
    playlist.reserve(16 << 20);
    while (playlist.size() < (16u << 20) - 2) playlist += "a\n";
    site.route("/amp/index.m3u8", test::FixtureReply::text(playlist, "application/vnd.apple.mpegurl"));
    std::string empty_items = R"({"code":1,"list":[{})";
    empty_items.reserve(21 << 20);
    while (empty_items.size() < (20u << 20)) empty_items += ",{}";
    empty_items += "]}";
    site.route("/empty/api.php", test::FixtureReply::json(empty_items));
    auto works = [](bool one_title) {
        std::string body = R"({"code":1,"list":[)";
        for (int i = 0; i < kWorks; ++i) {
            body += (i ? "," : "") + std::string(R"({"vod_id":)") + std::to_string(i) + R"(,"vod_name":")" +
                    (one_title ? std::string("同名作品") : "作品" + std::to_string(i)) +
                    R"(","vod_pic":"https://img.example/p.jpg","vod_score":"7.5"})";
        }
        return body + "]}";
    };
    // Just under the manifest cap: `"a",` per note in the array, `a\n` per line in the text.
    constexpr std::size_t kManifestBytes = (1u << 20) - 64;
    auto manifest = [](std::string_view head, std::string_view note, std::string_view tail) {
        std::string body(head);
        body.reserve(kManifestBytes);
        while (body.size() + note.size() + tail.size() <= kManifestBytes) body += note;
        return body + std::string(tail);
    };
    const std::string manifests[2] = {manifest(R"({"version":"2.0","notes":["a")", R"(,"a")", "]}"),
                                      manifest(R"({"version":"2.0","notes":"a)", R"(\na)", "\"}")};
    site.route("/one/api.php", test::FixtureReply::json(works(true)));
    site.route("/distinct/api.php", test::FixtureReply::json(works(false)));

    test::TempDir home;
    test::TempDir scratch;
    const auto started = bench::start_serve(serve, home.path(), scratch.path() / "serve.log");
    if (!started) return 1;
    const std::uint16_t port = started->port;
    const pid_t child = started->pid;
    auto use_site = [&](const std::string& path) {
        test::HttpConnection c(port);
        const auto put = c.request("PUT", "/api/sources", {{"Content-Type", "application/json"}},
                                   R"({"live":[],"vod":[{"id":"s","name":"S","url":")" + site.url(path) + "\"}]}");
        if (put.status != 200) throw std::runtime_error("sources not saved: " + put.body);
    };
    const double rest = status_at_rest(port);
    const double idle = bench::settled_rss(child);

    // The amplifying playlist, once and four at once.
    const std::string amp = "/api/stream?url=" + enc(site.url("/amp/index.m3u8"));
    double amp_peak[2] = {0, 0}, amp_status[2] = {0, 0};
    std::size_t amp_out = 0;
    for (int round = 0; round < 2; ++round) {
        const int clients = round == 0 ? 1 : 4;
        bench::reset_peak(child);
        StatusProbe probe(port);
        std::vector<std::thread> readers;
        for (int i = 0; i < clients; ++i) readers.emplace_back([&] { amp_out = drain(port, amp); });
        for (auto& t : readers) t.join();
        amp_status[round] = probe.stop();
        amp_peak[round] = bench::proc_bytes(child, "VmHWM");
    }
    const double after_amp = bench::settled_rss(child);

    // A reply of millions of empty items, read by a search.
    use_site("/empty/api.php");
    bench::reset_peak(child);
    double empty_status = 0;
    {
        StatusProbe probe(port);
        test::HttpConnection c(port, std::chrono::seconds(300));
        c.request("GET", "/api/search?wd=" + enc("空") + "&pg=2");
        empty_status = probe.stop();
    }
    const double empty_peak = bench::proc_bytes(child, "VmHWM");
    const double after_empty = bench::settled_rss(child);

    // Searches whose one site answers 100,000 works, of one title or each its own.
    double search_time[2] = {0, 0}, search_status[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        use_site(k == 0 ? "/distinct/api.php" : "/one/api.php");
        StatusProbe probe(port);
        test::HttpConnection c(port, std::chrono::seconds(300));
        const auto t0 = Clock::now();
        c.request("GET", "/api/search?wd=" + enc("作品") + "&pg=2");
        search_time[k] = seconds_since(t0);
        search_status[k] = probe.stop();
    }
    bench::stop_child(child);

    // The manifests, each read by an update check of a child of its own, so that nothing the other
    // inputs left resident plays a part: the peak over its size after a first check of a small
    // manifest (which makes what any first outbound request makes once).
    double manifest_peak[2] = {0, 0};
    std::size_t manifest_out[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        test::TempDir checker_home;
        const auto checker = bench::start_serve(serve, checker_home.path(), scratch.path() / "checker.log",
                                                {"KELVO_UPDATE_URL=" + site.url("/latest.json")});
        if (!checker) return 1;
        auto check_update = [&] {
            test::HttpConnection c(checker->port, std::chrono::seconds(120));
            auto check = c.request("GET", "/api/update/check");
            if (check.status != 200) throw std::runtime_error("update check failed: " + check.body);
            return check;
        };
        site.route("/latest.json", test::FixtureReply::json(R"({"version":"2.0","notes":["a"]})"));
        check_update();
        site.route("/latest.json", test::FixtureReply::json(manifests[k]));
        const double before = bench::settled_rss(checker->pid);
        bench::reset_peak(checker->pid);
        const auto check = check_update();
        manifest_out[k] = check.body.size();
        manifest_peak[k] = bench::proc_bytes(checker->pid, "VmHWM") - before;
        bench::stop_child(checker->pid);
    }

    const double in_amp = static_cast<double>(playlist.size()), in_empty = static_cast<double>(empty_items.size());
    std::printf("\nkelvo-serve: %s\nidle resident %.1f MB; GET /api/status at rest: slowest %.1f ms\n", serve.c_str(),
                idle / kMB, rest);
    std::printf("%-44s %10s %12s %14s\n", "input", "peak MB", "x input", "status max ms");
    std::printf("%-44s %10.1f %12.2f %14.1f\n", "amplifying playlist, 1 at once (aim <= 1.5)",
                (amp_peak[0] - idle) / kMB, (amp_peak[0] - idle) / in_amp, amp_status[0]);
    std::printf("%-44s %10.1f %12.2f %14.1f\n", "amplifying playlist, 4 at once", (amp_peak[1] - idle) / kMB,
                (amp_peak[1] - idle) / in_amp, amp_status[1]);
    std::printf("%-44s %10.1f %12.2f %14.1f\n", "empty-items reply (aim <= 5)", (empty_peak - idle) / kMB,
                (empty_peak - idle) / in_empty, empty_status);
    const char* manifest_rows[2] = {"manifest, notes array (aim <= 5)", "manifest, notes text (aim <= 5)"};
    for (int k = 0; k < 2; ++k) {
        const double in = static_cast<double>(manifests[k].size());
        std::printf("%-44s %10.1f %12.2f %14s\n", manifest_rows[k], manifest_peak[k] / kMB, manifest_peak[k] / in, "-");
    }
    std::printf("manifests %.1f MB each; check replies %.1f MB and %.1f MB\n", kManifestBytes / kMB,
                static_cast<double>(manifest_out[0]) / kMB, static_cast<double>(manifest_out[1]) / kMB);
    std::printf("playlist %.1f MB rewritten to %.1f MB; resident over idle after it %.1f MB, after the empty items "
                "%.1f MB (reply %.1f MB)\n",
                in_amp / kMB, static_cast<double>(amp_out) / kMB, (after_amp - idle) / kMB, (after_empty - idle) / kMB,
                in_empty / kMB);
    std::printf("%-44s %10s %12s %14s\n", "search, one site of 100,000 works", "ms", "vs distinct", "status max ms");
    std::printf("%-44s %10.1f %12s %14.1f\n", "  distinct titles", search_time[0] * 1e3, "1.00", search_status[0]);
    std::printf("%-44s %10.1f %12.2f %14.1f\n", "  one title", search_time[1] * 1e3, search_time[1] / search_time[0],
                search_status[1]);
    return 0;
}
