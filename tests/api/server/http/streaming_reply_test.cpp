// Streaming replies on the wire (through the stream proxy): announced length or chunked,
// keep-alive after a streamed body, a client that leaves stopping the producer; and a stop
// that ends the connections still open.
#include <gtest/gtest.h>

#include "kelvo/core/url.hpp"
#include "kelvo/test/fixture_server.hpp"
#include "kelvo/test/test_server.hpp"

namespace kelvo::test {
namespace {

// Each test pairs a FixtureServer, which plays the upstream site, with a TestServer that fetches
// from it through /api/stream. The site's address is form-encoded into the url parameter, so its
// own punctuation cannot be taken for part of the outer request. Both ends are watched: the client
// connection shows framing, reuse and closing, while wait_for_closed on the site shows that the
// upstream request was let go. Routes are set before the request that needs them.
std::string proxied(const FixtureServer& site, std::string_view path) {
    return "/api/stream?url=" + core::form_urlencode(site.url(path));
}

// "/live.ts": a live stream that never ends.
void route_endless_stream(FixtureServer& site) {
    FixtureReply endless;
    endless.headers = {{"Content-Type", "video/mp2t"}};
    // 2 to the power of 40 bytes is one tebibyte, endless for a test. The shift needs the 64-bit
    // type, since a 32-bit int cannot be shifted by 40.
    endless.generated_bytes = std::uint64_t{1} << 40;
    endless.chunk_size = 64 * 1024;
    site.route("/live.ts", endless);
}

TEST(StreamingReply, LengthOrChunkedThenTheConnectionCarriesOn) {
    FixtureServer site;
    const std::size_t size = 300 * 1024;
    FixtureReply sized;
    sized.headers = {{"Content-Type", "video/mp4"}};
    sized.generated_bytes = size;
    sized.chunk_size = 16 * 1024;
    site.route("/sized.mp4", sized);
    // Copied from the sized reply, so both routes deliver the same bytes and differ only in how
    // their end is marked.
    FixtureReply chunked = sized;
    chunked.chunked = true;
    site.route("/chunked.mp4", chunked);

    TestServer server;
    HttpConnection connection(server.port());
    struct Case {
        const char* path;
        bool announced;
    };
    // Both replies travel over one connection, so a wrong length or a missing final chunk in the
    // first would spoil the reading of the second.
    for (const auto& c : {Case{"/sized.mp4", true}, Case{"/chunked.mp4", false}}) {
        SCOPED_TRACE(c.path);
        const auto reply = connection.request("GET", proxied(site, c.path));
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, fixture_pattern(0, size));
        if (c.announced) {
            EXPECT_EQ(reply.header("Content-Length"), std::to_string(size));
            EXPECT_FALSE(reply.header("Transfer-Encoding"));
        } else {
            EXPECT_EQ(reply.header("Transfer-Encoding"), "chunked");
        }
    }
    EXPECT_EQ(connection.request("GET", "/api/library").status, 200); // same connection
}

TEST(StreamingReply, ClientLeavingEndsTheProducer) {
    FixtureServer site;
    route_endless_stream(site);

    TestServer server;
    {
        // The block limits the connection's life: it goes away in mid-stream, after a mebibyte has
        // shown that data is flowing.
        HttpConnection connection(server.port());
        connection.send_raw("GET " + proxied(site, "/live.ts") +
                            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n");
        EXPECT_GE(connection.read_bytes(1 << 20).size(), std::size_t{1} << 20);
    } // the player goes away
    EXPECT_TRUE(site.wait_for_closed(1, std::chrono::seconds(10))) << "upstream still open after the client left";
    EXPECT_EQ(server.get("/api/library").status, 200);
}

TEST(StreamingReply, ClientThatStopsReadingIsDroppedAfterTheWriteLimit) {
    FixtureServer site;
    // The stream has to be endless: a short one could fit into the socket buffers and finish
    // normally without any write ever stalling.
    route_endless_stream(site);

    TestServerOptions options;
    options.limits.write_timeout = std::chrono::milliseconds(300);
    TestServer server(options);
    HttpConnection stalled(server.port());
    stalled.send_raw("GET " + proxied(site, "/live.ts") +
                     " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n");
    // Nothing is read: once the socket buffers are full the writes stall and the limit ends them.
    EXPECT_TRUE(site.wait_for_closed(1, std::chrono::seconds(20))) << "a client that never reads held the stream";
    EXPECT_EQ(server.get("/api/library").status, 200);
}

TEST(ServerStop, EndsIdleAndWaitingConnections) {
    FixtureServer site;
    FixtureReply silent;
    silent.never_answer = true;
    site.route("/silent.ts", silent);

    TestServer server;
    HttpConnection idle(server.port());
    EXPECT_EQ(idle.request("GET", "/api/library").status, 200);
    HttpConnection waiting(server.port());
    waiting.send_raw("GET " + proxied(site, "/silent.ts") +
                     " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n");
    // Stopping earlier could catch the request before it reached the site, and the case of a
    // client waiting on a silent upstream would go untested.
    ASSERT_TRUE(site.wait_for_requests(1));

    server.stop();
    EXPECT_TRUE(idle.closed_by_peer(std::chrono::seconds(5)));
    EXPECT_TRUE(waiting.closed_by_peer(std::chrono::seconds(5)));
    // Closing the client side is not enough; the fetch that was still waiting for an answer must
    // end as well.
    EXPECT_TRUE(site.wait_for_closed(1)) << "the upstream request outlived the server";
}

} // namespace
} // namespace kelvo::test
