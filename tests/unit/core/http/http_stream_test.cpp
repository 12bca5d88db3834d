// Streaming bodies: ranges and headers passed through, back-pressure on a slow reader, aborts.
#include "kelvo/core/http_client.hpp"
#include "kelvo/test/fixture_server.hpp"
#include "kelvo/test/run_async.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <thread>

using namespace kelvo;
using namespace std::chrono_literals;
using test::FixtureReply;
using test::FixtureServer;
namespace asio = boost::asio;

namespace {

struct Drained {
    int status = 0;
    core::HttpHeaders headers;
    std::string body;
    std::string error;
};

asio::awaitable<Drained> drain(core::HttpClient client, core::HttpRequest req) {
    Drained out;
    auto opened = co_await client.open(std::move(req));
    if (!opened) {
        out.error = opened.error().describe();
        co_return out;
    }
    out.status = opened->status();
    out.headers = opened->head().headers;
    for (;;) {
        auto chunk = co_await opened->read();
        if (!chunk) {
            out.error = chunk.error().describe();
            co_return out;
        }
        if (!*chunk) co_return out;
        EXPECT_FALSE((*chunk)->empty());
        out.body += **chunk;
    }
}

TEST(HttpStream, PassesRangeThroughAndExposesTheHead) {
    FixtureServer site;
    FixtureReply media;
    media.generated_bytes = 1 << 20;
    media.honour_range = true;
    media.headers = {{"Content-Type", "video/mp2t"}};
    site.route("/media.ts", media);
    site.route("/moved.ts", FixtureReply::redirect("/media.ts"));
    core::HttpRequest req;
    req.url = site.url("/moved.ts");
    req.headers = {{"Range", "bytes=100-199"}};
    auto d = test::run_awaitable(drain(core::build_transfer_client(), req));
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.status, 206);
    EXPECT_EQ(d.body, test::fixture_pattern(100, 100));
    core::HttpResponse head{206, "", d.headers, ""};
    EXPECT_EQ(head.header("Content-Range"), "bytes 100-199/1048576");
    EXPECT_EQ(head.content_type(), "video/mp2t");
    auto log = site.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].header("Range"), "bytes=100-199");
    EXPECT_EQ(log[1].header("User-Agent"), std::string(core::kBrowserUserAgent));
}

TEST(HttpStream, HeadIsTheFinalResponsesWhateverTheRedirectStatus) {
    FixtureServer site;
    site.route("/final", FixtureReply::text("final", "text/x-final"));
    auto client = core::build_transfer_client();
    for (int status : {301, 303, 305, 308, 399}) {
        const std::string path = "/moved" + std::to_string(status);
        site.route(path, FixtureReply::redirect("/final", status));
        core::HttpRequest req;
        req.url = site.url(path);
        auto d = test::run_awaitable(drain(client, req));
        EXPECT_EQ(d.error, "") << status;
        EXPECT_EQ(d.status, 200) << status;
        EXPECT_EQ(d.body, "final") << status;
        core::HttpResponse head{d.status, "", d.headers, ""};
        EXPECT_EQ(head.content_type(), "text/x-final") << status;
    }
}

TEST(HttpStream, DecodesChunkedCompressedAndEmptyBodies) {
    FixtureServer site;
    const std::string text(300000, 'z');
    FixtureReply gz = FixtureReply::text(text);
    gz.encoding = test::FixtureEncoding::gzip;
    gz.chunked = true;
    gz.chunk_size = 1000;
    site.route("/gz", gz);
    FixtureReply none;
    none.status = 204;
    site.route("/none", none);
    auto client = core::build_transfer_client();
    core::HttpRequest req;
    req.url = site.url("/gz");
    auto d = test::run_awaitable(drain(client, req));
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.body.size(), text.size());
    EXPECT_EQ(d.body, text);
    req.url = site.url("/none");
    auto e = test::run_awaitable(drain(client, req));
    EXPECT_EQ(e.error, "");
    EXPECT_EQ(e.status, 204);
    EXPECT_EQ(e.body, "");
}

// Waits until the fixture has pushed no byte for a whole second (the transfer is held back), 30 s
// at most. A transfer that runs on without a reader reaches its end well inside that and is caught
// by the count; a pause of a loaded machine shorter than the quiet second is not taken for the
// hold.
std::uint64_t settled_bytes(const FixtureServer& site) {
    std::uint64_t last = site.body_bytes_sent();
    for (int quiet = 0, round = 0; quiet < 20 && round < 600; ++round) {
        std::this_thread::sleep_for(50ms);
        std::uint64_t now = site.body_bytes_sent();
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    return last;
}

asio::awaitable<void> open_into(core::HttpClient c, std::string url, std::optional<core::HttpStream>& out) {
    core::HttpRequest req;
    req.url = std::move(url);
    auto r = co_await c.open(std::move(req));
    if (r) out.emplace(std::move(*r));
}

// Reads to the end, counting bytes and checking each against the generated pattern.
asio::awaitable<void> read_checking(core::HttpStream& s, std::uint64_t& n, bool& ok) {
    for (;;) {
        auto chunk = co_await s.read();
        if (!chunk || !*chunk) co_return;
        ok = ok && **chunk == test::fixture_pattern(n, (*chunk)->size());
        n += (*chunk)->size();
    }
}

TEST(HttpStream, SlowReaderHoldsTheTransferBackThenGetsEveryByte) {
    FixtureServer site;
    constexpr std::uint64_t kTotal = 96ull << 20;
    FixtureReply big;
    big.generated_bytes = kTotal;
    site.route("/big", big);
    auto client = core::build_transfer_client();
    asio::io_context ctx;
    std::optional<core::HttpStream> stream;
    asio::co_spawn(ctx, open_into(client, site.url("/big"), stream), asio::detached);
    ctx.run_for(5s);
    ASSERT_TRUE(stream);

    // Nobody reads: socket buffers and the stream's own small buffer fill, then curl pauses.
    std::uint64_t held = settled_bytes(site);
    EXPECT_LT(held, 24ull << 20) << "the transfer ran on without a reader";

    ctx.restart();
    std::uint64_t got = 0;
    bool same = true;
    asio::co_spawn(ctx, read_checking(*stream, got, same), asio::detached);
    ctx.run_for(60s);
    EXPECT_EQ(got, kTotal);
    EXPECT_TRUE(same);
}

TEST(HttpStream, DroppedOrCancelledStreamClosesTheConnection) {
    using namespace asio::experimental::awaitable_operators;
    FixtureServer site;
    FixtureReply slow = FixtureReply::text(std::string(100000, 's'));
    slow.chunk_size = 100;
    slow.chunk_delay = 200ms;
    site.route("/slow", slow);
    auto client = core::build_transfer_client();

    // Destroyed after the first chunk.
    auto first_then_drop = [](core::HttpClient c, std::string url) -> asio::awaitable<bool> {
        core::HttpRequest req;
        req.url = std::move(url);
        auto s = co_await c.open(std::move(req));
        if (!s) co_return false;
        auto chunk = co_await s->read();
        co_return chunk&&* chunk;
    };
    EXPECT_TRUE(test::run_awaitable(first_then_drop(client, site.url("/slow"))));
    EXPECT_TRUE(site.wait_for_closed(1));

    // A read that loses a race against a timer.
    auto race = [](core::HttpClient c, std::string url) -> asio::awaitable<bool> {
        core::HttpRequest req;
        req.url = std::move(url);
        auto s = co_await c.open(std::move(req));
        if (!s) co_return false;
        for (;;) {
            asio::steady_timer t(co_await asio::this_coro::executor, 50ms);
            auto r = co_await (s->read() || t.async_wait(asio::use_awaitable));
            if (r.index() == 1) break;
        }
        auto after = co_await s->read(); // the transfer is gone
        co_return !after.ok() && after.error().cancelled;
    };
    EXPECT_TRUE(test::run_awaitable(race(client, site.url("/slow"))));
    EXPECT_TRUE(site.wait_for_closed(2));
}

TEST(HttpStream, StreamDestroyedDuringAnotherCoroutinesReadEndsThatRead) {
    FixtureServer site;
    FixtureReply slow = FixtureReply::text(std::string(1000, 's'));
    slow.chunk_size = 10;
    slow.chunk_delay = 2s; // the fixture sees the close when it writes the next piece
    site.route("/slow", slow);
    auto client = core::build_transfer_client();
    asio::io_context ctx;
    auto run_until = [&](auto done) {
        for (int i = 0; i < 500 && !done(); ++i) {
            ctx.restart();
            ctx.run_for(10ms);
        }
    };
    std::optional<core::HttpStream> stream;
    asio::co_spawn(ctx, open_into(client, site.url("/slow"), stream), asio::detached);
    run_until([&] { return stream.has_value(); });
    ASSERT_TRUE(stream);

    std::optional<Result<std::optional<std::string>, core::HttpError>> last;
    auto reader = [](core::HttpStream& s, auto& out) -> asio::awaitable<void> {
        for (;;) {
            auto r = co_await s.read();
            bool more = r.ok() && r->has_value();
            out.emplace(std::move(r));
            if (!more) co_return;
        }
    };
    asio::co_spawn(ctx, reader(*stream, last), asio::detached);
    run_until([&] { return last.has_value(); }); // the first piece, then a read that waits
    ASSERT_TRUE(last && last->ok());
    ctx.restart();
    ctx.run_for(50ms);
    asio::post(ctx, [&] { stream.reset(); });
    ctx.restart();
    ctx.run_for(5s); // returns as soon as nothing is left to run
    ASSERT_FALSE(last->ok()) << "the waiting read was never answered";
    EXPECT_TRUE(last->error().cancelled);
    EXPECT_TRUE(site.wait_for_closed(1));
}

TEST(HttpStream, FailureBeforeOrDuringTheBody) {
    FixtureServer site;
    FixtureReply never;
    never.never_answer = true;
    site.route("/never", never);
    FixtureReply cut = FixtureReply::text(std::string(5000, 'c'));
    cut.truncate_after = 1000;
    site.route("/cut", cut);
    auto client = core::build_transfer_client();
    core::HttpRequest req;
    req.url = site.url("/never");
    req.timeout = 300ms;
    EXPECT_EQ(test::run_awaitable(drain(client, req)).error,
              "error sending request for url (" + site.url("/never") + ")");
    req.url = site.url("/cut");
    auto d = test::run_awaitable(drain(client, req));
    EXPECT_EQ(d.status, 200);
    EXPECT_EQ(d.error, "request or response body error for url (" + site.url("/cut") + ")");
}

} // namespace
