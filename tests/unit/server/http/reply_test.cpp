// The reply writers: compact JSON in declaration or sorted order, error bodies, write failures.
#include <gtest/gtest.h>

#include "http/reply.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

namespace kelvo::server {
namespace {

// A record of two levels whose declaration order is not the key order.
struct Flags {
    bool b = true;
    bool a = false;
};
struct Outer {
    std::uint64_t zeta = 1;
    Flags flags;
    std::string alpha = "x";
};
void write_value(core::JsonWriter& w, const Flags& f) {
    static constexpr auto fields =
        std::to_array<core::Field<Flags>>({core::field<&Flags::b>("b"), core::field<&Flags::a>("a")});
    core::write_record(w, f, fields);
}
void write_value(core::JsonWriter& w, const Outer& o) {
    static constexpr auto fields = std::to_array<core::Field<Outer>>({
        core::field<&Outer::zeta>("zeta"),
        core::field<&Outer::flags>("mid"),
        core::field<&Outer::alpha>("alpha"),
    });
    core::write_record(w, o, fields);
}

TEST(Reply, JsonWritersKeepTheirKeyOrderAndAreCompact) {
    const auto written = write_json_reply(200, [](core::JsonWriter& w) {
        w.begin_object().member("zeta", 1).key("alpha").begin_array().end_array();
        w.member("pos", 1.0).member("nan", std::nan("")).end_object();
    });
    EXPECT_EQ(written.status, 200);
    EXPECT_EQ(written.body, R"({"zeta":1,"alpha":[],"pos":1.0,"nan":null})");
    EXPECT_EQ(written.headers.get("Content-Type"), "application/json");

    EXPECT_EQ(value_reply(200, Outer{}).body, R"({"zeta":1,"mid":{"b":true,"a":false},"alpha":"x"})");
    EXPECT_EQ(value_reply(200, Outer{}, kSortedReplyForm).body, R"({"alpha":"x","mid":{"a":false,"b":true},"zeta":1})");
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
    const auto r = write_json_reply(
        200, [](core::JsonWriter& w) { w.begin_object().member("title", std::string_view("\xFF\xFE")).end_object(); });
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
