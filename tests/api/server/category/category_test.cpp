// Category browsing against fixture sites: section and query rules, class lists kept 6 h,
// fitting and chosen classes, the hot-tv mix, the 18-request window, paging, failures, caching.
#include "../search/search_env.hpp"

#include <mutex>

namespace kelvo::test {
namespace {

using server::QueryMap;

// Builds the class-list body a fixture site sends, such as
// {"class":[{"type_id":1,"type_name":"动作片"}]}. The array is created explicitly, so an empty list
// is written as [] and not as null; a test can then tell a site without classes from a site whose
// class list fails.
json classes(std::vector<std::pair<int, std::string>> list) {
    json a = json::array();
    for (auto& [id, name] : list) a.push_back({{"type_id", id}, {"type_name", name}});
    return json{{"class", a}};
}

// GoogleTest builds a new fixture object for each test, so the cached replies, kept class lists
// and site flags held in env do not carry over from one test to the next.
class CategoryTest : public ::testing::Test {
  protected:
    // Answers only the ac=list request of a site. Page requests use ac=videolist and need a route
    // of their own, which lets a test make one kind fail while the other works.
    void class_list(const std::string& site, std::vector<std::pair<int, std::string>> list) {
        env.sites.route("/" + site + "/api.php?ac=list", FixtureReply::json(classes(std::move(list)).dump()));
    }
    // Lists the class pages a site was asked for as "class@page", so "3@1" is class 3, page 1.
    // Requests without a t parameter, meaning class lists and latest pages, are passed over; an
    // empty result therefore does not mean that the site was left alone.
    std::vector<std::string> pages_asked(const std::string& site) const {
        std::vector<std::string> t;
        for (auto& r : env.site_requests(site)) {
            if (auto v = r.query_param("t")) t.push_back(*v + "@" + r.query_param("pg").value_or(""));
        }
        return t;
    }
    // Counts the class-list requests by adding up comparisons. A request without an ac parameter
    // compares unequal and adds nothing.
    std::size_t list_requests(const std::string& site) const {
        std::size_t n = 0;
        for (auto& r : env.site_requests(site)) n += r.query_param("ac") == "list";
        return n;
    }
    SearchEnv env;
};

TEST_F(CategoryTest, SectionAndPageRules) {
    // The section is required and matched with its case: a missing one, "Anime" and "films" all
    // get the same refusal.
    for (const QueryMap& q : {QueryMap{}, QueryMap{{"section", "Anime"}}, QueryMap{{"section", "films"}}}) {
        auto r = env.category(q);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, R"({"error":"未知的分类分区"})");
    }
    // The page is held between 1 and 20: "21" becomes 20, while "0" and "-1" become 1. A plus sign
    // is accepted, but text that is not wholly a number falls back to 1, and so does " 2", because
    // the page is not trimmed as the section is.
    const std::pair<const char*, int> pages[] = {{"0", 1}, {"21", 20}, {"+3", 3}, {"-1", 1}, {"abc", 1}, {" 2", 1}};
    for (auto [pg, page] : pages) {
        auto body = SearchEnv::body(env.category({{"section", " anime "}, {"pg", pg}}));
        EXPECT_EQ(body["page"], page) << pg;
    }
    // No enabled site: every member written, and the reply is kept.
    auto r = env.category({{"section", "anime"}});
    // Parsed with the ordered type, which keeps members in the order they were written, so the
    // comparison below also checks that order; the plain json type would sort them. The measured
    // time is set to zero because it differs from run to run.
    auto body = nlohmann::ordered_json::parse(r.body_bytes());
    body["tookMs"] = 0;
    EXPECT_EQ(body.dump(),
              R"({"section":"anime","title":"日本动画","subtitle":"新番 · 剧场版 · 日系动漫精选","page":1,)"
              R"("hasMore":false,"total":0,"results":[],"failures":[],"providers":[],"tookMs":0})");
    // The seven accepted requests leave three entries because the key holds the page after it was
    // read: "0", "-1", "abc", " 2" and the request without a page share page 1. The three refusals
    // add nothing.
    EXPECT_EQ(env.state->category_cache.size(), 3u); // pages 1, 20 and 3
}

// With the clock pinned, only the advance calls below move time, so the six-hour edge can be
// tested to the second.
TEST_F(CategoryTest, FittingClassesAreAskedAndClassListsKeptSixHours) {
    env.state->clock.pin();
    env.set_sites({{"a"}, {"b"}});
    // Classes 1, 3 and 4 fit hot-movie. The animation classes 2 and 5 do not, even though the name
    // of class 2 contains the word for film.
    class_list("a", {{1, "动作片"}, {2, "动画电影"}, {3, "剧情片"}, {4, "纪录片"}, {5, "日本动漫"}});
    std::vector<std::pair<int, std::string>> ten;
    for (int i = 1; i <= 10; ++i) ten.push_back({100 + i, "片" + std::to_string(i)});
    class_list("b", ten);
    env.sites.route("/a/api.php?ac=videolist&t=1",
                    list_reply(json::array({vod("1", "速度", {{"type_name", "动作片"}})})));
    env.sites.route("/a/api.php?ac=videolist", list_reply(json::array()));
    env.sites.route("/b/api.php?ac=videolist", list_reply(json::array()));

    auto body = SearchEnv::body(env.category({{"section", "hot-movie"}}));
    EXPECT_EQ(pages_asked("a"), (std::vector<std::string>{"1@1", "3@1", "4@1"}));
    EXPECT_EQ(pages_asked("b").size(), 8u); // ten fitting classes, the first eight asked
    // Providers name each fitting class, whether or not its page was asked: three from a and ten
    // from b make 13, although b was sent only eight page requests.
    ASSERT_EQ(body["providers"].size(), 13u);
    EXPECT_EQ(body["providers"][0], json({{"id", "a"}, {"name", "站点a"}, {"typeName", "动作片"}}));
    EXPECT_EQ(body["providers"][2]["typeName"], "纪录片");
    ASSERT_EQ(body["results"].size(), 1u);
    EXPECT_EQ(body["total"], 1);
    EXPECT_EQ(body["hasMore"], true);

    // One second short of six hours the list is still in use. The request moves on to page 2
    // because page 1 would be answered from the reply cache and would show nothing about the class
    // list.
    env.state->clock.advance(std::chrono::hours(6) - std::chrono::seconds(1));
    env.category({{"section", "hot-movie"}, {"pg", "2"}});
    EXPECT_EQ(list_requests("a"), 1u);
    EXPECT_EQ(pages_asked("a").back(), "4@2");
    // The age is now exactly six hours, and that already counts as expired: the list is fetched a
    // second time.
    env.state->clock.advance(std::chrono::seconds(1));
    env.category({{"section", "hot-movie"}, {"pg", "3"}});
    EXPECT_EQ(list_requests("a"), 2u);
}

TEST_F(CategoryTest, TypeFilterChoosesClassesByCompactForm) {
    env.set_sites({{"a"}});
    class_list("a", {{1, "日本动漫"}, {2, "国产动漫"}, {3, "TVB剧"}});
    env.sites.route("/a/api.php?ac=videolist", list_reply(json::array()));
    // Each row gives a section, a type filter and the class pages expected. Spaces and letter case
    // do not matter, so "日本 动漫" finds class 1 and "tvb剧" finds "TVB剧". Part of a name is enough,
    // so "动漫" takes classes 1 and 2, and "all" takes every class that fits the section.
    const std::tuple<const char*, const char*, std::vector<std::string>> rows[] = {
        {"anime", "日本 动漫", {"1@1"}},
        {"anime", "动漫", {"1@1", "2@1"}},
        {"anime", "all", {"1@1", "2@1"}},
        {"hot-tv", "tvb剧", {"3@1"}},
        {"hot-tv", "  ", {}}, // no filter: hot-tv mixes latest pages and asks no class page
    };
    for (const auto& [section, type, asked] : rows) {
        // Forgets the requests of the row before, so that pages_asked shows this row alone.
        env.sites.clear_requests();
        env.category({{"section", section}, {"type", type}});
        EXPECT_EQ(pages_asked("a"), asked) << section << " / " << type;
    }
}

TEST_F(CategoryTest, HotTvMixesLatestPagesOfTelevision) {
    env.set_sites({{"a"}, {"b"}, {"c"}});
    class_list("a", {{1, "国产剧"}, {2, "动作片"}});
    class_list("b", {});
    FixtureReply down = FixtureReply::json("{}");
    down.status = 500;
    // The route names no query, so it answers both the class list and the latest page of c with
    // the same error.
    env.sites.route("/c/api.php", down);
    // Items are picked one by one from the latest page: 剧一 by its type name, while 剧二 is given no
    // type name here and still counts as television. The film 片一 is dropped, and so is the variety
    // show from b.
    env.sites.route("/a/api.php?ac=videolist", list_reply(json::array({
                                                   vod("1", "剧一", {{"type_name", "国产剧"}}),
                                                   vod("2", "片一", {{"type_name", "动作片"}}),
                                                   vod("3", "剧二", {{"type_id", "13"}, {"vod_remarks", "电视剧"}}),
                                               })));
    env.sites.route("/b/api.php?ac=videolist",
                    list_reply(json::array({vod("4", "综艺一", {{"type_name", "大陆综艺"}})})));

    auto body = SearchEnv::body(env.category({{"section", "hot-tv"}, {"pg", "2"}}));
    std::vector<std::string> titles;
    for (auto& g : body["results"]) titles.push_back(g["title"]);
    // Sorted because this test checks which titles are kept, not their order.
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"剧一", "剧二"}));
    EXPECT_TRUE(pages_asked("a").empty());
    // The latest page is the last thing asked of a, without a class parameter but with the page
    // number of the request.
    EXPECT_EQ(env.site_requests("a").back().query, "ac=videolist&pg=2");
    EXPECT_EQ(body["providers"], json::parse(R"([{"id":"a","name":"站点a","typeName":"国产剧"}])"));
    // c failed twice: its class list and its latest page.
    EXPECT_EQ(body["failures"], json::parse(R"([
        {"sourceId":"c","sourceName":"站点c","error":"分类列表获取失败: 接口返回异常: HTTP 500"},
        {"sourceId":"c","sourceName":"站点c","error":"接口返回异常: HTTP 500"}])"));

    // An empty class list is remembered.
    env.sites.clear_requests();
    env.category({{"section", "hot-tv"}, {"pg", "3"}});
    EXPECT_EQ(list_requests("b"), 0u);
    // A failed class list is not remembered, unlike the empty one of b, so c is asked again for
    // the next page.
    EXPECT_EQ(list_requests("c"), 1u);
}

TEST_F(CategoryTest, SourceFilterNarrowsPagesNotClassListsOrProviders) {
    env.set_sites({{"a"}, {"b"}, {"gone", true, "http://127.0.0.1:1/api.php"}});
    class_list("a", {{1, "韩剧"}});
    class_list("b", {{2, "韩国剧"}});
    env.sites.route("/a/api.php?ac=videolist", list_reply(json::array()));
    env.sites.route("/b/api.php?ac=videolist", list_reply(json::array()));
    // Blank and empty items of the filter are dropped, which makes ",b, ,"  the same as "b".
    auto body = SearchEnv::body(env.category({{"section", "kr-drama"}, {"sources", ",b, ,"}}));
    EXPECT_TRUE(pages_asked("a").empty());
    EXPECT_EQ(pages_asked("b"), (std::vector<std::string>{"2@1"}));
    // Site a is filtered out and still listed as a provider, since the filter limits only the page
    // requests. The failure of "gone" is reported for the same reason: its class list was asked
    // although the filter does not name it.
    EXPECT_EQ(body["providers"].size(), 2u);
    ASSERT_EQ(body["failures"].size(), 1u);
    EXPECT_EQ(body["failures"][0]["sourceId"], "gone");
    EXPECT_TRUE(body["failures"][0]["error"].get<std::string>().starts_with("分类列表获取失败: 网络请求失败: "));
    EXPECT_TRUE(server::is_unreachable(*env.state, "gone"));
    EXPECT_FALSE(server::is_unreachable(*env.state, "a"));
    // "b,a" and "a,b" are different keys; the same key is answered from the cache.
    env.category({{"section", "kr-drama"}, {"sources", "a,b"}});
    env.category({{"section", "kr-drama"}, {"sources", "b,a"}});
    auto again = SearchEnv::body(env.category({{"section", "kr-drama"}, {"sources", "b"}}));
    // The whole reply matches, tookMs included, so it is the kept one: the cleaned filter, not the
    // text as sent, forms the key.
    EXPECT_EQ(again, body);
    // One page request each for ",b, ,", "a,b" and "b,a"; the last request, "b", adds none.
    EXPECT_EQ(pages_asked("b").size(), 3u);
}

TEST_F(CategoryTest, AFlaggedSiteWithAKnownClassListIsStillAskedForPages) {
    env.set_sites({{"a"}});
    class_list("a", {{1, "美剧"}});
    FixtureReply silent;
    silent.never_answer = true;
    env.sites.route("/a/api.php?ac=videolist", silent);
    // A class page that runs out of time counts as a network failure and flags the site.
    auto body = SearchEnv::body(env.category({{"section", "us-drama"}}));
    EXPECT_EQ(body["failures"],
              json::parse(R"([{"sourceId":"a","sourceName":"站点a","error":"接口返回异常: 请求超时"}])"));
    EXPECT_TRUE(server::is_unreachable(*env.state, "a"));
    // Flagged, but its class list is fresh: it still lists its classes and its pages are asked.
    auto again = SearchEnv::body(env.category({{"section", "us-drama"}, {"pg", "2"}}));
    EXPECT_EQ(pages_asked("a"), (std::vector<std::string>{"1@1", "1@2"}));
    EXPECT_EQ(again["providers"], json::parse(R"([{"id":"a","name":"站点a","typeName":"美剧"}])"));
    // The list was fetched once, by the first request, and the second request used the kept copy.
    EXPECT_EQ(list_requests("a"), 1u);
}

TEST_F(CategoryTest, AtMostEighteenPagesInFlight) {
    env.set_sites({{"a"}, {"b"}, {"c"}});
    std::vector<std::pair<int, std::string>> eight;
    for (int i = 1; i <= 8; ++i) eight.push_back({i, "片" + std::to_string(i)});
    // The fixture may serve several requests at once, so arrivals is written under this lock.
    std::mutex m;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    // Every page answers this long after it arrives: a page that arrives sooner than this after the
    // first was asked before any page could have answered. Long, so a loaded machine still sends
    // its eighteen in time, and inside the real page limit.
    env.use_real_time_limits();
    constexpr auto kAnswerDelay = std::chrono::milliseconds(2000);
    for (auto id : {"a", "b", "c"}) {
        class_list(id, eight);
        env.sites.on(std::string("/") + id + "/api.php", [&](const FixtureRequest& r) {
            // Class lists are answered at once and not recorded, so arrivals holds page requests
            // only.
            if (r.query_param("ac") == "list") return FixtureReply::json(classes(eight).dump());
            std::lock_guard lock(m);
            arrivals.push_back(std::chrono::steady_clock::now());
            FixtureReply reply = list_reply(json::array());
            reply.delay = kAnswerDelay;
            return reply;
        });
    }
    env.category({{"section", "hot-movie"}});
    // Three sites with eight classes each make 24 pages. This has to stop the test on failure,
    // because entries 17 and 18 are read below.
    ASSERT_EQ(arrivals.size(), 24u);
    std::sort(arrivals.begin(), arrivals.end());
    // Eighteen start before any page has answered; the nineteenth waits for an answer.
    const auto since_first = [&](std::size_t i) { return arrivals[i] - arrivals.front(); };
    // Indexes start at zero: 17 is the eighteenth arrival and 18 the nineteenth.
    EXPECT_LT(since_first(17), kAnswerDelay);
    EXPECT_GE(since_first(18), kAnswerDelay);
}

TEST_F(CategoryTest, PagingAndTheFourHundredCut) {
    env.set_sites({{"a"}});
    class_list("a", {{1, "动作片"}, {2, "喜剧片"}});
    json four_hundred = json::array();
    for (int i = 0; i < 400; ++i) four_hundred.push_back(vod(std::to_string(i), "片名" + std::to_string(i)));
    json one_more = four_hundred;
    one_more.push_back(vod("x", "片名x"));
    env.sites.route("/a/api.php?ac=videolist&t=1", list_reply(four_hundred));
    env.sites.route("/a/api.php?ac=videolist&t=2", list_reply(one_more));
    // Class 1 returns 400 items and class 2 returns 401. Below page 20 a full page reports more to
    // come. On page 20, the last one, 400 items report nothing further, while 401 still report
    // more because one item was cut. The total is counted after the cut, so it stays 400.
    const std::tuple<const char*, const char*, int, bool> rows[] = {{"动作片", "19", 400, true},
                                                                    {"动作片", "20", 400, false},
                                                                    {"喜剧片", "20", 400, true},
                                                                    {"喜剧片", "1", 400, true}};
    for (const auto& [type, pg, total, more] : rows) {
        auto body = SearchEnv::body(env.category({{"section", "hot-movie"}, {"type", type}, {"pg", pg}}));
        EXPECT_EQ(body["total"], total) << type << pg;
        EXPECT_EQ(body["results"].size(), static_cast<std::size_t>(total)) << type << pg;
        EXPECT_EQ(body["hasMore"], more) << type << pg;
    }
}

TEST_F(CategoryTest, EverySiteFailingIsNotKept) {
    env.set_sites({{"a"}, {"b"}});
    FixtureReply down = FixtureReply::json("{}");
    down.status = 503;
    env.sites.route("/a/api.php", down);
    class_list("b", {{1, "美剧"}});
    env.sites.route("/b/api.php?ac=videolist", down);
    auto body = SearchEnv::body(env.category({{"section", "us-drama"}}));
    EXPECT_EQ(body["results"], json::array());
    // Site a fails at its class list, so no class of it is known and no page failure follows; b
    // lists its class and fails at the page.
    EXPECT_EQ(body["failures"], json::parse(R"([
        {"sourceId":"a","sourceName":"站点a","error":"分类列表获取失败: 接口返回异常: HTTP 503"},
        {"sourceId":"b","sourceName":"站点b","error":"接口返回异常: HTTP 503"}])"));
    // A reply made only of failures is not cached, whereas the empty reply with no enabled site,
    // in the first test, is.
    EXPECT_EQ(env.state->category_cache.size(), 0u);
    // An HTTP error is still an answer and does not flag the site, unlike a page that times out.
    EXPECT_FALSE(server::is_unreachable(*env.state, "b"));
}

} // namespace
} // namespace kelvo::test
