// Reading requests: query-string decoding and the JSON body reader's refusals.
#include <gtest/gtest.h>

#include <string>

#include "http/json_body.hpp"
#include "kelvo/core/records.hpp"

namespace kelvo::server {
namespace {

// Whole maps are compared, so an extra key fails as well as a missing one. "a=1=2" splits at its
// first "=", and "flag&&x=" gives two keys with empty values while the empty piece between the two
// "&" gives none.
TEST(Query, FormDecodingLastValueWins) {
    struct Case {
        const char* query;
        QueryMap expected;
    };
    const Case cases[] = {
        {"", {}},
        {"wd=a&wd=b", {{"wd", "b"}}},
        {"wd=a+b&pg=2", {{"wd", "a b"}, {"pg", "2"}}},
        {"wd=%E5%89%A7%E5%9C%BA", {{"wd", "剧场"}}},
        {"wd=%2B1%26", {{"wd", "+1&"}}},
        {"flag&&x=", {{"flag", ""}, {"x", ""}}},
        {"a=1=2", {{"a", "1=2"}}},
        {"bad=%ZZ%4", {{"bad", "%ZZ%4"}}},              // malformed escapes stay
        {"bytes=%FFok", {{"bytes", "\xEF\xBF\xBDok"}}}, // invalid UTF-8 becomes U+FFFD
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto map = parse_query(c.query);
        // ASSERT leaves the test here, so the next line never dereferences an empty result.
        ASSERT_TRUE(map);
        EXPECT_EQ(*map, c.expected);
    }
}

Request json_request(std::string content_type, std::string body) {
    Request r;
    r.method = "PUT";
    // An empty type leaves the header out altogether instead of sending a blank one.
    if (!content_type.empty()) r.headers.set("Content-Type", std::move(content_type));
    r.body = std::move(body);
    return r;
}

// The rows fix the order of the checks: media type (415), then length (413), then syntax (400),
// then the target's fields (422). An overlong text/plain body is therefore 415, not 413.
TEST(JsonBody, RefusalsComeAsPlainTextWithTheirStatus) {
    struct Case {
        const char* name;
        std::string content_type;
        std::string body;
        int status;
        std::string text_prefix;
    };
    // With its two quotes this is kMaxJsonBody + 2 bytes of valid JSON, so a 413 can come from its
    // length but not from its syntax.
    const std::string too_long = "\"" + std::string(kMaxJsonBody, 'x') + "\"";
    const Case cases[] = {
        {"no content type", "", "{}", 415, "Expected request with `Content-Type: application/json`"},
        {"text/plain", "text/plain", "{}", 415, "Expected request with `Content-Type: application/json`"},
        {"near miss", "application/jsonx", "{}", 415, "Expected request with `Content-Type: application/json`"},
        {"json text type", "text/json", "{}", 415, "Expected request with `Content-Type: application/json`"},
        {"suffix alone", "application/+json", "{}", 415, "Expected request with `Content-Type: application/json`"},
        {"too long, not JSON", "text/plain", too_long, 415, "Expected request with `Content-Type: application/json`"},
        {"empty body", "application/json", "", 400, "Failed to parse the request body as JSON: "},
        {"json but too long", "application/json", too_long, 413,
         "Failed to buffer the request body: length limit exceeded"},
        {"not JSON", "application/json", "{\"vod\":", 400, "Failed to parse the request body as JSON: "},
        {"trailing text", "application/json", "{} x", 400, "Failed to parse the request body as JSON: "},
        {"missing url", "application/json", R"({"vod":[{"id":"a","name":"A"}]})", 422,
         "Failed to deserialize the JSON body into the target type: vod[0]: missing field `url`"},
        {"wrong kind at the top", "application/json", "5", 422,
         "Failed to deserialize the JSON body into the target type: invalid type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_json_body<core::SourcesConfig>(json_request(c.content_type, c.body));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().status, c.status);
        EXPECT_EQ(read.error().headers.get("Content-Type"), "text/plain; charset=utf-8");
        // Only the start is compared because a parser's own wording may follow it. A body shorter
        // than the prefix gives a shorter substr and fails without throwing.
        EXPECT_EQ(read.error().body.substr(0, c.text_prefix.size()), c.text_prefix) << read.error().body;
    }
}

// Case and parameters do not matter, and a "+json" suffix counts when a subtype name stands before
// it; the bare "application/+json" is refused above.
TEST(JsonBody, AcceptsJsonMediaTypesWithParametersAndSuffixes) {
    for (const char* type :
         {"application/json", "application/json; charset=utf-8", "Application/JSON", "application/vnd.kelvo+json"}) {
        SCOPED_TRACE(type);
        const auto read = read_json_body<core::SourcesConfig>(json_request(type, R"({"vod":[]})"));
        EXPECT_TRUE(read);
    }
}

// The flag alone must decide: an empty body without it is the 400 of the "empty body" row.
TEST(JsonBody, BodyCutByTheServerLimitIsRefusedAsTooLarge) {
    auto request = json_request("application/json", "");
    request.body_too_large = true;
    const auto read = read_json_body<core::SourcesConfig>(request);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().status, 413);
}

} // namespace
} // namespace kelvo::server
