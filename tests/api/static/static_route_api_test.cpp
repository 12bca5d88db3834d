// The static route behind the router, over HTTP on the embedded server: every non-API path reaches
// it whatever the method, with the query ignored and the path not decoded.
#include <gtest/gtest.h>

#include "kelvo/server/asset_table.hpp"
#include "kelvo/test/test_server.hpp"

namespace kelvo::test {
namespace {

// Sends a table of requests to one embedded server and compares status, type, cache policy and
// body with the assets compiled into the asset table. Expected bodies come from that same table,
// so editing a page or script doesn't break the test. Each row goes out on its own connection, so
// no row depends on the one before it.
TEST(StaticRouteApi, RouterFallbackAnswersFilesPagesAndNotFound) {
    TestServer server;
    // The lookup result is dereferenced unchecked, so these three names must exist in the asset
    // table.
    const std::string page(*server::find_asset("index.html"));
    const std::string app(*server::find_asset("js/app.js"));
    const std::string hls(*server::find_asset("vendor/hls.min.js"));
    const std::string html = "text/html; charset=utf-8", js = "text/javascript; charset=utf-8",
                      text = "text/plain; charset=utf-8", none = "<none>";
    struct Row {
        std::string method, target;
        int status;
        std::string type, cache, body;
    };
    // Unknown paths such as /library get the page, while missing names with an extension get 404;
    // /JS/APP.JS shows that case matters.
    const Row rows[] = {
        {"GET", "/", 200, html, "no-cache", page},
        {"GET", "////", 200, html, "no-cache", page},
        {"POST", "/index.html", 200, html, "no-cache", page},
        {"GET", "/js/app.js?v=2", 200, js, "no-cache", app},
        {"GET", "/vendor/hls.min.js", 200, js, "no-cache", hls},
        {"GET", "/library?tab=favorites", 200, html, "no-cache", page},
        {"GET", "/api/unknown", 200, html, "no-cache", page},
        {"DELETE", "/api/nothing/here", 200, html, "no-cache", page},
        {"GET", "/js/missing.js", 404, text, none, "404 Not Found"},
        {"GET", "/favicon.ico", 404, text, none, "404 Not Found"},
        {"GET", "/JS/APP.JS", 404, text, none, "404 Not Found"},
        {"GET", "/js%2Fapp.js", 404, text, none, "404 Not Found"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.method + " " + row.target);
        const HttpReply res = server.request(row.method, row.target);
        EXPECT_EQ(res.status, row.status);
        EXPECT_EQ(res.header("Content-Type").value_or(none), row.type);
        EXPECT_EQ(res.header("Cache-Control").value_or(none), row.cache);
        EXPECT_EQ(res.body, row.body);
        EXPECT_FALSE(res.header("ETag") || res.header("Last-Modified") || res.header("Content-Encoding"));
    }
}

} // namespace
} // namespace kelvo::test
