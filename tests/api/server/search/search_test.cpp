// The keyword search against fixture sites: query rules, site selection, cache keys and
// lifetimes, failure texts, unreachable marks, time limits, ranking order and the 240 cut.
#include "search_env.hpp"

#include "kelvo/core/title_key.hpp"

namespace kelvo::test {
namespace {

using server::QueryMap;

// The fixture is built anew for each test, so caches, unreachable marks and recorded requests
// start empty.
class SearchTest : public ::testing::Test {
  protected:
    SearchEnv env;
};

TEST_F(SearchTest, MissingOrBlankKeywordIsRefused) {
    env.set_sites({{"a"}});
    env.sites.route("/a/api.php", list_reply(json::array()));
    // No keyword, an empty one, and one made of a space, a tab and the ideographic space U+3000,
    // which also counts as blank.
    for (const QueryMap& q : {QueryMap{}, QueryMap{{"wd", ""}}, QueryMap{{"wd", " \t\u3000"}}}) {
        auto r = env.search(q);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(SearchEnv::body(r), json({{"error", "缺少搜索关键词 wd"}}));
    }
    // The refusal comes before any outgoing request, to the sites as well as to the rating site.
    EXPECT_TRUE(env.sites.requests().empty());
    EXPECT_TRUE(env.rating.requests().empty());
}

// Each row pairs the pg given with the pg the site must receive. Text that is not a plain number,
// including " 2" with its leading space, falls back to 1, as do 0, negatives and 4294967296, which
// is 2^32 and would wrap to 0 in 32 bits. 51 is cut to 50, and a plus sign is accepted.
TEST_F(SearchTest, PageRules) {
    env.set_sites({{"a"}});
    env.sites.route("/a/api.php", list_reply(json::array()));
    const std::pair<const char*, const char*> rows[] = {{"0", "1"},  {"abc", "1"}, {"-2", "1"}, {"4294967296", "1"},
                                                        {" 2", "1"}, {"51", "50"}, {"+7", "7"}, {"3", "3"}};
    for (auto [pg, sent] : rows) {
        // Several rows end on page 1, and a cached reply would leave no request to inspect.
        env.state->search_cache.clear_all();
        env.sites.clear_requests();
        env.search({{"wd", "x"}, {"pg", pg}});
        auto reqs = env.site_requests("a");
        ASSERT_EQ(reqs.size(), 1u) << pg;
        EXPECT_EQ(reqs[0].query_param("pg"), sent) << pg;
        EXPECT_EQ(reqs[0].query_param("ac"), "videolist");
        EXPECT_EQ(reqs[0].query_param("wd"), "x");
    }
}

// Page 2 is asked first, so the rating fixture is still untouched when its silence is checked; the
// same keyword on page 1 then proves that it would be asked. Other tests here pass pg=2 to leave
// the person lookup out.
TEST_F(SearchTest, LaterPagesNeverAskForAPerson) {
    env.set_sites({{"a"}});
    env.sites.route("/a/api.php", list_reply(json::array()));
    env.search({{"wd", "张三"}, {"pg", "2"}});
    EXPECT_TRUE(env.rating.requests().empty());
    env.search({{"wd", "张三"}});
    EXPECT_FALSE(env.rating.requests().empty());
}

TEST_F(SearchTest, TrimmedQueryIsSearchedAndEchoed) {
    env.set_sites({{"a"}});
    env.sites.route("/a/api.php", list_reply(json::array({vod("1", "狂飙")})));
    // An ASCII space in front and an ideographic space behind are both trimmed, for the site
    // request as well as for the echoed query.
    auto body = SearchEnv::body(env.search({{"wd", " 狂飙\u3000"}}));
    EXPECT_EQ(body["query"], "狂飙");
    EXPECT_EQ(env.site_requests("a").at(0).query_param("wd"), "狂飙");
    ASSERT_EQ(body["results"].size(), 1u);
    EXPECT_EQ(body["results"][0]["key"], "狂飙");
}

// Sites a and b are enabled and c is not, which separates "no selection" from "a selection that
// matches nothing".
TEST_F(SearchTest, SiteSelectionAndCacheKeys) {
    env.set_sites({{"a"}, {"b"}, {"c", false}});
    for (auto id : {"a", "b", "c"})
        env.sites.route(std::string("/") + id + "/api.php", list_reply(json::array({vod("1", "x")})));

    // A sources value of only blanks and commas names no site and means all enabled ones, so two
    // are asked.
    auto all = SearchEnv::body(env.search({{"wd", "x"}, {"pg", "2"}, {"sources", " , ,,"}}));
    EXPECT_EQ(all["sourceCount"], 2);
    EXPECT_TRUE(env.site_requests("c").empty());

    // Naming sites explicitly neither enables c nor falls back to the full list when zz is
    // unknown: the reply is a normal one with no sources.
    auto disabled = SearchEnv::body(env.search({{"wd", "x"}, {"sources", "c,zz"}}));
    auto expected = json::parse(R"({"query":"x","tookMs":0,"results":[],"failures":[],"sourceCount":0})");
    // The duration varies from run to run, so it is copied over to let the rest be compared as a
    // whole.
    expected["tookMs"] = disabled["tookMs"];
    EXPECT_EQ(disabled, expected);
    EXPECT_FALSE(disabled.contains("person"));

    // Starts the request counts below from zero.
    env.state->search_cache.clear_all();
    env.sites.clear_requests();
    auto ba = SearchEnv::body(env.search({{"wd", "x"}, {"pg", "2"}, {"sources", "b,a"}}));
    EXPECT_EQ(ba["sourceCount"], 2);
    // The order of the ids is part of the cache key, so "a,b" does not find the reply stored for
    // "b,a".
    env.search({{"wd", "x"}, {"pg", "2"}, {"sources", "a,b"}}); // another key: asks again
    EXPECT_EQ(env.site_requests("a").size(), 2u);
    auto again = SearchEnv::body(env.search({{"wd", "x"}, {"pg", "2"}, {"sources", "b,a"}}));
    EXPECT_EQ(env.site_requests("a").size(), 2u); // from the cache, with the first tookMs
    EXPECT_EQ(again, ba);
    // One entry for "b,a" and one for "a,b"; the repeated query added none.
    EXPECT_EQ(env.state->search_cache.size(), 2u);
}

// With the clock pinned, time moves only through advance. The reply stored at 0 s still serves at
// 59 s and has expired at exactly 60 s. The second reply is then 0 s old, so the third request can
// only come from the clearing call.
TEST_F(SearchTest, KeywordRepliesLiveSixtySecondsAndGoWhenSourcesAreSaved) {
    env.state->clock.pin();
    env.set_sites({{"a"}});
    env.sites.route("/a/api.php", list_reply(json::array({vod("1", "x")})));
    const QueryMap q{{"wd", "x"}, {"pg", "2"}};
    env.search(q);
    env.state->clock.advance(std::chrono::seconds(59));
    env.search(q);
    EXPECT_EQ(env.site_requests("a").size(), 1u);
    env.state->clock.advance(std::chrono::seconds(1));
    env.search(q);
    EXPECT_EQ(env.site_requests("a").size(), 2u);
    server::clear_caches_after_sources_saved(*env.state);
    env.search(q);
    EXPECT_EQ(env.site_requests("a").size(), 3u);
}

// Six sites, one for each outcome: items, an HTTP error, a refused connection, no answer, an empty
// result and an API refusal. Four count as failures, listed in site order.
TEST_F(SearchTest, FailureTextsAndUnreachableMarks) {
    env.set_sites({{"ok"}, {"bad"}, {"refused", true, "http://127.0.0.1:1/api.php"}, {"slow"}, {"empty"}, {"refusal"}});
    env.sites.route("/ok/api.php", list_reply(json::array({vod("1", "x")})));
    FixtureReply bad = FixtureReply::json(R"({"msg":"down"})");
    bad.status = 502;
    env.sites.route("/bad/api.php", bad);
    FixtureReply slow;
    slow.never_answer = true;
    env.sites.route("/slow/api.php", slow);
    // Both replies carry code 0; the message decides. 暂无数据 means there are no matches and is no
    // failure, while 密钥错误 below is reported as one.
    env.sites.route("/empty/api.php", FixtureReply::json(R"({"code":0,"msg":"暂无数据"})"));
    env.sites.route("/refusal/api.php", FixtureReply::json(R"({"code":0,"msg":"密钥错误"})"));

    auto body = SearchEnv::body(env.search({{"wd", "x"}, {"pg", "2"}}));
    EXPECT_EQ(body["sourceCount"], 6);
    ASSERT_EQ(body["failures"].size(), 4u) << body["failures"].dump();
    const auto& f = body["failures"];
    EXPECT_EQ(f[0], json({{"sourceId", "bad"}, {"sourceName", "站点bad"}, {"error", "接口返回异常: HTTP 502"}}));
    EXPECT_EQ(f[1]["sourceId"], "refused");
    // Only the prefix is compared, because the rest describes the network error itself.
    EXPECT_TRUE(f[1]["error"].get<std::string>().starts_with("网络请求失败: ")) << f[1]["error"];
    EXPECT_EQ(f[2], json({{"sourceId", "slow"}, {"sourceName", "站点slow"}, {"error", "接口返回异常: 请求超时"}}));
    EXPECT_EQ(f[3]["error"], "接口返回异常: code=0: 密钥错误");
    EXPECT_EQ(body["results"].size(), 1u);

    // Only sites that gave no HTTP answer are marked. An error status or a refusal in the body
    // still shows that the site can be reached.
    for (auto id : {"refused", "slow"}) EXPECT_TRUE(server::is_unreachable(*env.state, id)) << id;
    // The request that ran out of time was abandoned, not left open.
    EXPECT_TRUE(env.sites.wait_for_closed(1, std::chrono::seconds(2)));
    for (auto id : {"ok", "bad", "empty", "refusal"}) EXPECT_FALSE(server::is_unreachable(*env.state, id)) << id;

    env.sites.clear_requests();
    // A new keyword, so the cache cannot answer. The two marked sites are skipped and no longer
    // counted, which leaves 6 - 2 = 4, with bad and refusal failing again.
    auto later = SearchEnv::body(env.search({{"wd", "y"}, {"pg", "2"}}));
    EXPECT_EQ(later["sourceCount"], 4);
    EXPECT_EQ(later["failures"].size(), 2u);
    EXPECT_TRUE(env.site_requests("slow").empty());
}

// Keeping such a reply would go on showing the failure after the sites have recovered, so the same
// query must ask them again.
TEST_F(SearchTest, ReplyWhereEverySiteFailedIsNotCached) {
    env.set_sites({{"a"}, {"b"}});
    FixtureReply down = FixtureReply::json("{}");
    down.status = 500;
    env.sites.route("/a/api.php", down);
    env.sites.route("/b/api.php", down);
    const QueryMap q{{"wd", "x"}, {"pg", "2"}};
    auto body = SearchEnv::body(env.search(q));
    EXPECT_EQ(body["results"], json::array());
    EXPECT_EQ(body["failures"].size(), 2u);
    env.search(q);
    EXPECT_EQ(env.site_requests("a").size(), 2u);
    EXPECT_EQ(env.state->search_cache.size(), 0u);
}

// Site a answers 150 ms after b, yet its titles and offers come first. x同名 and X同名 differ only in
// case and fall into one group, titled as a wrote it.
TEST_F(SearchTest, OrderFollowsTheSiteListNotTheAnswerOrder) {
    env.use_real_time_limits(); // a answers late, but well inside its limit
    env.set_sites({{"a"}, {"b"}});
    FixtureReply late = list_reply(json::array({vod("a1", "x1"), vod("a2", "x同名")}));
    late.delay = std::chrono::milliseconds(150);
    env.sites.route("/a/api.php", late);
    env.sites.route("/b/api.php", list_reply(json::array({vod("b1", "x2"), vod("b2", "X同名")})));
    auto body = SearchEnv::body(env.search({{"wd", "x"}, {"pg", "2"}}));
    std::vector<std::string> titles;
    for (auto& g : body["results"]) titles.push_back(g["title"]);
    // x1 and x2 tie (prefix); x同名 holds two offers and ranks above them.
    EXPECT_EQ(titles, (std::vector<std::string>{"x同名", "x1", "x2"}));
    EXPECT_EQ(body["results"][0]["sources"][0]["sourceId"], "a");
    EXPECT_EQ(body["results"][0]["sources"][1]["sourceId"], "b");
}

// The 300 names all differ, so no two items merge and the cut alone brings the count down to 240.
TEST_F(SearchTest, KeywordRepliesAreCutTo240) {
    env.set_sites({{"a"}});
    json items = json::array();
    for (int i = 0; i < 300; ++i) items.push_back(vod(std::to_string(i), "x" + std::to_string(i)));
    env.sites.route("/a/api.php", list_reply(items));
    auto body = SearchEnv::body(env.search({{"wd", "x"}, {"pg", "2"}}));
    EXPECT_EQ(body["results"].size(), 240u);
}

// Two spellings of one title merge under the key moviea. The preferred site b leads the offers
// although a is first in the list, while the title still comes from a. The year is reduced from
// "2021年" to "2021".
TEST_F(SearchTest, WriteShapeOfGroupsAndOffers) {
    env.set_sites({{"a"}, {"b"}});
    env.set_preferred("b");
    env.sites.route(
        "/a/api.php",
        list_reply(json::array({vod(
            "1", "Movie A",
            {{"vod_pic", "http://p/a.jpg"}, {"vod_year", "2021年"}, {"vod_score", "7.5"}, {"type_name", "剧情片"}})})));
    env.sites.route(
        "/b/api.php",
        list_reply(json::array({vod(
            "9", "movie a", {{"vod_pic", "https://p/b.jpg"}, {"vod_score", "8.1"}, {"vod_director", "导演甲"}})})));
    // The ordered parser keeps the keys as they were written, which the plain json type would
    // sort.
    auto body = nlohmann::ordered_json::parse(env.search({{"wd", "movie a"}, {"pg", "2"}}).body_bytes());
    ASSERT_EQ(body["results"].size(), 1u);
    const auto& g = body["results"][0];
    // Comparing the dumps checks key order too; parsing the expected text first removes its line
    // breaks and indentation. The offer of a has no director key at all, whereas other missing
    // texts are written as empty strings.
    EXPECT_EQ(g.dump(),
              nlohmann::ordered_json::parse(R"({"key":"moviea","title":"Movie A","year":"2021","kind":"剧情片",
        "poster":"https://p/b.jpg","score":"8.1","remarks":"","area":"","lang":"","director":"导演甲","actor":"",
        "sources":[
         {"sourceId":"b","sourceName":"站点b","vodId":"9","remarks":"","episodes":0,"poster":"https://p/b.jpg",
          "year":"","score":"8.1","kind":"","area":"","lang":"","director":"导演甲"},
         {"sourceId":"a","sourceName":"站点a","vodId":"1","remarks":"","episodes":0,"poster":"http://p/a.jpg",
          "year":"2021","score":"7.5","kind":"剧情片","area":"","lang":""}]})")
                  .dump());
}

} // namespace
} // namespace kelvo::test
