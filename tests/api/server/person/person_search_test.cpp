// The person phase against a fixture rating site: both lookup phases, their requests and limits,
// the celebrity-id check, the person reply with its cache lifetime, per-site stop and failure texts.
#include "../search/search_env.hpp"

namespace kelvo::test {
namespace {

using server::QueryMap;

// Drives a search for a person's name through SearchEnv, where one fixture server plays the rating
// site and another the video sites. A suggestion yields a celebrity id, the id yields a list of
// works, and each title is then searched on the configured sites; when suggestions fail, a credit
// search takes over, and when no work is found, the plain keyword search answers. The tests read
// the reply and also the requests that the fixtures recorded, since much of the behaviour shows
// only in what was or was not asked. Routes and sites must be set before env.search.
json celebrity(std::string id, std::string title) {
    return json{{"type", "celebrity"},
                {"id", std::move(id)},
                {"title", std::move(title)},
                {"sub_title", "Zhang San"},
                {"img", "https://img.example/p.jpg"}};
}

// The rating sits in an object of its own under "value", and the title and year are what the hits
// on the sites are compared with.
json acted(std::string title, std::string year, double rating) {
    return json{
        {"roles", {"演员"}},
        {"work",
         {{"title", std::move(title)}, {"type", "movie"}, {"year", std::move(year)}, {"rating", {{"value", rating}}}}}};
}

// The default suggestion is one celebrity, 1001, whose title equals the name searched for. Tests
// that need another outcome route the same path again before searching.
class PersonSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env.rating.route("/j/subject_suggest", FixtureReply::json(json::array({celebrity("1001", "张三")}).dump()));
    }
    // Routed for id 1001 alone, so a request with any other id does not get this list.
    void works(json list) {
        env.rating.route("/rexxar/api/v2/celebrity/1001/works",
                         FixtureReply::json(json{{"works", std::move(list)}}.dump()));
    }
    // Compares the path without its query string, so requests with different parameters are
    // counted together.
    std::vector<FixtureRequest> rating_requests(std::string_view path) const {
        std::vector<FixtureRequest> out;
        for (auto& r : env.rating.requests()) {
            if (r.path == path) out.push_back(r);
        }
        return out;
    }
    SearchEnv env;
};

TEST_F(PersonSearchTest, PersonReplyListsFoundWorksInWorksOrder) {
    // With the clock pinned, the age of the cached reply changes only through advance(), which
    // makes the check at the exact second below possible.
    env.state->clock.pin();
    works(json::array({acted("甲", "2020", 8.0), acted("乙", "2019", 9.0), acted("丙", "2018", 7.0)}));
    env.set_sites({{"a"}, {"b"}, {"c"}});
    // Routes that include a query answer that one title, so each work can get its own hits. The
    // second hit has the right year but a longer title, and must not become a source.
    env.sites.route("/a/api.php?wd=乙", list_reply(json::array({vod("a1", "乙", {{"vod_year", "2019"}}),
                                                                vod("a2", "乙前传", {{"vod_year", "2019"}})})));
    // The work is from 2020 and the hit from 2021: a difference of one year still counts as the
    // same work.
    env.sites.route("/a/api.php?wd=甲", list_reply(json::array({vod("a3", "甲", {{"vod_year", "2021"}})})));
    // 2010 against 2018 is eight years apart, so the equal title does not help and the work stays
    // unmatched.
    env.sites.route("/a/api.php?wd=丙",
                    list_reply(json::array({vod("a4", "丙", {{"vod_year", "2010"}})}))); // year too far
    env.sites.route("/b/api.php", list_reply(json::array({vod("b1", "甲", {{"vod_year", "2020"}})})));
    FixtureReply down = FixtureReply::json("{}");
    down.status = 502;
    env.sites.route("/c/api.php", down);

    // The surrounding spaces must be gone in the request to the rating site and in the cache
    // lookup: the searches further down use the bare name and hit the same entry.
    auto r = env.search({{"wd", " 张三 "}});
    auto body = nlohmann::ordered_json::parse(r.body);
    ASSERT_TRUE(body.contains("person")) << r.body;
    EXPECT_EQ(
        body["person"].dump(),
        R"({"id":"1001","name":"张三","english":"Zhang San","poster":"https://img.example/p.jpg","totalWorks":3,"matchedWorks":2})");
    // Three works were listed but only two found, hence totalWorks 3 and matchedWorks 2 above.
    ASSERT_EQ(body["results"].size(), 2u);
    EXPECT_EQ(body["results"][0]["title"], "乙"); // rated 9.0: first in the works list
    EXPECT_EQ(body["results"][0]["sources"].size(), 1u);
    EXPECT_EQ(body["results"][1]["title"], "甲");
    // One hit each from a and b, merged into a single result although their years differ.
    EXPECT_EQ(body["results"][1]["sources"].size(), 2u);
    // c failed every title; it is listed once, with the person phase's double prefix.
    EXPECT_EQ(body["failures"].dump(),
              R"([{"sourceId":"c","sourceName":"站点c","error":"接口返回异常: 接口返回异常: HTTP 502"}])");
    // The failed site counts too.
    EXPECT_EQ(body["sourceCount"], 3);

    // The requests: suggestion with the trimmed query and its headers, then the works.
    auto suggest = rating_requests("/j/subject_suggest");
    ASSERT_EQ(suggest.size(), 1u);
    EXPECT_EQ(suggest[0].query_param("q"), "张三");
    EXPECT_EQ(suggest[0].header("Accept"), "application/json, text/plain, */*");
    EXPECT_EQ(suggest[0].header("Referer"), "https://movie.douban.com/");
    EXPECT_EQ(suggest[0].header("User-Agent")->size(), 111u);
    auto works_req = rating_requests("/rexxar/api/v2/celebrity/1001/works");
    ASSERT_EQ(works_req.size(), 1u);
    EXPECT_EQ(works_req[0].query, "start=0&count=50");
    EXPECT_EQ(works_req[0].header("Referer"), "https://m.douban.com/movie/celebrity/1001/");
    // One request per work, three in all, and only for the first page.
    for (auto& s : env.site_requests("a")) EXPECT_EQ(s.query_param("pg"), "1");
    EXPECT_EQ(env.site_requests("a").size(), 3u);

    // A person reply lives 1800 s.
    env.state->clock.advance(std::chrono::seconds(1799));
    // 1799 s after the first search the reply still comes from the cache, so the rating site sees
    // no second request.
    env.search({{"wd", "张三"}});
    EXPECT_EQ(rating_requests("/j/subject_suggest").size(), 1u);
    // This makes exactly 1800 s, and the entry has already expired: the lifetime does not include
    // its last second.
    env.state->clock.advance(std::chrono::seconds(1));
    env.search({{"wd", "张三"}});
    EXPECT_EQ(rating_requests("/j/subject_suggest").size(), 2u);
}

TEST_F(PersonSearchTest, CelebrityIdOutsideDigitsNeverReachesARequestPath) {
    // The title matches, so only the id can stop this entry. Put into a path unchecked, its "../"
    // parts would lead to a different address on the site.
    env.rating.route("/j/subject_suggest",
                     FixtureReply::json(json::array({celebrity("1001/../../search", "张三")}).dump()));
    env.set_sites({{"a"}});
    env.sites.route("/a/api.php", list_reply(json::array()));
    env.search({{"wd", "张三"}});
    for (auto& r : env.rating.requests()) EXPECT_EQ(r.path.find("celebrity"), std::string::npos) << r.target;
    // The suggestion phase counts as failed: the credit search runs.
    auto credit = rating_requests("/rexxar/api/v2/search/movie");
    // The name goes out percent-encoded as UTF-8, three bytes for each character.
    ASSERT_EQ(credit.size(), 1u);
    EXPECT_EQ(credit[0].query, "q=%E5%BC%A0%E4%B8%89&start=0&count=50");
    EXPECT_EQ(credit[0].header("Referer"), "https://m.douban.com/");
}

TEST_F(PersonSearchTest, OutcomesOfTheSuggestionPhase) {
    struct Row {
        const char* name;
        FixtureReply suggest;
        bool credit_search;
    };
    FixtureReply slow;
    slow.never_answer = true;
    // A list that holds only other people is a valid answer and ends the person phase. An empty
    // list, an unreadable one or a time-out counts as a failed lookup, and the credit search is
    // tried next.
    const Row rows[] = {
        {"nobody matches: no further request", FixtureReply::json(json::array({celebrity("7", "李四")}).dump()), false},
        {"empty list", FixtureReply::json("[]"), true},
        {"not JSON", FixtureReply::text("<html>"), true},
        {"no answer within the limit", slow, true},
    };
    env.set_sites({{"a"}});
    env.sites.route("/a/api.php", list_reply(json::array()));
    for (const auto& r : rows) {
        env.rating.route("/j/subject_suggest", r.suggest);
        env.rating.clear_requests();
        // Each row searches the same name, so without this the later rows would be answered from
        // the cache and send no request at all.
        env.state->search_cache.clear_all();
        auto body = SearchEnv::body(env.search({{"wd", "张三"}}));
        EXPECT_FALSE(body.contains("person")) << r.name;
        EXPECT_EQ(rating_requests("/rexxar/api/v2/search/movie").size(), r.credit_search ? 1u : 0u) << r.name;
        // Id 7 belongs to the person with the other name, whose works must not be fetched.
        EXPECT_TRUE(rating_requests("/rexxar/api/v2/celebrity/7/works").empty()) << r.name;
    }
}

TEST_F(PersonSearchTest, CreditSearchFindsThePersonWhenSuggestionsFail) {
    env.rating.route("/j/subject_suggest", FixtureReply::json("[]"));
    // The searched name stands in the last part of the subtitle, behind the part with the
    // director, and shares it with a second name.
    const char* credited = "2020 / 中国大陆 / 剧情 / 导演乙 / 张三 李四";
    json items = json::array();
    for (auto [title, rating] : {std::pair{"甲", 7.0}, std::pair{"乙", 8.0}, std::pair{"丙", 9.0}}) {
        json target{{"title", title}, {"card_subtitle", credited}, {"year", "2020"}, {"rating", {{"value", rating}}}};
        items.push_back(json{{"target", target}});
    }
    // The total is deliberately larger than the three items sent: totalWorks must repeat the
    // site's 40 and not count the list.
    env.rating.route("/rexxar/api/v2/search/movie", FixtureReply::json(json{{"items", items}, {"total", 40}}.dump()));
    env.set_sites({{"a"}});
    env.sites.route("/a/api.php", list_reply(json::array()));
    env.sites.route("/a/api.php?wd=乙", list_reply(json::array({vod("1", "乙", {{"vod_year", "2020"}})})));
    auto body = nlohmann::ordered_json::parse(env.search({{"wd", "张三"}}).body);
    ASSERT_TRUE(body.contains("person"));
    // A credit search brings no celebrity entry, so id, english and poster stay empty. Only 乙 has
    // a hit on the site, hence one matched work.
    EXPECT_EQ(body["person"].dump(),
              R"({"id":"","name":"张三","english":"","poster":"","totalWorks":40,"matchedWorks":1})");
}

TEST_F(PersonSearchTest, WorksNoSiteHasFallBackToTheKeywordPhase) {
    works(json::array({acted("甲", "2020", 8.0)}));
    env.set_sites({{"a"}});
    env.sites.route("/a/api.php", list_reply(json::array({vod("1", "张三的故事")})));
    // The site does answer the search for the work, but with a different title, so the person
    // phase ends without a match.
    env.sites.route("/a/api.php?wd=甲", list_reply(json::array({vod("2", "别的")})));
    auto body = SearchEnv::body(env.search({{"wd", "张三"}}));
    EXPECT_FALSE(body.contains("person"));
    ASSERT_EQ(body["results"].size(), 1u);
    EXPECT_EQ(body["results"][0]["title"], "张三的故事");
    auto reqs = env.site_requests("a");
    // The first request looked for the work, the second for the name itself; the general route
    // answers that one.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].query_param("wd"), "张三");
}

TEST_F(PersonSearchTest, ADeadSiteStopsAfterItsFirstTimeOut) {
    json list = json::array();
    // Ratings fall from 9.0 to 7.5, so the list is already in rating order and the titles are
    // searched from 0 upwards.
    for (int i = 0; i < 16; ++i) list.push_back(acted("作品" + std::to_string(i), "2020", 9.0 - i * 0.1));
    works(list);
    // The two bad sites fail differently: slow accepts the request and never answers, while the
    // address of refused normally has no listener, so connecting fails at once.
    env.set_sites({{"a"}, {"slow"}, {"refused", true, "http://127.0.0.1:1/api.php"}});
    env.sites.route("/a/api.php", list_reply(json::array()));
    env.sites.route("/a/api.php?wd=作品3", list_reply(json::array({vod("1", "作品3", {{"vod_year", "2020"}}),
                                                                   vod("2", "作品3")}))); // no year: not the work
    FixtureReply slow;
    slow.never_answer = true;
    env.sites.route("/slow/api.php", slow);

    auto body = SearchEnv::body(env.search({{"wd", "张三"}}));
    ASSERT_TRUE(body.contains("person")) << body.dump();
    EXPECT_EQ(body["person"]["matchedWorks"], 1);
    EXPECT_EQ(body["results"][0]["sources"].size(), 1u);
    // The eight searches in flight when the first one timed out; the other eight are skipped.
    EXPECT_EQ(env.site_requests("slow").size(), 8u);
    // The healthy site is asked for all 16 works; giving up on one site must not shorten the
    // search on the others.
    EXPECT_EQ(env.site_requests("a").size(), 16u);
    // Several titles failed on each bad site, yet each site is listed once.
    ASSERT_EQ(body["failures"].size(), 2u);
    EXPECT_EQ(body["failures"][0]["sourceId"], "refused");
    // Only the beginning is compared, because the rest is the detail of the network error. A
    // failed connection has the prefix once, while the time-out below carries it twice.
    EXPECT_TRUE(body["failures"][0]["error"].get<std::string>().starts_with("接口返回异常: 网络请求失败: "));
    EXPECT_EQ(body["failures"][1]["error"], "接口返回异常: 接口返回异常: 请求超时");
    // The searches that ran out of time were abandoned: their connections are closed.
    EXPECT_TRUE(env.sites.wait_for_closed(8, std::chrono::seconds(2)));
    // The person phase marks nothing unreachable.
    EXPECT_FALSE(server::is_unreachable(*env.state, "slow"));
}

} // namespace
} // namespace kelvo::test
