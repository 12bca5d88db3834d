// The route table and its matcher: methods, exact paths, one-segment decoded parameters.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "http/handlers.hpp"
#include "http/router.hpp"

namespace kelvo::server {
namespace {

using Kind = RouteMatch::Kind;

TEST(Router, TableHoldsThirtyTwoMethodRoutesOnTwentySevenPaths) {
    std::set<std::string> paths, pairs;
    for (const auto& r : route_table()) {
        paths.emplace(r.path);
        pairs.emplace(std::string(r.method) + " " + std::string(r.path));
    }
    EXPECT_EQ(pairs.size(), 32u);
    EXPECT_EQ(paths.size(), 27u);
}

TEST(Router, MatchesMethodAndPath) {
    struct Case {
        const char* method;
        const char* path;
        Kind kind;
        Handler handler;
    };
    const Case cases[] = {
        {"GET", "/api/status", Kind::Found, status_handler},
        {"POST", "/api/sources/probe-all", Kind::Found, probe_all_handler},
        {"GET", "/api/history", Kind::Found, history_handler},
        {"POST", "/api/history", Kind::Found, save_history_handler},
        {"DELETE", "/api/history", Kind::Found, clear_history_handler},
        {"DELETE", "/api/favorites/x", Kind::Found, remove_favorite_handler},
        {"POST", "/api/favorites/toggle", Kind::Found, toggle_favorite_handler},
        {"GET", "/api/live/channels", Kind::Found, live_channels_handler},
        {"PUT", "/api/status", Kind::MethodNotAllowed, nullptr},
        {"get", "/api/status", Kind::MethodNotAllowed, nullptr}, // methods are case-sensitive
        {"GET", "/api/favorites/x", Kind::MethodNotAllowed, nullptr},
        // A path of its own in the table is not also an {id}: the method it lacks is refused.
        {"DELETE", "/api/favorites/toggle", Kind::MethodNotAllowed, nullptr},
        {"GET", "/api/status/", Kind::Fallback, nullptr},
        {"GET", "/API/status", Kind::Fallback, nullptr},
        {"DELETE", "/api/history/", Kind::Fallback, nullptr}, // an empty segment is no parameter
        {"DELETE", "/api/history/a/b", Kind::Fallback, nullptr},
        {"GET", "/", Kind::Fallback, nullptr},
        {"GET", "/api/unknown", Kind::Fallback, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const auto m = match_route(c.method, c.path);
        EXPECT_EQ(m.kind, c.kind);
        if (c.handler) EXPECT_EQ(m.handler, c.handler);
    }
}

TEST(Router, ParameterIsOneRawSegmentDecodedAfterTheMatch) {
    struct Case {
        const char* path;
        Kind kind;
        const char* id;
    };
    const Case cases[] = {
        {"/api/history/lzi%3A123", Kind::Found, "lzi:123"},
        {"/api/history/a%2Fb", Kind::Found, "a/b"}, // an encoded slash stays inside the segment
        {"/api/history/%E5%89%A7", Kind::Found, "剧"},
        {"/api/history/a+b", Kind::Found, "a+b"}, // a path is not form-encoded
        {"/api/history/100%", Kind::Found, "100%"},
        {"/api/history/{id}", Kind::Found, "{id}"}, // the pattern's own text is a value like any other
        {"/api/history/%FF", Kind::BadParameter, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto m = match_route("DELETE", c.path);
        EXPECT_EQ(m.kind, c.kind);
        if (c.kind == Kind::Found) EXPECT_EQ(m.params.at("id"), c.id);
        if (c.kind == Kind::BadParameter) EXPECT_FALSE(m.refusal.empty());
    }
}

} // namespace
} // namespace kelvo::server
