// The server frame over real sockets: routing, 405, pre-flight, local-origin safety, limits,
// keep-alive, bad clients, and the start with its port fallback.
#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kelvo/test/test_server.hpp"

namespace kelvo::test {
namespace {

// Apart from the start test, each test here runs its own TestServer and judges it from the
// client's side, by status, body, headers or the closing of the connection. server.request, get
// and send_json serve single exchanges, while HttpConnection is used where raw bytes, several
// requests on one connection or the peer's close matter. Tests that send broken or oversized input
// end with an ordinary request that must give 200, which shows that the server outlived them. The
// tests that look at threads read /proc/self/task, so they need Linux and a server inside the test
// process. The start test replaces the process-wide logger and has to put the old one back.
constexpr const char* kRefusal = R"({"error":"禁止跨站访问本地服务"})";
const char* const kCorsNames[] = {"Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
                                  "Access-Control-Allow-Headers", "Access-Control-Expose-Headers"};

TEST(ServerFrame, RoutesReachHandlersAndKnownPathsRefuseOtherMethods) {
    TestServer server;
    // Zero is no HTTP status, so it cannot clash with a real expectation. The loop turns it into
    // status 200 plus an HTML content type and leaves the body unchecked.
    constexpr int kPage = 0; // answered by the static front-end with the page
    struct Case {
        const char* method;
        const char* target;
        int status;
        std::string body;
    };
    // Rows with a real status have their body compared too, so the empty strings beside 405 demand
    // an empty body.
    const Case cases[] = {
        // The route is found: nothing has been downloaded in this run.
        {"POST", "/api/update/install", 400, R"({"error":"安装包尚未下载完成"})"},
        {"PUT", "/api/status", 405, ""},
        {"PATCH", "/api/library", 405, ""},
        {"GET", "/api/history/abc", 405, ""},       // the {id} path exists for DELETE only
        {"GET", "/api/history/abc/def", kPage, ""}, // {id} is one segment
        {"GET", "/api/status/", kPage, ""},         // no trailing-slash variant
        {"GET", "/api/nothing-here", kPage, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const auto reply = server.request(c.method, c.target);
        if (c.status == kPage) {
            EXPECT_EQ(reply.status, 200);
            // rfind with position 0 can only match at the start, which makes this a prefix test:
            // "text/html; charset=utf-8" passes. A missing header becomes an empty string and
            // fails.
            EXPECT_EQ(reply.header("Content-Type").value_or("").rfind("text/html", 0), 0u);
            continue;
        }
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
    }
}

TEST(ServerFrame, ForeignHostOriginOrFetchSiteIsRefused) {
    TestServer server;
    const std::string port = std::to_string(server.port());
    // A neighbouring port that is still valid: 8080 gives 8081, and 65535 wraps to 1 because 65536
    // is not a port. The rows using it must fail for naming another port, not for a malformed
    // number.
    const std::string other_port = std::to_string(server.port() == 65535 ? 1 : server.port() + 1);
    struct Case {
        const char* name;
        Headers headers;
        bool refused;
    };
    // Rows that set no Host rely on request() to send the server's own one, since a missing Host
    // is refused by itself. In the two rows with a repeated header the good value comes first, so
    // a check that looks at the first value alone would wrongly let them pass.
    const Case cases[] = {
        {"own host by address", {{"Host", "127.0.0.1:" + port}}, false},
        {"own host by name", {{"Host", "localhost:" + port}}, false},
        {"rebound name", {{"Host", "evil.example:" + port}}, true},
        {"host without port", {{"Host", "127.0.0.1"}}, true},
        {"host on another port", {{"Host", "127.0.0.1:" + other_port}}, true},
        {"host name in capitals", {{"Host", "LocalHost:" + port}}, false},
        {"IPv6 loopback", {{"Host", "[::1]:" + port}}, true},
        {"own host with a suffix", {{"Host", "127.0.0.1:" + port + ".evil.example"}}, true},
        {"own origin", {{"Origin", "http://127.0.0.1:" + port}}, false},
        {"own origin by name", {{"Origin", "http://localhost:" + port}}, false},
        {"foreign origin", {{"Origin", "http://evil.example"}}, true},
        {"opaque origin", {{"Origin", "null"}}, true},
        {"https origin", {{"Origin", "https://127.0.0.1:" + port}}, true},
        {"origin on another port", {{"Origin", "http://127.0.0.1:" + other_port}}, true},
        {"cross-site fetch", {{"Sec-Fetch-Site", "cross-site"}}, true},
        {"same-site fetch", {{"Sec-Fetch-Site", "same-site"}}, true},
        {"same-origin fetch", {{"Sec-Fetch-Site", "same-origin"}}, false},
        {"typed address", {{"Sec-Fetch-Site", "none"}}, false},
        {"second host", {{"Host", "127.0.0.1:" + port}, {"Host", "evil.example"}}, true},
        {"second origin", {{"Origin", "http://127.0.0.1:" + port}, {"Origin", "http://evil.example"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // OPTIONS is tried as well because pre-flights are answered for any path; the origin check
        // has to come before that answer, or a foreign page would get 204 instead of 403.
        for (const char* method : {"GET", "OPTIONS"}) {
            SCOPED_TRACE(method);
            const auto reply = server.request(method, "/api/library", c.headers);
            if (c.refused) {
                EXPECT_EQ(reply.status, 403);
                EXPECT_EQ(reply.body, kRefusal);
                EXPECT_EQ(reply.header("Content-Type"), "application/json");
                // With this header on the refusal, a browser could let the foreign page read the
                // reply.
                EXPECT_FALSE(reply.header("Access-Control-Allow-Origin"));
            } else {
                // GET and OPTIONS succeed with different statuses, so the shared check asks only
                // that the request was not refused.
                EXPECT_NE(reply.status, 403);
            }
        }
    }
    // A request without any Host header at all.
    HttpConnection raw(server.port());
    // The head is otherwise complete, so the missing Host alone decides the answer. It is treated
    // as a foreign host, 403, and not as a syntax error, 400.
    raw.send_raw("GET /api/library HTTP/1.1\r\n\r\n");
    EXPECT_EQ(raw.read_reply().status, 403);
}

TEST(ServerFrame, CrossOriginHeadersOnlyForTheOwnOriginAndEchoed) {
    TestServer server;
    const std::string own = "http://localhost:" + std::to_string(server.port());
    struct Case {
        const char* method;
        const char* target;
        int status;
    };
    // Pre-flights must give 204 for an API route, the page and a path that does not exist. The 405
    // row shows that error replies carry the cross-origin headers too.
    const Case cases[] = {
        {"OPTIONS", "/api/search", 204}, {"OPTIONS", "/", 204},        {"OPTIONS", "/no/such/file", 204},
        {"PUT", "/api/status", 405},     {"GET", "/api/library", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const auto with_origin = server.request(c.method, c.target, {{"Origin", own}});
        EXPECT_EQ(with_origin.status, c.status);
        // Exactly one of each: a browser rejects a reply whose Access-Control-Allow-Origin appears
        // twice, as would happen if two layers both added it.
        for (const char* name : kCorsNames) EXPECT_EQ(with_origin.header_count(name), 1u) << name;
        EXPECT_EQ(with_origin.header("Access-Control-Allow-Origin"), own);
        EXPECT_EQ(with_origin.header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
        EXPECT_EQ(with_origin.header("Access-Control-Allow-Headers"), "Content-Type, Range, Accept, Authorization");
        EXPECT_EQ(with_origin.header("Access-Control-Expose-Headers"), "Content-Range, Content-Length, Accept-Ranges");
        if (c.status == 204) EXPECT_EQ(with_origin.body, "");

        // The same request without an Origin keeps its status but carries none of the four
        // headers, so the origin affects the headers alone.
        const auto same_origin_page = server.request(c.method, c.target);
        EXPECT_EQ(same_origin_page.status, c.status);
        for (const char* name : kCorsNames) EXPECT_FALSE(same_origin_page.header(name)) << name;
    }
}

TEST(ServerFrame, KeepAliveCarriesManyRequestsOnOneConnection) {
    TestServer server;
    HttpConnection connection(server.port());
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // Rounds 0, 2 and 4 send PUT and expect 405; rounds 1 and 3 send GET and expect 200. An
        // error reply must therefore leave the connection usable for the next request.
        const auto reply = connection.request(i % 2 ? "GET" : "PUT", "/api/library");
        EXPECT_EQ(reply.status, i % 2 ? 200 : 405);
    }
    // Two requests sent back to back are answered in order.
    connection.send_raw("PUT /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                        "\r\n\r\nGET /api/library HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                        "\r\nConnection: close\r\n\r\n");
    // The differing statuses prove the order. Only the second request asks for the close, so the
    // connection may not end before both replies are out.
    EXPECT_EQ(connection.read_reply().status, 405);
    EXPECT_EQ(connection.read_reply().status, 200);
    EXPECT_TRUE(connection.closed_by_peer(std::chrono::seconds(5)));
}

TEST(ServerFrame, MalformedOrOversizedRequestsAreAnsweredAndClosedNeverCrash) {
    TestServer server;
    // The rows that get as far as headers carry the right Host, so the 403 for a foreign host
    // cannot hide the 400 or 431 under test.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    };
    // Two lengths that disagree, here 1 and 2, leave the end of the body undecided, so the request
    // is refused instead of one being picked. Chunk sizes are hexadecimal, which rules out "zz".
    // The oversized header is otherwise well formed, so its 40 KiB alone cause the 431.
    const Case cases[] = {
        {"not HTTP", "HELLO THERE\r\n\r\n", 400},
        {"bad version", "GET / HTTP/9\r\n" + host + "\r\n", 400},
        {"bad content length", "PUT /api/sources HTTP/1.1\r\n" + host + "Content-Length: ten\r\n\r\n", 400},
        {"two content lengths",
         "PUT /api/sources HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"bad chunk", "PUT /api/sources HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"header too large", "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(40 * 1024, 'a') + "\r\n\r\n", 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a fresh connection because the server closes it after the error.
        HttpConnection connection(server.port());
        connection.send_raw(c.bytes);
        // The reply is read before the close is checked: the client must learn the reason and not
        // just see the connection vanish.
        const auto reply = connection.read_reply();
        EXPECT_EQ(reply.status, c.status);
        EXPECT_TRUE(connection.closed_by_peer(std::chrono::seconds(5)));
        // A bad chunk shows up only after the head has been accepted, while the body is being
        // read, so the error text comes from that step. Only the beginning is pinned; the detail
        // after the colon may vary.
        if (std::string_view(c.name) == "bad chunk")
            EXPECT_EQ(reply.body.rfind("Failed to buffer the request body: ", 0), 0u) << reply.body;
    }
    EXPECT_EQ(server.get("/api/library").status, 200); // still serving
}

TEST(ServerFrame, MangledRequestsNeverCrashTheServer) {
    TestServer server;
    // Unedited, this is a well-formed request: chunks of 4 and 6 bytes join to the ten-byte body
    // {"vod":[]}. The edits can thus hit the request line, the percent escape, a header, a chunk
    // size or the data.
    const std::string valid = "PUT /api/sources?x=%41 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                              "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                              "4\r\n{\"vo\r\n6\r\nd\":[]}\r\n0\r\n\r\n";
    std::mt19937 random(20261231); // fixed: a failure can be replayed
    for (int round = 0; round < 300; ++round) {
        std::string bytes = valid;
        // One to four edits build on each other. The position is drawn anew each time because the
        // previous edit may have changed the length.
        for (int edits = 1 + static_cast<int>(random() % 4); edits > 0; --edits) {
            const auto at = random() % bytes.size();
            switch (random() % 4) {
            case 0:
                bytes[at] = static_cast<char>(random() % 256);
                break;
            case 1:
                // Up to eight bytes go. Near the end erase stops at the last byte, so the count
                // needs no check of its own.
                bytes.erase(at, 1 + random() % 8);
                break;
            case 2:
                bytes.insert(at, random() % 2 ? "\r\n" : "\0");
                break;
            case 3:
                // Cuts the request off at this point, as if the client had broken off while
                // sending; position 0 leaves nothing.
                bytes.resize(at);
                break;
            }
            // The next edit takes a remainder by bytes.size(), which would divide by zero on an
            // empty string.
            if (bytes.empty()) bytes = "\r\n";
        }
        HttpConnection connection(server.port());
        // No reply is awaited, since an edited request may be valid, refused or simply incomplete,
        // and in the last case the server would still be waiting for more bytes.
        connection.send_raw(bytes); // and leave, answered or not
    }
    EXPECT_EQ(server.get("/api/library").status, 200);
}

TEST(ServerFrame, BodyAboveTwoMebibytesIsRefusedWith413AndTheConnectionClosed) {
    TestServer server;
    // With a Content-Length the size is known from the head; with chunks it emerges only while
    // reading. Both ways must end in the same reply and a closed connection.
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "Content-Length" : "chunked");
        // Two brackets around 2,097,152 spaces make 2,097,154 bytes, two over the limit. The text
        // is valid JSON, so the size is the only ground for refusal.
        const std::string body = "[" + std::string(2 * 1024 * 1024, ' ') + "]";
        HttpConnection connection(server.port());
        std::string head = "PUT /api/sources HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                           "\r\nContent-Type: application/json\r\n";
        if (announced) {
            connection.send_raw(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        } else {
            char size[32];
            // Chunk sizes are written in hexadecimal: 2,097,154 bytes become "200002". The whole
            // body goes out as one chunk.
            std::snprintf(size, sizeof size, "%zx\r\n", body.size());
            connection.send_raw(head + "Transfer-Encoding: chunked\r\n\r\n" + size + body + "\r\n0\r\n\r\n");
        }
        const auto reply = connection.read_reply();
        EXPECT_EQ(reply.status, 413);
        EXPECT_EQ(reply.body, "Failed to buffer the request body: length limit exceeded");
        EXPECT_TRUE(connection.closed_by_peer(std::chrono::seconds(5)));
    }
    // Exactly at the limit the body is read.
    const std::string fits = "{" + std::string(2 * 1024 * 1024 - 2, ' ') + "}";
    // 2,097,150 spaces and two braces give exactly 2,097,152 bytes, so the limit itself is still
    // allowed. An object is sent this time because the handler has to accept it for the 200.
    EXPECT_EQ(server.send_json("PUT", "/api/sources", fits).status, 200);
}

TEST(ServerFrame, IdleConnectionIsClosed) {
    TestServerOptions options;
    // A short limit keeps the test quick, while the 5 s allowed for each close leaves room for a
    // slow machine.
    options.limits.idle_timeout = std::chrono::milliseconds(300);
    TestServer server(options);
    {
        // Three states have to time out: nothing sent yet, a head that stops half way, and a
        // kept-alive connection after a finished reply.
        HttpConnection silent(server.port());
        EXPECT_TRUE(silent.closed_by_peer(std::chrono::seconds(5)));
    }
    {
        HttpConnection half_head(server.port());
        half_head.send_raw("GET /api/library HTTP/1.1\r\nHost: 127.0.0.1");
        EXPECT_TRUE(half_head.closed_by_peer(std::chrono::seconds(5)));
    }
    {
        HttpConnection after_reply(server.port());
        EXPECT_EQ(after_reply.request("GET", "/api/library").status, 200);
        EXPECT_TRUE(after_reply.closed_by_peer(std::chrono::seconds(5)));
    }
}

TEST(ServerFrame, HeadTrickledBelowTheIdleLimitIsStillCut) {
    TestServerOptions options;
    options.limits.idle_timeout = std::chrono::milliseconds(400);
    TestServer server(options);
    HttpConnection slow(server.port());
    // The blank line that ends the head is never sent, so every later byte only lengthens the
    // X-Slow value.
    slow.send_raw("GET /api/library HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\nX-Slow: ");
    // One byte every 100 ms never lets the connection go idle; the head as a whole must still end.
    bool closed = false;
    // If the server never cuts the connection, the loop still ends after 10 s and the test fails
    // instead of hanging.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!closed && std::chrono::steady_clock::now() < give_up) {
        try {
            slow.send_raw("a");
        } catch (const std::runtime_error&) {
            closed = true; // reset while we were still sending
            break;
        }
        // This wait also sets the pace: up to 100 ms pass before the next byte, well inside the
        // 400 ms idle limit.
        closed = slow.closed_by_peer(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(closed) << "a head trickled byte by byte held its connection open";
}

TEST(ServerFrame, ManyIdleConnectionsCostNoThreads) {
    TestServer server;
    // Linux lists one directory per thread of the process here, so the count covers the test's own
    // threads as well as the server's. Only the difference between two counts means anything.
    const auto threads = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
        return n;
    };
    // One request goes first so that threads started on first use are already part of the
    // baseline.
    EXPECT_EQ(server.get("/api/library").status, 200);
    const auto before = threads();
    std::vector<std::unique_ptr<HttpConnection>> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<HttpConnection>(server.port()));
        // A completed exchange proves that the server accepted this connection; one that was
        // merely opened could still sit in the kernel's queue and cost nothing.
        ASSERT_EQ(idle.back()->request("GET", "/api/library").status, 200) << i; // now held open, idle
    }
    EXPECT_EQ(threads(), before);
    EXPECT_EQ(server.get("/api/status").status, 200);
}

TEST(ServerStart, TakenPortFallsBackToAFreeOneWithAWarning) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    auto previous = spdlog::default_logger();
    // Installed before the first start so that a warning from either server lands in the ring
    // buffer.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));

    TempDir home;
    server::ServerConfig config{home.path()};
    // Port 0 asks the system for any free port, so the test depends on no fixed number.
    auto first = server::start_local_server(config, "desktop", 0);
    ASSERT_TRUE(first);
    EXPECT_NE(first.value()->port(), 0);
    EXPECT_TRUE(sink->last_formatted().empty()); // port 0: no warning

    // A second server asking for the first one's port cannot share it.
    const auto taken = first.value()->port();
    // The first server still listens here, which makes the requested port certain to be taken.
    auto second = server::start_local_server(config, "desktop", taken);
    ASSERT_TRUE(second);
    const auto moved_to = second.value()->port();
    EXPECT_NE(moved_to, taken);
    EXPECT_NE(moved_to, 0);
    std::vector<std::string> lines;
    // The raw payload has no time stamp or level in front, so the text can be compared exactly.
    for (auto& msg : sink->last_raw()) lines.emplace_back(msg.payload.begin(), msg.payload.end());
    ASSERT_EQ(lines.size(), 1u);
    // The warning must name the port asked for, the system's reason and the port really in use.
    EXPECT_EQ(lines[0],
              "端口 " + std::to_string(taken) + " 不可用(Address already in use)，已改用 " + std::to_string(moved_to));

    // Both servers stop while the capturing logger is still installed, so anything they log on the
    // way out goes to the buffer.
    second.value()->stop();
    first.value()->stop();
    spdlog::set_default_logger(previous);
}

// Every thread of the server says in its name what runs on it, as seen in top or a debugger.
TEST(ServerFrame, ServerThreadsAreNamed) {
    TestServer server;
    server.get("/api/status");
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // The comm file holds the thread's name, which Linux limits to 15 characters;
        // "kelvo-worker-3" takes 14.
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    std::vector<std::string> expected = {"kelvo-http", "kelvo-curl"};
    // Four workers numbered 0 to 3 and eight block threads numbered 0 to 7 are expected, so
    // changing either pool's size or naming means changing these loops.
    for (int i = 0; i < 4; ++i) expected.push_back("kelvo-worker-" + std::to_string(i));
    for (int i = 0; i < 8; ++i) expected.push_back("kelvo-block-" + std::to_string(i));
    // Only missing names fail. Other threads, such as the test's main thread, may be there, and
    // the order does not matter.
    for (const auto& want : expected) {
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
    }
}

} // namespace
} // namespace kelvo::test
