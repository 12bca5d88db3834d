// A very large channel list end to end: gathered once from a fixture playlist, then answered from
// the cache with the very same bytes.
#include "kelvo/test/fixture_server.hpp"
#include "kelvo/test/test_server.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::test {
namespace {

// A generated playlist of this many channels is served by the fixture site, registered as the only
// live source and requested twice through /api/live/channels. The first reply is checked at its
// start, its end and by counting entries; the second must equal it while the site still shows a
// single request. The source must be saved before the first request, since the channels are
// gathered from it.
constexpr std::size_t kChannels = 200000;

// Channel i belongs to group i % 7, and its name contains double quotes, so the JSON reply has to
// escape every name.
std::string make_playlist(std::size_t channels) {
    std::string text = "#EXTM3U\n";
    for (std::size_t i = 0; i < channels; ++i) {
        const std::string n = std::to_string(i);
        text +=
            "#EXTINF:-1 group-title=\"组" + std::to_string(i % 7) + "\",频道 \"" + n + "\"\nhttp://tv.test/" + n + "\n";
    }
    return text;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search resumes behind each hit, so overlapping matches count once. The part must not be
    // empty, or the position would never move on.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST(BigLiveList, ServedTwiceTheSecondTimeFromTheCacheWithTheSameBytes) {
    FixtureServer site;
    site.route("/big.m3u", FixtureReply::text(make_playlist(kChannels)));
    TestServer server;
    ASSERT_EQ(server
                  .send_json("PUT", "/api/sources",
                             R"({"vod":[],"live":[{"id":"big","name":"Big","url":")" + site.url("/big.m3u") + R"("}]})")
                  .status,
              200);

    // One keep-alive connection with a long limit: the reply is tens of megabytes.
    HttpConnection connection(server.port(), std::chrono::seconds(120));
    const auto first = connection.request("GET", "/api/live/channels");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.header("Content-Type"), "application/json");
    EXPECT_TRUE(first.body.starts_with(R"({"channels":[{"id":"big:)")) << first.body.substr(0, 200);
    EXPECT_TRUE(first.body.ends_with(R"("sources":[{"id":"big","name":"Big","channels":200000,"ok":true}]})"))
        << first.body.substr(first.body.size() - 200);
    // The colon after "big" belongs to channel ids; the entry in "sources" has a closing quote
    // there and is not counted.
    EXPECT_EQ(count(first.body, R"({"id":"big:)"), kChannels);
    // The last channel, 199999, falls into group 2, because 7 times 28571 is 199997.
    EXPECT_NE(first.body.find(R"("name":"频道 \"199999\"","group":"组2")"), std::string::npos);

    const auto second = connection.request("GET", "/api/live/channels");
    ASSERT_EQ(second.status, 200);
    // The strings are compared inside EXPECT_TRUE so that a failure does not print two bodies of
    // tens of megabytes.
    EXPECT_TRUE(second.body == first.body) << "the cached answer differs";
    EXPECT_EQ(site.requests().size(), 1u) << "the second answer was gathered again";
}

} // namespace
} // namespace kelvo::test
