// fetch_text: body text of 2xx answers, and its three failure texts.
#include "kelvo/core/http_client.hpp"
#include "kelvo/test/fixture_server.hpp"
#include "kelvo/test/run_async.hpp"

#include <gtest/gtest.h>

using namespace kelvo;
using test::FixtureReply;
using test::FixtureServer;

namespace {

TEST(FetchText, ReturnsBodyTextOrTheFailureText) {
    FixtureServer site;
    site.route("/list.m3u", FixtureReply::text("#EXTM3U\n"));
    site.route("/moved", FixtureReply::redirect("/list.m3u", 301));
    FixtureReply missing = FixtureReply::text(std::string(1000, 'x'));
    missing.status = 404;
    missing.chunk_size = 10;
    missing.chunk_delay = std::chrono::milliseconds(500); // a body that is never waited for
    site.route("/missing", missing);
    FixtureReply empty;
    empty.status = 204;
    site.route("/empty", empty);
    site.route("/bom", FixtureReply::text("\xEF\xBB\xBF#EXTM3U"));
    site.route("/gbk", FixtureReply::text("\xC4\xE3\xBA\xC3", "text/plain; charset=gbk"));
    FixtureReply gz = FixtureReply::text("#EXTM3U gz");
    gz.encoding = test::FixtureEncoding::gzip;
    site.route("/gz", gz);
    FixtureReply corrupt = FixtureReply::text("#EXTM3U gz");
    corrupt.encoding = test::FixtureEncoding::corrupt_gzip;
    site.route("/corrupt", corrupt);

    struct Case {
        std::string url;
        bool ok;
        std::string text;
    } cases[] = {
        {site.url("/list.m3u"), true, "#EXTM3U\n"},
        {site.url("/moved"), true, "#EXTM3U\n"},
        {site.url("/missing"), false, "上游返回 HTTP 404"},
        {site.url("/empty"), true, ""},
        {site.url("/bom"), true, "\uFEFF#EXTM3U"},      // the mark is kept
        {site.url("/gbk"), true, "\uFFFD\uFFFD\uFFFD"}, // UTF-8 only, whatever the header says
        {site.url("/gz"), true, "#EXTM3U gz"},
        {site.url("/corrupt"), false, "读取失败: error decoding response body for url (" + site.url("/corrupt") + ")"},
        {"127.0.0.1/list.m3u", false, "请求失败: builder error"},
        {"ftp://127.0.0.1/list.m3u", false, "请求失败: builder error for url (ftp://127.0.0.1/list.m3u)"},
    };
    auto client = core::build_http_client();
    for (const auto& c : cases) {
        auto r = test::run_awaitable(core::fetch_text(client, c.url));
        ASSERT_EQ(r.ok(), c.ok) << c.url << ": " << (r.ok() ? *r : r.error());
        EXPECT_EQ(r.ok() ? *r : r.error(), c.text) << c.url;
    }
    for (const auto& req : site.requests()) EXPECT_EQ(req.header("Accept"), "*/*");
}

TEST(FetchText, BodyOverTheCapIsAReadFailure) {
    FixtureServer site;
    FixtureReply big;
    big.generated_bytes = 4096;
    site.route("/big", big);
    core::HttpClientConfig config;
    config.max_body_bytes = 1000;
    core::HttpClient small(config);
    auto r = test::run_awaitable(core::fetch_text(small, site.url("/big")));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "读取失败: request or response body error for url (" + site.url("/big") + ")");
}

} // namespace
