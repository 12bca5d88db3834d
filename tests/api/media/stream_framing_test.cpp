// The stream proxy's replies over real connections: bodies that have none, and bodies that break
// off upstream, must leave the player's connection in a state it can read correctly.
#include "kelvo/core/url.hpp"
#include "kelvo/test/fixture_server.hpp"
#include "kelvo/test/test_server.hpp"

#include <gtest/gtest.h>

namespace kelvo::test {
namespace {

std::string stream_target(const FixtureServer& site, std::string_view path) {
    return "/api/stream?url=" + core::form_urlencode(site.url(path));
}

TEST(StreamFraming, NoContentUpstreamSendsNoBody) {
    FixtureServer site;
    site.route("/s204", FixtureReply{.status = 204});
    TestServer server;
    HttpConnection conn(server.port());
    HttpReply first = conn.request("GET", stream_target(site, "/s204"));
    EXPECT_EQ(first.status, 204);
    EXPECT_FALSE(first.header("Transfer-Encoding").has_value());
    EXPECT_FALSE(first.header("Content-Length").has_value());
    // The same connection is still in step for the next request.
    EXPECT_EQ(conn.request("GET", "/api/status").status, 200);
}

TEST(StreamFraming, UpstreamBreakingOffIsNotPassedOnAsAWholeBody) {
    FixtureServer site;
    FixtureReply chunked_cut{.headers = {{"Content-Type", "video/mp2t"}}};
    chunked_cut.generated_bytes = 100000;
    chunked_cut.chunked = true;
    chunked_cut.truncate_after = 5000;
    site.route("/cut.ts", chunked_cut);
    FixtureReply corrupt{.headers = {{"Content-Type", "video/mp2t"}}, .body = std::string(4000, 'x')};
    corrupt.encoding = FixtureEncoding::corrupt_gzip;
    site.route("/bad.ts", corrupt);

    TestServer server;
    for (std::string_view path : {"/cut.ts", "/bad.ts"}) {
        HttpConnection conn(server.port(), std::chrono::seconds(5));
        conn.send_raw("GET " + stream_target(site, path) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                      std::to_string(server.port()) + "\r\n\r\n");
        // Fewer bytes than asked come back only when the server closes the connection.
        std::string raw = conn.read_bytes(200000);
        EXPECT_NE(raw.find("200 OK"), std::string::npos) << path;
        EXPECT_FALSE(raw.ends_with("\r\n0\r\n\r\n")) << path << ": a cut body ends like a whole one";
        EXPECT_TRUE(conn.closed_by_peer(std::chrono::seconds(2))) << path;
    }
}

} // namespace
} // namespace kelvo::test
