// The reply writers: compact JSON in declaration or sorted order, error bodies, write failures.
#include <gtest/gtest.h>

#include "http/reply.hpp"

namespace kelvo::server {
namespace {

TEST(Reply, JsonWritersKeepTheirKeyOrderAndAreCompact) {
    nlohmann::ordered_json declared;
    declared["zeta"] = 1;
    declared["alpha"] = nlohmann::ordered_json::array();
    declared["pos"] = 1.0;
    declared["nan"] = std::nan("");
    const auto ordered = json_reply(200, declared);
    EXPECT_EQ(ordered.status, 200);
    EXPECT_EQ(ordered.body, R"({"zeta":1,"alpha":[],"pos":1.0,"nan":null})");
    EXPECT_EQ(ordered.headers.get("Content-Type"), "application/json");

    nlohmann::json tree;
    tree["zeta"] = {{"b", true}, {"a", false}};
    tree["alpha"] = "x";
    EXPECT_EQ(json_tree_reply(200, tree).body, R"({"alpha":"x","zeta":{"a":false,"b":true}})");
}

TEST(Reply, ErrorBodyEscapesOnlyWhatJsonNeeds) {
    struct Case {
        std::string message;
        std::string body;
    };
    const Case cases[] = {
        {"缓存目录必须是绝对路径", R"({"error":"缓存目录必须是绝对路径"})"},
        {"say \"hi\"\\", R"({"error":"say \"hi\"\\"})"},
        {"line\nbreak\x01", R"({"error":"line\nbreak\u0001"})"},
    };
    for (const auto& c : cases) {
        const auto r = error_reply(404, c.message);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.headers.get("Content-Type"), "application/json");
    }
}

TEST(Reply, BodyThatCannotBeWrittenBecomesAPlainTextFiveHundred) {
    nlohmann::ordered_json body;
    body["title"] = std::string("\xFF\xFE");
    const auto r = json_reply(200, body);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(r.body.empty());
}

TEST(Headers, SetReplacesEveryFieldOfTheNameWhateverItsCase) {
    Headers h;
    h.add("Set-Cookie", "a");
    h.add("X-Other", "1");
    h.add("set-cookie", "b");
    h.set("SET-COOKIE", "c");
    ASSERT_EQ(h.fields().size(), 2u);
    EXPECT_EQ(h.fields()[0], (Headers::Field{"Set-Cookie", "c"}));
    EXPECT_EQ(h.get("x-other"), "1");
}

} // namespace
} // namespace kelvo::server
