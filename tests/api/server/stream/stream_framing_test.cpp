// The stream proxy's replies over real connections: bodies that have none, and bodies that break
// off upstream, must leave the player's connection in a state it can read correctly.
#include "kelvo/core/url.hpp"
#include "kelvo/test/fixture_server.hpp"
#include "kelvo/test/test_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace kelvo::test {
namespace {

// Open connections to `port` (the proxy's upstream transfers), read from the kernel's table as
// their local "address:port" ends: the fixture cannot tell a closed peer while it sleeps between
// chunks.
std::set<std::string> established_to(std::uint16_t port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", port);
    std::set<std::string> ends;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state;
        row >> slot >> local >> remote >> state;
        if (remote.size() > 5 && remote.substr(remote.size() - 5) == want && state == "01") ends.insert(local);
    }
    return ends;
}

// Waits until none of `ends` is an open connection to `port` any more.
bool wait_until_closed(std::uint16_t port, const std::set<std::string>& ends, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto now_open = established_to(port);
        bool any = std::any_of(ends.begin(), ends.end(), [&](const std::string& e) { return now_open.count(e) > 0; });
        if (!any) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Waits until the fixture has written `bytes` body bytes (its replies have begun).
bool eventually_sent(const FixtureServer& site, std::uint64_t bytes) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (site.body_bytes_sent() < bytes) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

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
        conn.send_raw("GET " + stream_target(site, path) +
                      " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n");
        // Fewer bytes than asked come back only when the server closes the connection.
        std::string raw = conn.read_bytes(200000);
        EXPECT_NE(raw.find("200 OK"), std::string::npos) << path;
        EXPECT_FALSE(raw.ends_with("\r\n0\r\n\r\n")) << path << ": a cut body ends like a whole one";
        EXPECT_TRUE(conn.closed_by_peer(std::chrono::seconds(2))) << path;
    }
}

TEST(StreamFraming, PlayerLeavingAQuietStreamEndsTheUpstreamAtOnce) {
    FixtureServer site;
    FixtureReply quiet{.headers = {{"Content-Type", "video/mp2t"}}};
    quiet.generated_bytes = std::uint64_t{1} << 30;
    quiet.chunk_size = 1000;
    quiet.chunk_delay = std::chrono::seconds(60); // a live stream whose source has gone quiet
    site.route("/live.ts", quiet);

    TestServer server;
    const auto before = established_to(site.port());
    std::set<std::string> upstream;
    {
        HttpConnection conn(server.port(), std::chrono::seconds(5));
        conn.send_raw("GET " + stream_target(site, "/live.ts") +
                      " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n");
        std::string head = conn.read_bytes(200); // the reply has started
        ASSERT_NE(head.find("200 OK"), std::string::npos);
        ASSERT_TRUE(site.wait_for_requests(1));
        for (const auto& end : established_to(site.port()))
            if (!before.count(end)) upstream.insert(end);
        ASSERT_FALSE(upstream.empty()) << "no upstream connection seen";
    } // the player goes away while nothing is flowing
    EXPECT_TRUE(wait_until_closed(site.port(), upstream, std::chrono::seconds(3)))
        << "the upstream transfer outlived the player";
    // The server still answers.
    EXPECT_EQ(server.get("/api/status").status, 200);
}

TEST(StreamFraming, PlayersLeavingBeforeTheReplyStartsEndTheirUpstreams) {
    FixtureServer site;
    FixtureReply silent;
    silent.never_answer = true; // a source that accepts and never sends its head
    site.route("/silent.ts", silent);
    FixtureReply slow_playlist{.headers = {{"Content-Type", "application/vnd.apple.mpegurl"}}};
    slow_playlist.generated_bytes = std::uint64_t{1} << 20;
    slow_playlist.chunked = true;
    slow_playlist.chunk_size = 100;
    slow_playlist.chunk_delay = std::chrono::seconds(60); // the head, then the body stalls
    site.route("/slow.m3u8", slow_playlist);

    TestServer server;
    constexpr std::size_t kPlayers = 12;
    for (std::string_view path : {"/silent.ts", "/slow.m3u8"}) {
        SCOPED_TRACE(path);
        site.clear_requests();
        const auto before = established_to(site.port());
        std::set<std::string> upstream;
        {
            std::vector<std::unique_ptr<HttpConnection>> players;
            for (std::size_t i = 0; i < kPlayers; ++i) {
                players.push_back(std::make_unique<HttpConnection>(server.port(), std::chrono::seconds(5)));
                players.back()->send_raw("GET " + stream_target(site, path) +
                                         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n");
            }
            ASSERT_TRUE(site.wait_for_requests(kPlayers));
            if (path == "/slow.m3u8") ASSERT_TRUE(eventually_sent(site, kPlayers * 100));
            for (const auto& end : established_to(site.port()))
                if (!before.count(end)) upstream.insert(end);
            ASSERT_EQ(upstream.size(), kPlayers);
        } // every player hangs up before any reply has begun
        EXPECT_TRUE(wait_until_closed(site.port(), upstream, std::chrono::seconds(5)))
            << "upstream transfers outlived their players";
    }
    EXPECT_EQ(server.get("/api/status").status, 200);
}

} // namespace
} // namespace kelvo::test
