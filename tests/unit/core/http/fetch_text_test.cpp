// fetch_text: body text of 2xx answers, and its three failure texts; the text decoded line by line.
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
    // Lines, characters and an ill-formed sequence cut between pieces of the body.
    const std::string pieces_text = "#EXTM3U\r\n\xE6\x97\xA5\xFF\xE6\n\x80x\xE6\x97";
    FixtureReply pieces = FixtureReply::text(pieces_text);
    pieces.chunked = true;
    pieces.chunk_size = 3;
    site.route("/pieces", pieces);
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
        {site.url("/pieces"), true, "#EXTM3U\r\n日\uFFFD\uFFFD\n\uFFFDx\uFFFD"},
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

// Bytes cut anywhere give, joined, the whole text as utf8_lossy repairs it, in pieces of whole lines.
TEST(LineTextDecoder, WholeLinesRepairedAsTheWholeText) {
    const std::string texts[] = {
        "",
        "no line feed",
        "#EXTM3U\r\n#EXTINF:-1,日本\nhttp://a\n",
        "\n\n",
        "\xE6\x97\xA5\n\xE6\x97", // a character cut off at the end
        "a\xF0\x9F\x98\n\x80"
        "b\n",                            // a sequence left open before a line feed, a stray byte after
        "\xFF\xFE\xED\xA0\x80\xC0\xAF\n", // bytes that begin nothing, a surrogate, an overlong form
    };
    for (const std::string& text : texts) {
        for (std::size_t size = 1; size <= std::max<std::size_t>(text.size(), 1); ++size) {
            SCOPED_TRACE("chunks of " + std::to_string(size) + " of: " + text);
            core::LineTextDecoder decoder;
            std::string joined;
            for (std::size_t at = 0; at < text.size(); at += size) {
                const auto piece = decoder.add(std::string_view(text).substr(at, size));
                if (!piece.empty()) EXPECT_EQ(piece.back(), '\n');
                joined += piece;
            }
            joined += decoder.finish();
            EXPECT_EQ(joined, core::utf8_lossy(text));
        }
    }
}

} // namespace
