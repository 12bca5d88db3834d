// Collection-site operations against a fixture site: request shape, refusals, failure texts, time limit.
#include "kelvo/core/cms.hpp"
#include "kelvo/test/fixture_server.hpp"
#include "kelvo/test/run_async.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace kelvo::core;
using kelvo::test::FixtureReply;
using kelvo::test::FixtureServer;
using kelvo::test::run_awaitable;

const std::string kThreeItems = R"({"code":1,"list":[{"vod_id":1,"vod_name":"第一部"},{"vod_id":2,"vod_name":"第二部"},
    {"vod_id":"","vod_name":"无编号"},{"vod_id":3,"vod_name":"第三部"}]})";

VodSource source_at(const FixtureServer& site, std::string path) {
    return VodSource{"s1", "站一", site.url(path), true, std::nullopt};
}

std::string items_or_error(const kelvo::Result<std::vector<VodItem>, CmsError>& r) {
    if (!r) return r.error().display();
    std::string out = "items:";
    for (const auto& i : r.value()) out += " " + i.name;
    return out;
}

FixtureReply with_status(FixtureReply r, int status) {
    r.status = status;
    return r;
}

TEST(CmsClient, SendsTheExactAddressAndHeaders) {
    FixtureServer site;
    site.route("/api.php", FixtureReply::json(kThreeItems));
    site.route("/api.php?ac=list", FixtureReply::json(R"({"class":[{"type_id":1,"type_name":"电影"}]})"));
    HttpClient client = build_http_client();

    struct Case {
        std::string name;
        std::function<void()> run;
        std::string target;
    };
    const Case cases[] = {
        {"search, page 0 sent as 1",
         [&] { (void)run_awaitable(search_vod_source(client, source_at(site, "/api.php"), "流浪 地球", 0)); },
         "/api.php?ac=videolist&wd=%E6%B5%81%E6%B5%AA+%E5%9C%B0%E7%90%83&pg=1"},
        {"search keyword is not trimmed",
         [&] { (void)run_awaitable(search_vod_source(client, source_at(site, "/api.php"), " a&b ", 2)); },
         "/api.php?ac=videolist&wd=+a%26b+&pg=2"},
        {"listing page", [&] { (void)run_awaitable(fetch_vod_page(client, source_at(site, "/api.php"), 7)); },
         "/api.php?ac=videolist&pg=7"},
        {"listing page on an address with a query",
         [&] { (void)run_awaitable(fetch_vod_page(client, source_at(site, "/api.php?key=k"), 0)); },
         "/api.php?key=k&ac=videolist&pg=1"},
        {"probe", [&] { (void)run_awaitable(probe_vod_source(client, source_at(site, "/api.php"))); },
         "/api.php?ac=videolist&pg=1"},
        {"category list",
         [&] {
             auto src = std::make_shared<const VodSource>(source_at(site, "/api.php"));
             (void)run_awaitable(fetch_class_list(client, src));
         },
         "/api.php?ac=list"},
    };
    for (const auto& c : cases) {
        site.clear_requests();
        c.run();
        auto requests = site.requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        const auto& r = requests.front();
        EXPECT_EQ(r.method, "GET") << c.name;
        EXPECT_EQ(r.target, c.target) << c.name;
        EXPECT_EQ(r.header("Accept"), "application/json, text/plain, */*") << c.name;
        EXPECT_EQ(r.header("Accept-Language"), "zh-CN,zh;q=0.9") << c.name;
        EXPECT_EQ(r.header("User-Agent"), std::string(kBrowserUserAgent)) << c.name;
    }
}

TEST(CmsClient, RepliesRefusalsAndFailures) {
    FixtureServer site;
    site.route("/items", FixtureReply::json(kThreeItems));
    auto wrapped = FixtureReply::text("cb(" + kThreeItems + ");", "application/javascript");
    wrapped.encoding = kelvo::test::FixtureEncoding::gzip;
    site.route("/gzip-callback", wrapped);
    site.route("/nothing", FixtureReply::json(R"({"code":0,"msg":"暂无数据"})"));
    site.route("/refused", FixtureReply::json(R"({"code":"-1","msg":"请求太频繁"})"));
    site.route("/not-found", with_status(FixtureReply::json(kThreeItems), 404));
    site.route("/html", FixtureReply::text("<html><body>维护中</body></html>", "text/html"));
    HttpClient client = build_http_client();

    struct Case {
        std::string path, expected;
    };
    const Case cases[] = {
        {"/items", "items: 第一部 第二部 第三部"},
        {"/gzip-callback", "items: 第一部 第二部 第三部"},
        {"/nothing", "items:"},
        {"/refused", "接口返回异常: code=-1: 请求太频繁"},
        {"/not-found", "接口返回异常: HTTP 404"},
        {"/html", "接口返回异常: 响应解析失败: expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto r = run_awaitable(search_vod_source(client, source_at(site, c.path), "x", 1));
        EXPECT_EQ(items_or_error(r), c.expected) << c.path;
    }

    // The listing page does not read `code`: a refusal with items is a success.
    site.route("/coded", FixtureReply::json(R"({"code":0,"msg":"m","list":[{"vod_id":1,"vod_name":"a"}]})"));
    EXPECT_EQ(items_or_error(run_awaitable(fetch_vod_page(client, source_at(site, "/coded"), 1))), "items: a");
    site.route("/coded", FixtureReply::json(R"({"code":0,"msg":"站点关闭"})"));
    EXPECT_EQ(items_or_error(run_awaitable(fetch_vod_page(client, source_at(site, "/coded"), 1))),
              "接口返回异常: 站点关闭");
}

TEST(CmsClient, NetworkFailuresCarryTheClientsDescription) {
    HttpClient client = build_http_client();
    VodSource no_scheme{"s", "s", "cms.example/api.php", true, std::nullopt};
    auto r = run_awaitable(fetch_vod_page(client, no_scheme, 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CmsError::Kind::network);
    EXPECT_EQ(r.error().display(), "网络请求失败: " + r.error().http->describe());
    EXPECT_TRUE(r.error().display().starts_with("网络请求失败: builder error")) << r.error().display();
}

TEST(CmsClient, ClassListGivesUpAfterItsTimeLimit) {
    FixtureServer site;
    auto slow = FixtureReply::json(R"({"class":[{"type_id":1,"type_name":"电影"}]})");
    slow.delay = std::chrono::seconds(4);
    site.route("/slow", slow);
    site.route("/fast", FixtureReply::json(R"({"data":{"class":[{"type_id":2,"type_name":"剧集"}]}})"));
    HttpClient client = build_http_client();

    auto slow_source = std::make_shared<const VodSource>(source_at(site, "/slow"));
    auto [handle, result] = run_awaitable(fetch_class_list(client, slow_source));
    EXPECT_EQ(handle, slow_source);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "接口返回异常: 请求超时");

    auto fast_source = std::make_shared<const VodSource>(source_at(site, "/fast"));
    auto [fast_handle, classes] = run_awaitable(fetch_class_list(client, fast_source));
    EXPECT_EQ(fast_handle, fast_source);
    ASSERT_TRUE(classes);
    EXPECT_EQ(classes.value(), (std::vector<VodClass>{{"2", "剧集"}}));
}

TEST(CmsClient, ProbeVerdicts) {
    FixtureServer site;
    site.route("/three", FixtureReply::json(kThreeItems));
    site.route("/empty", FixtureReply::json(R"({"list":[]})"));
    site.route("/broken", FixtureReply::json(R"({"msg":"接口已关闭"})"));
    site.route("/down", with_status(FixtureReply::text(""), 503));
    HttpClient client = build_http_client();

    struct Case {
        std::string path;
        bool ok;
        std::string message;
        std::optional<std::string> sample;
    };
    const Case cases[] = {
        {"/three", true, "可用 · 返回 3 条影片", "第一部"},
        {"/empty", false, "接口正常但没有返回任何影片", std::nullopt},
        {"/broken", false, "接口返回异常: 接口已关闭", std::nullopt},
        {"/down", false, "接口返回异常: HTTP 503", std::nullopt},
    };
    for (const auto& c : cases) {
        ProbeResult p = run_awaitable(probe_vod_source(client, source_at(site, c.path)));
        EXPECT_EQ(p.ok, c.ok) << c.path;
        EXPECT_EQ(p.message, c.message) << c.path;
        EXPECT_EQ(p.sample, c.sample) << c.path;
    }
}

} // namespace
