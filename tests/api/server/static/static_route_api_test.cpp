// The static route behind the router, over HTTP on the embedded server: every non-API path reaches
// it whatever the method, with the query ignored and the path not decoded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/test/test_server.hpp"
#include "static/asset_table.hpp"

namespace kelvo::test {
namespace {

// Checks the static route from two sides: a table of requests compared with the embedded assets,
// then a memory bound while many downloads stall. The table takes its expected bodies from
// find_asset, so it follows the assets when they change. The memory test uses raw sockets through
// SilentClient, because an ordinary client would drain the reply, and compares resident_bytes from
// before and after. That figure is for the whole process, so anything else that allocates between
// the two readings counts too.
TEST(StaticRouteApi, RouterFallbackAnswersFilesPagesAndNotFound) {
    TestServer server;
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
    // In these rows a last segment with a dot that matches no asset gives 404, while one without a
    // dot gives the page: /favicon.ico against /library. %2F stays as three characters, so
    // /js%2Fapp.js is one unknown name.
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

// The resident memory of this process, in bytes (VmRSS of /proc/self/status).
std::size_t resident_bytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    // The kernel reports kB: a value of 2048 becomes 2048 * 1024 = 2097152 bytes. stoull skips the
    // leading blanks and stops at the unit.
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// A client that asks for `target` with a tiny receive window and then never reads.
struct SilentClient {
    int fd = -1;
    SilentClient(std::uint16_t port, const std::string& request) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connect, since the receive buffer shapes the window offered in the handshake.
        int window = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
            (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
    ~SilentClient() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor twice, so the vector below holds pointers.
    SilentClient(const SilentClient&) = delete;
    SilentClient& operator=(const SilentClient&) = delete;
    // True once the reply has begun to arrive.
    bool answered(std::chrono::milliseconds wait) const {
        // poll leaves the bytes in the kernel's buffer, so the client still counts as one that
        // does not read.
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
    }
};

TEST(StaticRouteApi, ClientsThatNeverReadALargeFileHoldNoCopyOfIt) {
    TestServer server;
    const std::size_t file_size = server::find_asset("vendor/hls.min.js")->size();
    ASSERT_GT(file_size, 256u * 1024);
    const std::string request =
        "GET /vendor/hls.min.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n";
    constexpr std::size_t kClients = 300;
    EXPECT_EQ(server.get("/vendor/hls.min.js").body.size(), file_size); // warm up
    // Read after the warm-up, so that one-time allocations of a first reply do not count as
    // growth.
    const std::size_t before = resident_bytes();
    std::vector<std::unique_ptr<SilentClient>> clients;
    for (std::size_t i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<SilentClient>(server.port(), request));
    for (const auto& client : clients) ASSERT_TRUE(client->answered(std::chrono::seconds(10)));
    // min keeps the unsigned subtraction from wrapping if memory shrank: 50 MB before and 40 MB
    // now gives 0.
    const std::size_t grown = resident_bytes() - std::min(before, resident_bytes());
    // A copy per reply would be kClients * file_size (well over 100 MB); sessions alone are far less.
    EXPECT_LT(grown, kClients * file_size / 4) << "resident memory grew by " << grown << " bytes";
    // Drops the connections in mid-reply; the server must still answer afterwards.
    clients.clear();
    EXPECT_EQ(server.get("/api/status").status, 200);
}

} // namespace
} // namespace kelvo::test
