// The home feed against a fixture rating site and fixture collection sites: sections,
// lifetimes, refresh values, outdated copies, the fallback and one refresh at a time.
#include "home/home_feed.hpp"
#include "http/handlers.hpp"
#include "kelvo/core/store.hpp"
#include "kelvo/server/server_state.hpp"
#include "kelvo/test/fixture_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace kelvo;
using kelvo::test::FixtureReply;
using kelvo::test::FixtureRequest;
using kelvo::test::FixtureServer;
using nlohmann::json;

namespace {

// Milliseconds since the Unix epoch on the system clock, the same scale as syncedAt and expiresAt
// in the replies, so tests can compare the two directly.
std::uint64_t wall_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// A listing page of one collection site.
std::string cms_page(const std::string& prefix, int count) {
    json list = json::array();
    for (int i = 1; i <= count; ++i) {
        // Only item 1 gets a remark and a picture, so one page exercises both the filled and the
        // bare form of an item. Names are prefix plus number: prefix "B" gives "B1", "B2" and so
        // on.
        json item = {{"vod_id", i},
                     {"vod_name", prefix + std::to_string(i)},
                     {"vod_remarks", i == 1 ? "HD" : ""},
                     {"vod_score", "7.5"}};
        if (i == 1) item["vod_pic"] = "https://img.example/" + prefix + ".jpg";
        list.push_back(item);
    }
    return json{{"code", 1}, {"msg", "ok"}, {"list", list}}.dump();
}

// Runs the feed against local servers. The rating server answers with one subject per tag, the
// collection server with pages of different lengths, and each test starts with fresh state in its
// own temporary directory. Tests steer the outcome through rating_fails_, rating_delay_,
// set_sources and age_sections, then check the reply and the requests that the servers recorded.
class HomeFeed : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("KELVO_RATING_ORIGIN", rating_.origin().c_str(), 1);
        rating_.on("/j/search_subjects", [this](const FixtureRequest& r) {
            // Checked on each request rather than at setup, so a test can fill the cache first and
            // make the rating site fail afterwards.
            if (rating_fails_) return failing();
            std::string tag = r.query_param("tag").value_or("");
            // The id is built from the requested tag, so a reply shows which request its items
            // came from: tag 热门 yields "热门-1".
            json subjects = json::array({json{{"id", tag + "-1"}, {"title", "Title " + tag}, {"rate", "8.1"}}});
            FixtureReply reply = FixtureReply::json(json{{"subjects", subjects}}.dump());
            reply.delay = rating_delay_;
            return reply;
        });
        cms_.route("/a", FixtureReply::json(cms_page("A", 2)));
        cms_.route("/b", FixtureReply::json(cms_page("B", 3)));
        cms_.route("/c", FixtureReply::json(cms_page("C", 1)));
        FixtureReply missing = FixtureReply::text("no");
        missing.status = 404;
        cms_.route("/dead", missing);

        // mkdtemp overwrites the trailing X characters in place, so it needs a writable string and
        // not a temporary or a literal.
        std::string tmpl = (fs::temp_directory_path() / "kelvo-home-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        auto store = core::open_store(dir_);
        state_ = std::make_unique<server::ServerState>(store, "desktop", pool_);
        // Needs state_, because the sources are written through its store.
        set_sources({{"a", "A", cms_.url("/a"), true, std::nullopt}, {"b", "B", cms_.url("/b"), true, std::nullopt}});

        log_ = std::make_shared<std::ostringstream>();
        // Kept so that TearDown can put it back; the default logger is global to the process and
        // the replacement writes into a stream that belongs to this test.
        previous_ = spdlog::default_logger();
        auto logger = std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(*log_));
        logger->set_level(spdlog::level::debug);
        spdlog::set_default_logger(logger);
    }
    void TearDown() override {
        // Comes first so that nothing logs into log_ once the fixture's members are gone.
        spdlog::set_default_logger(previous_);
        // The state was built with pool_, so it is released before the pool is joined, and the
        // directory is removed only after the pool's work has finished.
        state_.reset();
        pool_.join();
        ::unsetenv("KELVO_RATING_ORIGIN");
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }

    static FixtureReply failing() {
        FixtureReply r = FixtureReply::text("busy");
        r.status = 500;
        return r;
    }

    void set_sources(std::vector<core::VodSource> vod) {
        // Replaces the whole stored list, so sources from SetUp that are not named again are gone.
        // The order given here matters to the fallback.
        core::SourcesConfig c;
        c.vod = std::move(vod);
        state_->store->replace_sources(c);
    }

    json get(server::QueryMap query) { return json::parse(get_text(std::move(query))); }

    std::string get_text(server::QueryMap query) {
        // Each call drives the coroutine on its own io_context in the calling thread, which is
        // what lets several threads call get at once. run returns when the coroutine has finished,
        // and fut.get then hands over the response or rethrows its exception.
        asio::io_context ctx;
        auto fut = asio::co_spawn(ctx, server::home_feed(*state_, std::move(query)), asio::use_future);
        ctx.run();
        server::Response r = fut.get();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.headers.get("Cache-Control").value_or(""), "no-store");
        EXPECT_EQ(r.headers.get("Content-Type").value_or(""), "application/json");
        return r.body;
    }

    // Moves every cached section `ms` into the past.
    void age_sections(std::uint64_t ms) {
        state_->home_sections.with([&](auto& cache) {
            for (auto& [id, entry] : cache) {
                // The entry is copied and the pointer swapped instead of changing the section in
                // place, so a holder of the old pointer sees no change. Both times move by the
                // same amount, which keeps the section's lifetime intact and spares the tests any
                // real waiting.
                auto older = std::make_shared<server::CachedSection>(*entry);
                older->synced_at -= ms;
                older->expires_at -= ms;
                entry = older;
            }
        });
    }

    std::size_t rating_requests() const { return rating_.requests().size(); }
    std::size_t cms_requests(std::string_view path) const {
        std::size_t n = 0;
        for (const auto& r : cms_.requests()) n += r.path == path;
        return n;
    }

    static std::vector<std::string> ids(const json& reply) {
        std::vector<std::string> out;
        // Keeps the reply's order, so comparisons with the result check the order of sections as
        // well as their presence.
        for (const auto& s : reply["sections"]) out.push_back(s["id"]);
        return out;
    }

    FixtureServer rating_, cms_;
    // Atomic because the request handler reads it while the test's own thread sets it.
    std::atomic<bool> rating_fails_{false};
    std::chrono::milliseconds rating_delay_{0};
    fs::path dir_;
    asio::thread_pool pool_{1};
    std::unique_ptr<server::ServerState> state_;
    std::shared_ptr<std::ostringstream> log_;
    std::shared_ptr<spdlog::logger> previous_;
};

// In the order the feed must serve them.
const std::vector<std::string> kAllTen = {"hot-movie", "hot-tv",   "cn-drama", "top-movie", "kr-drama",
                                          "sci-fi",    "us-drama", "suspense", "comedy",    "anime"};

} // namespace

TEST_F(HomeFeed, ServesTheTenSectionsAndKeepsThemForTheirLifetimes) {
    std::uint64_t before = wall_ms();
    // The raw text is kept because json sorts object keys; the check of key order below has to
    // parse it again with ordered_json.
    const std::string first_text = get_text({});
    json first = json::parse(first_text);
    EXPECT_EQ(ids(first), kAllTen);
    EXPECT_EQ(rating_requests(), 10u);
    EXPECT_FALSE(first["degraded"]);
    EXPECT_FALSE(first["stale"]);
    EXPECT_EQ(first["sections"][0]["source"], "douban");
    EXPECT_EQ(first["sections"][0]["items"][0]["id"], "热门-1");
    EXPECT_EQ(first["sections"][0]["items"][0]["url"], "https://movie.douban.com/subject/热门-1/");
    EXPECT_GE(first["syncedAt"].get<std::uint64_t>(), before);
    // The 60 s of the two hot sections bounds the whole reply, although the other eight live for
    // 300 s.
    EXPECT_EQ(first["expiresAt"].get<std::uint64_t>() - first["syncedAt"].get<std::uint64_t>(), 60000u);
    EXPECT_GE(first["ttlSecs"].get<std::uint64_t>(), 59u);
    EXPECT_LE(first["ttlSecs"].get<std::uint64_t>(), 60u);
    std::vector<std::string> keys;
    const auto ordered = nlohmann::ordered_json::parse(first_text);
    for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"sections", "tookMs", "degraded", "syncedAt", "expiresAt", "ttlSecs",
                                              "revision", "stale"}));
    // The ten requests go out at once and may arrive in any order: the movie section's is found by
    // what it asks for.
    const auto requests = rating_.requests();
    const auto req = std::find_if(requests.begin(), requests.end(), [](const FixtureRequest& r) {
        return r.query_param("type") == "movie" && r.query_param("tag") == "热门";
    });
    // An assertion that stops the test, since the following lines dereference req.
    ASSERT_NE(req, requests.end());
    EXPECT_EQ(req->header("Accept").value_or(""), "application/json, text/plain, */*");
    EXPECT_EQ(req->header("Referer").value_or(""), "https://movie.douban.com/explore");
    EXPECT_EQ(req->header("Accept-Language").value_or(""), "zh-CN,zh;q=0.9");
    EXPECT_EQ(req->target, "/j/search_subjects?type=movie&tag=%E7%83%AD%E9%97%A8&page_limit=14&page_start=0");

    json second = get({});
    EXPECT_EQ(rating_requests(), 10u);
    EXPECT_EQ(second["revision"], first["revision"]);

    // 60 s on: the two hot sections are fetched again, the others stay until 300 s.
    age_sections(60'000);
    rating_.clear_requests();
    get({});
    std::vector<std::string> tags;
    for (const auto& r : rating_.requests()) tags.push_back(r.query_param("tag").value_or(""));
    std::sort(tags.begin(), tags.end());
    // The movie and the TV section share one tag and differ in type, hence the same value twice.
    EXPECT_EQ(tags, (std::vector<std::string>{"热门", "热门"}));
    // 60 s + 240 s brings the eight slower sections to 300 s, while the two hot ones, fetched
    // again a moment ago, are now 240 s old and past their 60 s. All ten are therefore due.
    age_sections(240'000);
    rating_.clear_requests();
    get({});
    EXPECT_EQ(rating_requests(), 10u);
}

TEST_F(HomeFeed, SectionAndRefreshValues) {
    get({});
    struct Case {
        server::QueryMap query;
        std::vector<std::string> served;
        std::size_t fetched;
    };
    // Values match exactly, so "Anime" and "HOT" count as unknown: an unknown or empty section
    // serves all ten, an unknown refresh fetches nothing. A refresh reaches only sections that are
    // also served: "hot" with anime fetches 0, with hot-tv 1.
    const std::vector<Case> cases = {
        {{{"section", "anime"}}, {"anime"}, 0},
        {{{"section", "Anime"}}, kAllTen, 0},
        {{{"section", "xyz"}}, kAllTen, 0},
        {{{"section", ""}}, kAllTen, 0},
        {{{"refresh", "hot"}}, kAllTen, 2},
        {{{"refresh", "hot"}, {"section", "anime"}}, {"anime"}, 0},
        {{{"refresh", "hot"}, {"section", "hot-tv"}}, {"hot-tv"}, 1},
        {{{"refresh", "1"}}, kAllTen, 10},
        {{{"refresh", "true"}, {"section", "comedy"}}, {"comedy"}, 1},
        {{{"refresh", "all"}}, kAllTen, 10},
        {{{"refresh", "0"}}, kAllTen, 0},
        {{{"refresh", "yes"}}, kAllTen, 0},
        {{{"refresh", "HOT"}}, kAllTen, 0},
    };
    const std::string revision = get({})["revision"];
    for (const auto& c : cases) {
        SCOPED_TRACE(json(c.query).dump());
        rating_.clear_requests();
        json reply = get(c.query);
        EXPECT_EQ(ids(reply), c.served);
        EXPECT_EQ(rating_requests(), c.fetched);
        // Fetching the same content again must not change the revision, even though the sync times
        // do. Single-section replies are left out of the comparison.
        if (c.served.size() == 10) EXPECT_EQ(reply["revision"], revision);
    }
}

TEST_F(HomeFeed, FailedRefreshServesOutdatedCopies) {
    get({});
    // Past both lifetimes: the hot sections ran out about 340 s ago, the others about 100 s ago.
    // The expiresAt check below relies on this.
    age_sections(400'000);
    rating_fails_ = true;
    std::uint64_t now = wall_ms();
    json reply = get({});
    EXPECT_EQ(ids(reply), kAllTen);
    EXPECT_TRUE(reply["stale"]);
    EXPECT_TRUE(reply["degraded"]);
    EXPECT_EQ(reply["ttlSecs"], 0);
    EXPECT_LT(reply["expiresAt"].get<std::uint64_t>(), now);
    EXPECT_NE(log_->str().find("home section hot-movie refresh failed: 豆瓣返回 HTTP 500"), std::string::npos);
    // Outdated rating sections are enough for an answer, so the collection site is not asked.
    EXPECT_EQ(cms_requests("/a"), 0u);
}

TEST_F(HomeFeed, FallbackToTheFirstTwoEnabledSites) {
    rating_fails_ = true;
    // The cache is empty here, so there are no old copies to serve. The disabled site is skipped,
    // and the failing one still uses up one of the two places, leaving b as the only section. Both
    // "off" and "c" point at /c, so one count of zero covers them.
    set_sources({{"off", "Off", cms_.url("/c"), false, std::nullopt},
                 {"dead", "Dead", cms_.url("/dead"), true, std::nullopt},
                 {"b", "B", cms_.url("/b"), true, std::nullopt},
                 {"c", "C", cms_.url("/c"), true, std::nullopt}});
    json reply = get({});
    EXPECT_EQ(ids(reply), std::vector<std::string>{"cms-b"});
    EXPECT_EQ(cms_requests("/dead"), 1u);
    EXPECT_EQ(cms_requests("/c"), 0u); // neither the disabled nor the third enabled site
    EXPECT_NE(log_->str().find("cms fallback Dead failed: "), std::string::npos);
    const json& s = reply["sections"][0];
    EXPECT_EQ(s["title"], "B · 最新入库");
    EXPECT_EQ(s["subtitle"], "豆瓣暂时不可用，已自动切换采集站新片");
    EXPECT_EQ(s["kind"], "mixed");
    EXPECT_EQ(s["tag"], "最新");
    EXPECT_EQ(s["source"], "cms");
    ASSERT_EQ(s["items"].size(), 3u);
    // Compares the whole object, so an extra or missing field fails too. The id joins source and
    // item, "b" and 1 giving "b-1", and the numeric vod_id comes back as a string.
    EXPECT_EQ(s["items"][0], (json{{"id", "b-1"},
                                   {"title", "B1"},
                                   {"rate", "7.5"},
                                   {"cover", "https://img.example/B.jpg"},
                                   {"url", ""},
                                   {"playable", true},
                                   {"isNew", false},
                                   {"sourceId", "b"},
                                   {"vodId", "1"},
                                   {"remarks", "HD"}}));
    EXPECT_EQ(s["items"][1]["cover"], "");
    EXPECT_FALSE(s["items"][1]["playable"]);
    EXPECT_FALSE(s["items"][1].contains("remarks"));
    EXPECT_TRUE(reply["degraded"]);
    EXPECT_FALSE(reply["stale"]);
    EXPECT_GE(reply["ttlSecs"].get<std::uint64_t>(), 30u);

    // Within 30 s the kept fallback answers without asking the sites.
    json again = get({});
    EXPECT_EQ(ids(again), std::vector<std::string>{"cms-b"});
    EXPECT_EQ(cms_requests("/b"), 1u);
    EXPECT_LE(again["ttlSecs"].get<std::uint64_t>(), 30u);
    EXPECT_EQ(again["revision"], reply["revision"]);

    // Run out: both enabled sites in stored order.
    set_sources({{"a", "A", cms_.url("/a"), true, std::nullopt}, {"b", "B", cms_.url("/b"), true, std::nullopt}});
    // Dropping the kept fallback stands in for waiting until it expires. The section filter in the
    // next request does not narrow the fallback: asking for anime still returns both sites.
    state_->home_snapshot.with([](auto& v) { v = nullptr; });
    EXPECT_EQ(ids(get({{"section", "anime"}})), (std::vector<std::string>{"cms-a", "cms-b"}));
}

TEST_F(HomeFeed, NothingAtAll) {
    rating_fails_ = true;
    // The only site answers 404, so neither the rating site nor the fallback yields a section.
    set_sources({{"dead", "Dead", cms_.url("/dead"), true, std::nullopt}});
    std::uint64_t before = wall_ms();
    json reply = get({});
    EXPECT_TRUE(reply["sections"].empty());
    EXPECT_FALSE(reply["degraded"]);
    EXPECT_FALSE(reply["stale"]);
    EXPECT_EQ(reply["ttlSecs"], 15);
    EXPECT_EQ(reply["expiresAt"].get<std::uint64_t>() - reply["syncedAt"].get<std::uint64_t>(), 15000u);
    EXPECT_GE(reply["syncedAt"].get<std::uint64_t>(), before);
    EXPECT_EQ(reply["revision"], "cbf29ce484222325");
    // An empty result is not stored as a fallback snapshot.
    EXPECT_FALSE(state_->home_snapshot.copy());
}

TEST_F(HomeFeed, SimultaneousRequestsShareOneRefreshCycle) {
    // Holds the first refresh open long enough for the other threads to arrive while it is still
    // running.
    rating_delay_ = std::chrono::milliseconds(150);
    // Four requests on four threads, as the server runs them.
    std::vector<std::thread> threads;
    // Sized up front so each thread writes its own element without a lock or a reallocation; the
    // elements are read only after the joins.
    std::vector<json> replies(4);
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { replies[t] = get({}); });
    for (auto& th : threads) th.join();
    // Ten for all four requests together, where separate cycles would make forty.
    EXPECT_EQ(rating_requests(), 10u);
    for (const auto& r : replies) {
        EXPECT_EQ(ids(r), kAllTen);
        EXPECT_EQ(r["revision"], replies[0]["revision"]);
    }
}

TEST_F(HomeFeed, RouteDecodesTheQuery) {
    server::Request request;
    request.method = "GET";
    request.target = "/api/home?section=anime&refresh=%31";
    request.path = "/api/home";
    // Still percent-encoded, unlike the ready-made maps the other tests pass: %31 is the character
    // "1".
    request.query_string = "section=anime&refresh=%31";
    asio::io_context ctx;
    auto fut = asio::co_spawn(ctx, server::home_handler(*state_, request), asio::use_future);
    ctx.run();
    server::Response r = fut.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(ids(json::parse(r.body)), std::vector<std::string>{"anime"});
    // Nothing is cached yet, so a single request shows that the section filter also limits what is
    // fetched.
    EXPECT_EQ(rating_requests(), 1u);
}
