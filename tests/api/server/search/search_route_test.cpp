// GET /api/search and GET /api/category through the running server: query decoding, refusals
// and the JSON replies on the wire.
#include "kelvo/test/fixture_server.hpp"
#include "kelvo/test/test_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace kelvo::test {
namespace {

using json = nlohmann::json;

// Covers what SearchEnv bypasses by calling the handlers directly: the request line, the decoding
// of the query and the reply headers.
TEST(SearchRoutes, AnswerThroughTheServer) {
    FixtureServer site;
    FixtureServer rating;
    ::setenv("KELVO_RATING_ORIGIN", rating.origin().c_str(), 1);
    // The id is a JSON number here, while the vod helper of the other tests sends strings.
    site.route("/api.php", FixtureReply::json(R"({"code":1,"list":[{"vod_id":1,"vod_name":"狂飙"}]})"));
    TestServerOptions options;
    options.files["sources.json"] = json{
        {"vod", {{{"id", "a"}, {"name", "甲"}, {"url", site.url("/api.php")}, {"enabled", true}}}},
        {"live", json::array()}}.dump();
    TestServer server(options);

    // The plus sign decodes to a space, so the keyword is present but blank after trimming.
    auto blank = server.get("/api/search?wd=+");
    EXPECT_EQ(blank.status, 400);
    EXPECT_EQ(blank.body, R"({"error":"缺少搜索关键词 wd"})");
    EXPECT_EQ(blank.header("Content-Type"), "application/json");

    // The escapes are the UTF-8 bytes of 狂飙, three for each character. Page 2 keeps the person
    // lookup out of the request.
    auto found = server.get("/api/search?wd=%E7%8B%82%E9%A3%99&pg=2&sources=a");
    ASSERT_EQ(found.status, 200) << found.body;
    auto body = json::parse(found.body);
    EXPECT_EQ(body["query"], "狂飙");
    EXPECT_EQ(body["sourceCount"], 1);
    EXPECT_EQ(body["results"].at(0)["sources"].at(0)["sourceName"], "甲");

    // The section name is refused with its own error text.
    auto unknown = server.get("/api/category?section=Anime");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.body, R"({"error":"未知的分类分区"})");
}

} // namespace
} // namespace kelvo::test
