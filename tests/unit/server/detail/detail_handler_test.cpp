// GET /api/detail called directly against a fixture site: the request sent, the body, the
// cache (lifetime, ids holding "|"), and the error replies.
#include "../http/handler_harness.hpp"

#include "kelvo/test/fixture_server.hpp"

namespace {
using namespace kelvo;
using namespace std::chrono_literals;
using server::Response;
using test::FixtureReply;

const std::string kItem = R"({"vod_id":42,"vod_name":"Film","vod_year":"2020","vod_play_from":"line1",)"
                          R"("vod_play_url":"第1集$http://m.test/1.m3u8#第2集$http://m.test/2.m3u8"})";

class DetailHandler : public ::testing::Test {
  protected:
    void SetUp() override {
        core::SourcesConfig sources;
        sources.vod.push_back({"s1", "Site One", site.url("/api.php"), false, std::nullopt});
        sources.vod.push_back({"a|b", "Bar", site.url("/bar.php"), true, std::nullopt});
        sources.vod.push_back({"a", "A", site.url("/a.php"), true, std::nullopt});
        sources.vod.push_back({"down", "Down", "http://127.0.0.1:1/api.php", true, std::nullopt});
        sources.vod.push_back({"broken", "Broken", site.url("/broken.php"), true, std::nullopt});
        sources.vod.push_back({"empty", "Empty", site.url("/empty.php"), true, std::nullopt});
        (void)h.store().replace_sources(sources);
        site.route("/api.php",
                   FixtureReply::json(R"({"code":1,"list":[)" + kItem + R"(,{"vod_id":43,"vod_name":"Other"}]})"));
        site.route("/bar.php", FixtureReply::json(R"({"list":[{"vod_id":"c","vod_name":"From Bar"}]})"));
        site.route("/a.php", FixtureReply::json(R"({"list":[{"vod_id":"b|c","vod_name":"From A"}]})"));
        FixtureReply failing = FixtureReply::json("{}");
        failing.status = 500;
        site.route("/broken.php", failing);
        site.route("/empty.php", FixtureReply::json(R"({"code":1,"list":[]})"));
    }

    Response detail(const std::string& query) {
        auto request = test::HandlerHarness::make_request("GET");
        request.query_string = query;
        return h.call(server::detail_handler, std::move(request));
    }

    test::FixtureServer site;
    test::HandlerHarness h;
};

TEST_F(DetailHandler, AsksTheSiteOnceAndAnswersFromTheCacheFor300Seconds) {
    h.state().clock.pin();
    auto reply = detail("source=%20s1%20&id=42");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(reply.body,
              R"({"sourceId":"s1","sourceName":"Site One","vodId":"42","title":"Film","subTitle":"","kind":"",)"
              R"("year":"2020","area":"","lang":"","remarks":"","poster":"","score":"","actor":"","director":"",)"
              R"("content":"","updatedAt":"","groups":[{"index":0,"name":"line1","episodes":[)"
              R"({"index":1,"name":"第1集","url":"http://m.test/1.m3u8"},{"index":2,"name":"第2集",)"
              R"("url":"http://m.test/2.m3u8"}]}],"totalEpisodes":2})");
    auto sent = site.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/api.php");
    EXPECT_EQ(sent[0].query_param("ac"), "videolist");
    EXPECT_EQ(sent[0].query_param("ids"), "42");

    h.state().clock.advance(299s);
    EXPECT_EQ(detail("source=s1&id=42").body, reply.body);
    EXPECT_EQ(site.requests().size(), 1u);

    h.state().clock.advance(1s);
    EXPECT_EQ(detail("source=s1&id=42").status, 200);
    EXPECT_EQ(site.requests().size(), 2u);
}

TEST_F(DetailHandler, IdsHoldingTheSeparatorGetTheirOwnEntries) {
    auto bar = detail("source=a%7Cb&id=c");
    auto a = detail("source=a&id=b%7Cc");
    ASSERT_EQ(bar.status, 200);
    ASSERT_EQ(a.status, 200);
    EXPECT_NE(bar.body.find(R"("title":"From Bar")"), std::string::npos);
    EXPECT_NE(a.body.find(R"("title":"From A")"), std::string::npos);
    EXPECT_EQ(site.requests().size(), 2u);
}

TEST_F(DetailHandler, ErrorReplies) {
    struct Row {
        std::string query;
        int status;
        std::string body_prefix;
    };
    const std::vector<Row> rows = {
        {"source=s1", 400, R"({"error":"缺少 source 或 id 参数"})"},
        {"source=s1&id=%20%20", 400, R"({"error":"缺少 source 或 id 参数"})"},
        {"source=nope&id=1", 404, R"({"error":"点播源不存在或已被删除"})"},
        {"source=empty&id=1", 404, R"({"error":"该源未找到对应影片"})"},
        {"source=broken&id=1", 502, R"({"error":"接口返回异常: HTTP 500"})"},
        {"source=down&id=1", 502, R"({"error":"网络请求失败: )"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        auto reply = detail(row.query);
        EXPECT_EQ(reply.status, row.status);
        EXPECT_TRUE(reply.body.starts_with(row.body_prefix)) << reply.body;
    }
    // Failures are not cached.
    const auto asked = site.requests().size();
    EXPECT_EQ(detail("source=empty&id=1").status, 404);
    EXPECT_EQ(site.requests().size(), asked + 1);
}

} // namespace
