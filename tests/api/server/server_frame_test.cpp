// The server frame over real sockets: routing, 405, pre-flight, local-origin safety, limits.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "kelvo/test/test_server.hpp"

namespace kelvo::test {
namespace {

TEST(ServerFrame, RoutesReachHandlersAndKnownPathsRefuseOtherMethods) {
    TestServer server;
    constexpr int kPage = 0; // answered by the static front-end with the page
    struct Case {
        const char* method;
        const char* target;
        int status;
        std::string body;
    };
    const Case cases[] = {
        // A stub route answers through its handler, so the route was found.
        {"POST", "/api/update/install", 501, R"({"error":"该功能尚未完成"})"},
        {"PUT", "/api/status", 405, ""},
        {"PATCH", "/api/library", 405, ""},
        {"GET", "/api/history/abc", 405, ""}, // the {id} path exists for DELETE only
        {"GET", "/api/history/abc/def", kPage, ""}, // {id} is one segment
        {"GET", "/api/status/", kPage, ""},         // no trailing-slash variant
        {"GET", "/api/nothing-here", kPage, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const auto reply = server.request(c.method, c.target);
        if (c.status == kPage) {
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.header("Content-Type").value_or("").rfind("text/html", 0), 0u);
            continue;
        }
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
    }
}

} // namespace
} // namespace kelvo::test
