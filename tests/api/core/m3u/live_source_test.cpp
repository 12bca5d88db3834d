// Live sources against a fixture site: the channel-list fetch and the playlist probe with their texts.
#include "kelvo/core/live.hpp"
#include "kelvo/test/fixture_server.hpp"
#include "kelvo/test/run_async.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace kelvo::core;
using kelvo::test::FixtureReply;
using kelvo::test::FixtureServer;
using kelvo::test::run_awaitable;

const std::string kPlaylist = "#EXTM3U\n#EXTINF:-1 group-title=\"央视\",CCTV-1\nhttp://live.example/1.m3u8\n"
                              "#EXTINF:-1,CCTV-2\nhttps://live.example/2.m3u8\n";

class LiveSources : public ::testing::Test {
  protected:
    void SetUp() override {
        site.route("/tv.m3u", FixtureReply::text(kPlaylist, "audio/x-mpegurl"));
        site.route("/page.html", FixtureReply::text("<html><body>not a playlist</body></html>", "text/html"));
        FixtureReply gone;
        gone.status = 404;
        site.route("/gone.m3u", gone);
        // Channels already parsed when the body breaks off are not the source's.
        FixtureReply cut = FixtureReply::text(kPlaylist + kPlaylist, "audio/x-mpegurl");
        cut.truncate_after = kPlaylist.size() + 10;
        site.route("/cut.m3u", cut);
    }
    FixtureServer site;
    HttpClient client = build_http_client();
};

TEST_F(LiveSources, FetchReportsEveryOutcomeInTheStatus) {
    auto [channels, status] = run_awaitable(fetch_live_source(client, "live-1", "一号", site.url("/tv.m3u")));
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].group, "央视");
    EXPECT_EQ(channels[1].source_name, "一号");
    EXPECT_TRUE(channels[1].id.starts_with("live-1:"));
    EXPECT_EQ(status, (LiveSourceStatus{"live-1", "一号", 2, true, std::nullopt}));

    struct Case {
        std::string path, error;
    };
    const Case failures[] = {
        {"/page.html", std::string(kNoChannelsError)},
        {"/gone.m3u", "上游返回 HTTP 404"},
        {"/cut.m3u", "读取失败: request or response body error for url (" + site.url("/cut.m3u") + ")"},
    };
    for (const auto& c : failures) {
        auto [none, failed] = run_awaitable(fetch_live_source(client, "live-2", "二号", site.url(c.path)));
        EXPECT_TRUE(none.empty()) << c.path;
        EXPECT_EQ(failed, (LiveSourceStatus{"live-2", "二号", 0, false, c.error})) << c.path;
    }
}

TEST_F(LiveSources, ProbeVerdicts) {
    struct Case {
        std::string path;
        bool ok;
        std::string message;
        std::optional<std::string> sample;
    };
    const Case cases[] = {
        {"/tv.m3u", true, "可用 · 解析到 2 个频道", "CCTV-1"},
        {"/page.html", false, std::string(kProbeNoChannels), std::nullopt},
        {"/gone.m3u", false, "上游返回 HTTP 404", std::nullopt},
    };
    for (const auto& c : cases) {
        ProbeResult p = run_awaitable(probe_live_source(client, "试探", site.url(c.path)));
        EXPECT_EQ(p.ok, c.ok) << c.path;
        EXPECT_EQ(p.message, c.message) << c.path;
        EXPECT_EQ(p.sample, c.sample) << c.path;
    }
}

} // namespace
