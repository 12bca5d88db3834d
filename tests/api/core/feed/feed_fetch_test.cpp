// Fetching one home section from a fixture rating site: the request sent and each failure text.
#include "kelvo/core/feed.hpp"
#include "kelvo/test/fixture_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace asio = boost::asio;
using namespace kelvo;
using kelvo::test::FixtureReply;
using kelvo::test::FixtureServer;

namespace {

class FeedFetch : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("KELVO_RATING_ORIGIN", site_.origin().c_str(), 1); }
    void TearDown() override { ::unsetenv("KELVO_RATING_ORIGIN"); }

    Result<core::FeedSection, std::string> fetch(std::string key) {
        asio::io_context ctx;
        std::optional<Result<core::FeedSection, std::string>> out;
        auto run = [&]() -> asio::awaitable<void> { out.emplace(co_await core::fetch_feed_section(client_, key)); };
        asio::co_spawn(ctx, run(), asio::detached);
        ctx.run();
        return std::move(*out);
    }

    FixtureServer site_;
    core::HttpClient client_ = core::build_http_client();
};

} // namespace

TEST_F(FeedFetch, BuildsTheSectionFromTheReply) {
    site_.route("/j/search_subjects", FixtureReply::json(R"({"subjects":[{"id":"1","title":" A ","rate":"9.0"},)"
                                                         R"({"title":"no id"},{"id":2,"title":"B","is_new":true}]})"));
    auto r = fetch("kr-drama");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->id, "kr-drama");
    EXPECT_EQ(r->title, "韩剧风向");
    EXPECT_EQ(r->subtitle, "韩剧热门 · 浪漫与悬疑并存");
    EXPECT_EQ(r->kind, "tv");
    EXPECT_EQ(r->tag, "韩剧");
    EXPECT_EQ(r->source, "douban");
    ASSERT_EQ(r->items.size(), 2u);
    EXPECT_EQ(r->items[0].title, "A");
    EXPECT_EQ(r->items[1].id, "2");
    EXPECT_TRUE(r->items[1].is_new);

    auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].target, "/j/search_subjects?type=tv&tag=%E9%9F%A9%E5%89%A7&page_limit=14&page_start=0");
    EXPECT_EQ(sent[0].header("Referer").value_or(""), "https://movie.douban.com/explore");
    EXPECT_EQ(sent[0].header("Accept").value_or(""), "application/json, text/plain, */*");
    EXPECT_EQ(sent[0].header("Accept-Language").value_or(""), "zh-CN,zh;q=0.9");
}

TEST_F(FeedFetch, FailureTexts) {
    auto with_status = [](int status, std::string body) {
        FixtureReply r = FixtureReply::json(std::move(body));
        r.status = status;
        return r;
    };
    const std::string url =
        site_.url("/j/search_subjects?type=movie&tag=%E7%83%AD%E9%97%A8&page_limit=14&page_start=0");
    struct Case {
        FixtureReply reply;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {with_status(403, R"({"subjects":[{"id":"1","title":"A"}]})"), "豆瓣返回 HTTP 403"},
        {with_status(204, ""), "豆瓣响应解析失败: error decoding response body for url (" + url + ")"},
        {FixtureReply::json(R"({"subjects":[]} x)"),
         "豆瓣响应解析失败: error decoding response body for url (" + url + ")"},
        {FixtureReply::json(R"({"subjects":[]})"), "豆瓣未返回任何条目"},
        {FixtureReply::json(R"({})"), "豆瓣未返回任何条目"},
        {FixtureReply::json(R"([{"id":"1","title":"A"}])"), "豆瓣未返回任何条目"},
        {FixtureReply::json(R"({"subjects":[{"id":"1"},{"id":"2","title":"  "}]})"), "豆瓣未返回任何条目"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        site_.route("/j/search_subjects", c.reply);
        auto r = fetch("hot-movie");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.expected);
    }

    site_.clear_requests();
    auto unknown = fetch("Hot-movie");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "未知首页分区");
    EXPECT_TRUE(site_.requests().empty());

    ::setenv("KELVO_RATING_ORIGIN", "http://127.0.0.1:1", 1);
    auto refused = fetch("hot-movie");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(
        refused.error().rfind("豆瓣请求失败: error sending request for url (http://127.0.0.1:1/j/search_subjects?", 0),
        0u)
        << refused.error();
}
