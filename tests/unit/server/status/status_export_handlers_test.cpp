// GET /api/status and GET /api/export called directly: exact bodies, counts, uptime, no TMDB key.
#include "../http/handler_harness.hpp"

#include "kelvo/core/records.hpp"

#include <nlohmann/json.hpp>

namespace {
using namespace kelvo;
using namespace std::chrono_literals;

// GoogleTest builds a new fixture object for each test, so each one works on its own harness and
// may change sources, settings or the data folder.
class StatusExport : public ::testing::Test {
  protected:
    test::HandlerHarness h;
};

TEST_F(StatusExport, StatusCountsEnabledSourcesAndWholeSeconds) {
    // The clock is pinned before the start time is taken from it, which makes the first uptime
    // exactly 0.
    h.state().clock.pin();
    h.state().started_at = h.state().clock.now();
    auto sources = h.store().sources_snapshot();
    // The expected texts start from six and three sources, and live[1] is indexed further down, so
    // the test stops if the harness holds other numbers.
    ASSERT_EQ(sources.vod.size(), 6u);
    ASSERT_EQ(sources.live.size(), 3u);
    // Ends just inside the quotes of the engine value, and the suffix begins with the closing
    // quote. The engine text in between is left unchecked.
    const std::string prefix = R"({"app":"Kelvora","version":"1.1.0","engine":")";
    auto expect = [&](int vod, int live, int up) {
        return R"(","platform":"linux","mode":"desktop","dataDir":")" + h.store().data_dir().string() +
               R"(","vodSources":)" + std::to_string(vod) + R"(,"liveSources":)" + std::to_string(live) +
               R"(,"uptimeSecs":)" + std::to_string(up) + "}";
    };

    auto reply = h.get(server::status_handler);
    EXPECT_EQ(reply.status, 200);
    ASSERT_TRUE(reply.body.starts_with(prefix)) << reply.body;
    EXPECT_TRUE(reply.body.ends_with(expect(6, 3, 0))) << reply.body;

    sources.live[1].enabled = false;
    (void)h.store().replace_sources(sources);
    // 1.9 seconds must show as 1: the uptime is cut to whole seconds, not rounded.
    h.state().clock.advance(1900ms);
    EXPECT_TRUE(h.get(server::status_handler).body.ends_with(expect(6, 2, 1)));
}

TEST_F(StatusExport, DataFolderNameThatIsNotUtf8IsWrittenWithReplacements) {
    // The byte 0xFF can't occur in UTF-8. The reply carries U+FFFD in its place, which is EF BF BD
    // in UTF-8.
    h.reopen_at(h.root() / "bad\xff-name");
    auto reply = h.get(server::status_handler);
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("bad\xEF\xBF\xBD-name"), std::string::npos) << reply.body;
}

TEST_F(StatusExport, ExportLeavesTheKeyOutAndSortsEveryObject) {
    core::Settings settings;
    settings.tmdb_key = "secret";
    (void)h.store().save_settings(settings);
    core::SourcesConfig sources;
    sources.vod.push_back({"v1", "Site", "http://127.0.0.1:1/api", true, "my note"});
    sources.live.push_back({"l1", "TV", "http://127.0.0.1:1/tv.m3u", false, std::nullopt});
    (void)h.store().replace_sources(sources);

    auto reply = h.get(server::export_handler);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(reply.body.find("secret"), std::string::npos);
    EXPECT_EQ(reply.body.find("tmdbKey"), std::string::npos);
    // The store still has the key, so its absence above comes from the export and not from a
    // setting that was never saved.
    EXPECT_EQ(h.store().settings_snapshot().tmdb_key, "secret");

    // The export time differs from run to run. It is checked to within five seconds of now, then
    // put into the expected text, so that the rest can be compared exactly.
    const auto doc = nlohmann::json::parse(reply.body);
    const auto at = doc["exportedAt"].get<std::uint64_t>();
    EXPECT_NEAR(static_cast<double>(at), static_cast<double>(std::time(nullptr)), 5.0);
    // Comparing the raw text rather than parsed JSON also fixes the key order and the number
    // format, such as 1.0 for the speed. The live source has no note, so its object has no "note"
    // key at all.
    EXPECT_EQ(
        reply.body,
        R"({"app":"Kelvora","exportedAt":)" + std::to_string(at) +
            R"(,"library":{"favorites":[],"history":[]},"settings":{"accent":"gold","ambientGlow":true,)"
            R"("autoNext":true,"autoSkipIntro":false,"autoSkipOutro":true,"cacheDir":"","defaultSpeed":1.0,)"
            R"("motion":"full","preferredSource":"","rememberVolume":true,"showBadges":true,"skipIntroSecs":90,)"
            R"("skipOutroSecs":35,"theme":"midnight","volume":0.85},"sources":{"live":[{"enabled":false,"id":"l1",)"
            R"("name":"TV","url":"http://127.0.0.1:1/tv.m3u"}],"vod":[{"enabled":true,"id":"v1","name":"Site",)"
            R"("note":"my note","url":"http://127.0.0.1:1/api"}]},"version":"1.1.0"})");
}

} // namespace
