// Whole-reply heads written in one piece against Beast's own serializer of the same reply.
#include <gtest/gtest.h>

#include "http/reply_head.hpp"

#include <boost/beast/http.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace kelvo::server {
namespace {

namespace http = boost::beast::http;

// What the session's Beast path sends for a whole reply.
std::string beast_bytes(const Response& r, unsigned version, bool keep_alive) {
    http::response<http::string_body> out{static_cast<http::status>(r.status), version};
    for (const auto& [name, value] : r.headers) out.insert(name, value);
    out.body() = r.body;
    out.keep_alive(keep_alive);
    out.prepare_payload();
    std::ostringstream text;
    text << out;
    return text.str();
}

Response reply(int status, std::vector<std::pair<std::string, std::string>> headers, std::string body) {
    Response r;
    r.status = status;
    for (auto& [n, v] : headers) r.headers.add(n, v);
    r.body = std::move(body);
    return r;
}

TEST(ReplyHead, WritesWhatBeastWritesForEveryWholeReply) {
    const std::vector<Response> replies = {
        reply(200, {{"Content-Type", "application/json"}}, R"({"ok":true})"),
        reply(200, {}, ""),
        reply(404, {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}}, "Not Found"),
        reply(403, {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", "http://127.0.0.1:1"}},
              R"({"error":"禁止跨站访问本地服务"})"),
        reply(500, {{"X-Twice", "a"}, {"x-twice", "b"}}, "Internal Server Error"),
        reply(299, {}, "unknown status"),
        reply(206, {{"Content-Range", "bytes 0-1/9"}, {"Accept-Ranges", "bytes"}}, "ab"),
    };
    for (const auto& r : replies)
        for (unsigned version : {10u, 11u})
            for (bool keep_alive : {true, false}) {
                const auto head = whole_reply_head(r, version, keep_alive);
                ASSERT_TRUE(head) << r.status;
                EXPECT_EQ(*head + r.body, beast_bytes(r, version, keep_alive))
                    << r.status << " HTTP/" << version << " keep-alive " << keep_alive;
            }
}

TEST(ReplyHead, LeavesRepliesWithTheirOwnFramingToBeast) {
    for (const auto& r :
         {reply(204, {}, ""), reply(304, {}, ""), reply(101, {}, ""), reply(200, {{"Content-Length", "5"}}, "12345"),
          reply(200, {{"connection", "close"}}, "x"), reply(200, {{"Transfer-Encoding", "chunked"}}, "x")})
        EXPECT_FALSE(whole_reply_head(r, 11, true)) << r.status;
}

} // namespace
} // namespace kelvo::server
