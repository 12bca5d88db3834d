// The stream proxy, the image proxy and the cache-folder routes against fixture sites.
#include "http/handlers.hpp"
#include "image/image_cache.hpp"
#include "kelvo/server/server_state.hpp"
#include "kelvo/server/stream/playlist_rewrite.hpp"
#include "kelvo/test/fixture_server.hpp"
#include "settings/cache_dir_change.hpp"

#include "kelvo/core/settings.hpp"
#include "kelvo/core/store.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kelvo::server {
namespace {
namespace fs = std::filesystem;
using test::FixtureReply;
using test::FixtureServer;

// Calls the route handlers directly and checks their replies against a local fixture site and a
// home folder made for each test. call() builds a Request, runs the handler as a coroutine on a
// worker thread, drains a streamed body through CollectingWriter and hands back a Collected, so
// tests read streamed and plain replies alike. The fixture site records the requests that reach
// it, which is how tests see forwarded headers and tell a cache hit from a fetch. PATH and the
// umask belong to the whole process, so the tests that change them rely on their being put back.
std::string enc(std::string_view s) { return stream::encode_stream_target(s); }

// One shape for both kinds of reply: body is gathered from the stream or copied from head.body, so
// tests compare this field and not head.body. largest_write stays 0 for a plain reply.
struct Collected {
    Response head;
    std::string body; // the whole body, streamed or not
    bool streamed = false;
    std::size_t largest_write = 0; // of a streamed body
};

// Plays the connection's part for a streaming handler. A false result from write tells the
// producer that the reader has gone; with the default limit of SIZE_MAX a stream is drained to its
// end.
class CollectingWriter : public BodyWriter {
  public:
    explicit CollectingWriter(Collected& out, std::size_t stop_after = SIZE_MAX) : out_(out), stop_after_(stop_after) {}
    asio::awaitable<bool> write(std::string_view chunk) override {
        out_.body.append(chunk);
        out_.largest_write = std::max(out_.largest_write, chunk.size());
        // The chunk is kept before the limit is checked, so the body can run past it: with a limit
        // of 100 and chunks of 60, the second write leaves 120 bytes and returns false.
        co_return out_.body.size() < stop_after_;
    }

  private:
    // A reference, so the Collected must outlive the writer. In call() both are locals of one
    // coroutine, the writer being the inner one.
    Collected& out_;
    std::size_t stop_after_;
};

class MediaRoutes : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process number and the test name keep test processes that run side by side out of
        // each other's folders.
        home_ = fs::temp_directory_path() / ("kelvo-media-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_);
        state_ = build_server_state(ServerConfig{home_}, "desktop", pool_);
        // Started last, once the folder and the state that handlers use are in place.
        worker_ = std::thread([this] { io_.run(); });
    }
    void TearDown() override {
        // The order matters. run() returns only when the guard is gone, so joining first would
        // wait for ever; the state is dropped once no handler can be running, and the folder goes
        // after the state that works in it.
        guard_.reset();
        worker_.join();
        state_.reset();
        fs::remove_all(home_);
    }

    using Handler = asio::awaitable<Response> (*)(ServerState&, Request&);

    // Runs a handler for `target` on the worker, draining a streamed body (up to `stop_after`).
    Collected call(Handler handler, std::string target, Headers headers = {}, std::size_t stop_after = SIZE_MAX) {
        // The references captured here stay valid because get() below blocks until the coroutine
        // ends. The lambda has to be a named variable too: its captures live in the lambda object,
        // not in the coroutine frame, and a temporary would be gone before the body ran.
        auto task = [&, handler, target]() -> asio::awaitable<Collected> {
            Request req;
            req.method = "GET";
            req.target = target;
            // Splits at the first question mark: "/api/stream?url=a" gives the path "/api/stream"
            // and the query "url=a". Without one, npos makes substr return the whole target.
            auto q = target.find('?');
            req.path = target.substr(0, q);
            req.query_string = q == std::string::npos ? "" : target.substr(q + 1);
            req.headers = headers;
            Collected out;
            out.head = co_await handler(*state_, req);
            if (out.head.stream) {
                out.streamed = true;
                CollectingWriter writer(out, stop_after);
                // req is still alive in this frame while the body is produced, so the stream may
                // refer to it.
                co_await out.head.stream(writer);
                // Releases whatever the stream holds here on the worker, before the result is
                // handed to the test's thread.
                out.head.stream = nullptr;
            } else {
                out.body = out.head.body;
            }
            co_return out;
        };
        // An exception from the handler is rethrown by get() in the test's thread. Calling this
        // from the worker would deadlock, as that is the one thread running io_.
        return asio::co_spawn(io_, task(), asio::use_future).get();
    }

    // Gives a missing header a value of its own, so a test can assert absence with a plain
    // comparison.
    static std::string header(const Response& r, std::string_view name) {
        auto v = r.headers.get(name);
        return v ? std::string(*v) : std::string("<none>");
    }
    // Both parse and at throw, so a reply that is not the JSON error object fails the test instead
    // of comparing as empty text.
    static std::string error_of(const Collected& c) { return nlohmann::json::parse(c.body).at("error"); }

    // Declared before state_, which is built with it, so it is destroyed later.
    asio::thread_pool pool_{2};
    asio::io_context io_;
    // Must follow io_, from which it is made. It keeps run() from returning while nothing is
    // queued, as between two calls.
    asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
    std::thread worker_;
    fs::path home_;
    std::shared_ptr<ServerState> state_;
    FixtureServer site_;
};

// Replaces the content of an existing file. The parent folder must be there already, since
// ofstream creates none.
void touch(const fs::path& p, std::string_view content) { std::ofstream(p) << content; }

// ---- stream proxy ----

TEST_F(MediaRoutes, StreamRefusals) {
    struct Case {
        std::string target;
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"/api/stream", 400, "缺少 url 参数"},
        {"/api/stream?url=", 400, "无效的 url"},
        {"/api/stream?url=%20%20", 400, "无效的 url"},
        {"/api/stream?url=not%20a%20url", 400, "无效的 url"},
        {"/api/stream?url=ftp%3A%2F%2Fexample.com%2Fa.ts", 400, "仅支持 http/https 媒体地址"},
        // Absolute URLs without a host part are refused for their scheme, not as malformed.
        {"/api/stream?url=data%3Avideo%2Fmp4%3Bbase64%2CAAAA", 400, "仅支持 http/https 媒体地址"},
        {"/api/stream?url=javascript%3Aalert(1)", 400, "仅支持 http/https 媒体地址"},
        {"/api/stream?url=http%3A%2F%2F", 400, "无效的 url"},
        {"/api/stream?url=1a%3Ab", 400, "无效的 url"},
    };
    for (const auto& c : cases) {
        auto r = call(stream_proxy_handler, c.target);
        EXPECT_EQ(r.head.status, c.status) << c.target;
        EXPECT_EQ(error_of(r), c.error) << c.target;
    }
}

TEST_F(MediaRoutes, StreamUpstreamFailures) {
    site_.route("/missing.ts", FixtureReply{.status = 404, .body = "nope"});
    // The site's own 404 is not passed on as the status. Both failures in this test answer 502,
    // and the upstream code appears in the message.
    auto r = call(stream_proxy_handler, "/api/stream?url=" + enc(site_.url("/missing.ts")));
    EXPECT_EQ(r.head.status, 502);
    EXPECT_EQ(error_of(r), "上游媒体返回 HTTP 404");

    // A port nothing listens on.
    auto dead = call(stream_proxy_handler, "/api/stream?url=" + enc("http://127.0.0.1:1/a.ts"));
    EXPECT_EQ(dead.head.status, 502);
    // rfind with position 0 can match only at the start, so this is a prefix test. The system's
    // own wording of the cause, which follows the prefix, is left open.
    EXPECT_EQ(error_of(dead).rfind("上游媒体请求失败: error sending request for url (http://127.0.0.1:1/a.ts)", 0), 0u)
        << error_of(dead);
}

TEST_F(MediaRoutes, PlaylistDetectedAndRewritten) {
    // Starts with two byte order marks and has CRLF line ends. The expected body below has
    // neither: both marks are dropped and lines end in a plain LF.
    const std::string playlist =
        "\xEF\xBB\xBF\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\r\nseg-1.ts\r\n";
    // The types are chosen so that each route tests one sign of a playlist: here the path alone,
    // since text/plain says nothing, while /get has neither a telling path nor a telling type, and
    // /typed has the type alone.
    site_.route("/hls/index.m3u8", FixtureReply::text(playlist, "text/plain"));
    site_.route("/get", FixtureReply::text(playlist, "application/octet-stream"));
    site_.route("/typed", FixtureReply::text(playlist, "application/x-mpegURL"));
    site_.route("/moved", FixtureReply::redirect(site_.url("/hls/index.m3u8")));

    struct Case {
        std::string name, requested, base;
    };
    // base is the folder of the final address, not of the requested one: /moved resolves k.key to
    // /hls/k.key. The query takes no part in it, so /get?file=x.M3U8 resolves against "/", and its
    // capitals show that the ending is matched without regard to case.
    const std::vector<Case> cases = {
        {"by path", site_.url("/hls/index.m3u8"), site_.url("/hls/")},
        {"by requested text", site_.url("/get?file=x.M3U8"), site_.url("/")},
        {"by type", site_.url("/typed"), site_.url("/")},
        {"by final path after a redirect", site_.url("/moved"), site_.url("/hls/")},
    };
    for (const auto& c : cases) {
        auto r = call(stream_proxy_handler, "/api/stream?url=" + enc(c.requested));
        ASSERT_EQ(r.head.status, 200) << c.name << " " << r.body;
        EXPECT_EQ(header(r.head, "Content-Type"), "application/vnd.apple.mpegurl; charset=utf-8") << c.name;
        EXPECT_EQ(header(r.head, "Cache-Control"), "no-store");
        EXPECT_EQ(r.body, "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"/api/stream?url=" + enc(c.base + "k.key") +
                              "\"\n/api/stream?url=" + enc(c.base + "seg-1.ts") + "\n")
            << c.name;
    }
}

// A playlist whose rewritten form is large (short relative lines grow some fifty-fold) is sent
// in pieces as it is made, never held whole, and still comes out whole and byte for byte the same;
// a real long VOD playlist among them. Small playlists stay one body.
TEST_F(MediaRoutes, LargeRewrittenPlaylistsAreStreamedWhole) {
    auto repeated = [](std::string head, std::string line, int n) {
        for (int i = 0; i < n; ++i) head += line;
        return head;
    };
    std::string vod = "#EXTM3U\n#EXT-X-TARGETDURATION:6\n";
    // Counting from 100000 to 199999 gives all segment names six digits, so the lines have equal
    // length.
    for (int i = 0; i < 100'000; ++i) vod += "#EXTINF:6.0,\nseg-" + std::to_string(100'000 + i) + ".ts\n";
    vod += "#EXT-X-ENDLIST\n";
    struct Case {
        std::string name, body;
        bool streamed;
    };
    // The first body is 8 + 300,000 * 2 = 600,008 bytes, small as input. Each "a" line gains at
    // least the 16 characters of "/api/stream?url=", so the output passes 300,000 * 18 = 5.4
    // million bytes. The short one is 208 bytes before rewriting.
    const std::vector<Case> cases = {
        {"one-character lines", repeated("#EXTM3U\n", "a\n", 300'000), true},
        {"100,000-segment VOD playlist", vod, true},
        {"short playlist", repeated("#EXTM3U\n", "a\n", 100), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site_.route("/long/index.m3u8", FixtureReply::text(c.body, "application/vnd.apple.mpegurl"));
        auto r = call(stream_proxy_handler, "/api/stream?url=" + enc(site_.url("/long/index.m3u8")));
        ASSERT_EQ(r.head.status, 200);
        EXPECT_EQ(header(r.head, "Content-Type"), "application/vnd.apple.mpegurl; charset=utf-8");
        EXPECT_EQ(r.streamed, c.streamed);
        // The upstream's length describes the text before rewriting; passed on, it would cut the
        // longer reply short.
        EXPECT_EQ(header(r.head, "Content-Length"), "<none>");
        // The bound is 1,048,576 + 4,096 = 1,052,672 bytes: a piece may run a little past 1 MiB,
        // but not by a whole playlist.
        if (c.streamed) EXPECT_LT(r.largest_write, (std::size_t{1} << 20) + 4096) << "held whole before sending";
        // Compared as a bool because EXPECT_EQ would print both texts, megabytes long, on a
        // mismatch.
        EXPECT_TRUE(r.body == stream::rewrite_playlist(c.body, site_.url("/long/index.m3u8")));
        // A check that does not lean on rewrite_playlist, the reference in the line above:
        // rewriting changes lines but neither adds nor drops any.
        EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '\n'), std::count(c.body.begin(), c.body.end(), '\n'));
    }
}

TEST_F(MediaRoutes, PlaylistOverCapIsAReadFailure) {
    FixtureReply big;
    big.headers = {{"Content-Type", "application/vnd.apple.mpegurl"}};
    // One byte past 16 MiB, 16,777,217 in all. The failure can still be told by a status, as no
    // part of the reply has gone out yet.
    big.generated_bytes = (std::uint64_t{16} << 20) + 1;
    site_.route("/big.m3u8", big);
    auto r = call(stream_proxy_handler, "/api/stream?url=" + enc(site_.url("/big.m3u8")));
    EXPECT_EQ(r.head.status, 502);
    EXPECT_EQ(error_of(r).rfind("读取上游播放列表失败: request or response body error", 0), 0u) << error_of(r);
}

TEST_F(MediaRoutes, MediaHeadersAndRequestShape) {
    FixtureReply seg;
    // text/plain is wrong for a .ts file on purpose: the reply below must carry the type that goes
    // with the extension.
    seg.headers = {{"Content-Type", "text/plain"}, {"Accept-Ranges", "bytes"}};
    seg.body = std::string(1000, 'x');
    seg.honour_range = true;
    site_.route("/media/seg.ts", seg);

    // Range has to reach the site for seeking to work. Cookie and Origin concern this server and
    // its page, and must stop here.
    Headers caller;
    caller.set("Range", "bytes=10-19");
    caller.set("Cookie", "secret=1");
    caller.set("Origin", "http://127.0.0.1:17808");
    // The blanks around the address are encoded with it, so the handler meets them after decoding
    // and has to trim them.
    auto r = call(stream_proxy_handler, "/api/stream?url=" + enc("  " + site_.url("/media/seg.ts") + " "), caller);
    EXPECT_EQ(r.head.status, 206);
    EXPECT_EQ(header(r.head, "Content-Type"), "video/mp2t");
    EXPECT_EQ(header(r.head, "Content-Range"), "bytes 10-19/1000");
    // Both ends of a range are included: 10 to 19 is 10 bytes.
    EXPECT_EQ(header(r.head, "Content-Length"), "10");
    EXPECT_EQ(header(r.head, "Accept-Ranges"), "bytes");
    EXPECT_EQ(header(r.head, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.body, std::string(10, 'x'));

    // back() on an empty list is undefined, so the test stops here if no request was recorded.
    ASSERT_TRUE(site_.wait_for_requests(1));
    auto sent = site_.requests().back();
    EXPECT_EQ(sent.header("Range"), "bytes=10-19");
    EXPECT_EQ(sent.header("Referer"), "http://127.0.0.1/"); // origin without the port
    EXPECT_EQ(sent.header("Accept"), "*/*");
    EXPECT_EQ(sent.header("User-Agent"), std::string(core::kBrowserUserAgent));
    EXPECT_FALSE(sent.header("Cookie"));
    EXPECT_FALSE(sent.header("Origin"));
}

TEST_F(MediaRoutes, MediaTypeRules) {
    struct Case {
        std::string path, upstream, expected;
    };
    // A generic upstream type gives way to the one known for the extension, as .m4s shows, and
    // stays if the extension is unknown too, as .bin shows. A specific type wins even where it
    // contradicts the extension: image/png on .ts. Its spelling is kept, hence Video/MP4.
    const std::vector<Case> cases = {
        {"/a.m4s", "application/octet-stream", "video/mp4"},
        {"/a.bin", "application/octet-stream", "application/octet-stream"},
        {"/a.ts", "image/png", "image/png"},
        {"/a.flv", "", "video/x-flv"},
        {"/a.mp4", "Video/MP4", "Video/MP4"},
    };
    for (const auto& c : cases) {
        FixtureReply reply;
        // An empty entry means that the site sends no Content-Type at all, which leaves the
        // extension to decide.
        if (!c.upstream.empty()) reply.headers = {{"Content-Type", c.upstream}};
        reply.body = "data";
        site_.route(c.path, reply);
        auto r = call(stream_proxy_handler, "/api/stream?url=" + enc(site_.url(c.path)));
        EXPECT_EQ(r.head.status, 200) << c.path;
        EXPECT_EQ(header(r.head, "Content-Type"), c.expected) << c.path;
    }
}

TEST_F(MediaRoutes, UnfitRangeNotForwarded) {
    site_.route("/m.mp4", FixtureReply{.headers = {{"Content-Type", "video/mp4"}}, .body = "abc"});
    Headers caller;
    // The DEL character is not allowed in a header value. The range is dropped rather than the
    // request refused, so the player gets the whole file with status 200.
    caller.set("Range", "bytes=0-\x7f");
    auto r = call(stream_proxy_handler, "/api/stream?url=" + enc(site_.url("/m.mp4")), caller);
    EXPECT_EQ(r.head.status, 200);
    ASSERT_TRUE(site_.wait_for_requests(1));
    EXPECT_FALSE(site_.requests().back().header("Range"));
}

TEST_F(MediaRoutes, PlayerLeavingEndsTheUpstreamTransfer) {
    FixtureReply endless;
    endless.headers = {{"Content-Type", "video/mp2t"}};
    endless.generated_bytes = std::uint64_t{1} << 40; // a live stream that never ends
    endless.chunk_size = 64 * 1024;
    site_.route("/live.ts", endless);
    // The last argument makes the writer report the player gone once 1 MiB has arrived.
    auto r = call(stream_proxy_handler, "/api/stream?url=" + enc(site_.url("/live.ts")), {}, 1 << 20);
    EXPECT_GE(r.body.size(), std::size_t{1} << 20);
    // The close has to come from the proxy's side, since the site still has nearly 1 TiB to send.
    EXPECT_TRUE(site_.wait_for_closed(1)) << "upstream connection still open after the player left";
    // Back-pressure: the fixture could not push much beyond what was read.
    EXPECT_LT(site_.body_bytes_sent(), std::uint64_t{64} << 20);
}

// ---- image proxy ----

TEST_F(MediaRoutes, ImageRefusals) {
    struct Case {
        std::string target;
        std::string error;
    };
    // All of these answer 400, so the table has no status column. The last address is well formed
    // with an accepted scheme, yet it is refused for the user name in front of the host.
    const std::vector<Case> cases = {
        {"/api/img", "缺少 url 参数"},
        {"/api/img?url=%20", "无效的图片地址"},
        {"/api/img?url=ftp%3A%2F%2Fh%2Fa.png", "仅支持 http/https 图片地址"},
        {"/api/img?url=data%3Aimage%2Fpng%3Bbase64%2CiVBOR", "仅支持 http/https 图片地址"},
        {"/api/img?url=https%3A%2F%2F", "无效的图片地址"},
        {"/api/img?url=http%3A%2F%2Fuser%40h.example%2Fa.png", "不支持的图片地址"},
    };
    for (const auto& c : cases) {
        auto r = call(image_proxy_handler, c.target);
        EXPECT_EQ(r.head.status, 400) << c.target;
        EXPECT_EQ(error_of(r), c.error) << c.target;
    }
}

TEST_F(MediaRoutes, ImageMissStoresThenHitServesFromDisk) {
    // The type is stored and served in lower case and without its parameter: "image/PNG; q=1"
    // becomes "image/png".
    site_.route("/p.png", FixtureReply{.headers = {{"Content-Type", "image/PNG; q=1"}}, .body = "PNGDATA"});
    const std::string address = site_.url("/p.png");
    // The blanks are trimmed before the cache key is made. Otherwise this image would be stored
    // under another key than the bare address used below, and the second call would miss.
    auto first = call(image_proxy_handler, "/api/img?url=" + enc(" " + address + " "));
    ASSERT_EQ(first.head.status, 200) << first.body;
    EXPECT_EQ(first.body, "PNGDATA");
    EXPECT_EQ(header(first.head, "Content-Type"), "image/png");
    EXPECT_EQ(header(first.head, "Cache-Control"), "public, max-age=604800, immutable");
    EXPECT_EQ(header(first.head, "X-Content-Type-Options"), "nosniff");

    fs::path folder = home_ / "imgcache";
    std::string key = image::image_cache_key(address);
    std::ifstream mime(folder / (key + ".mime"));
    std::string stored_type((std::istreambuf_iterator<char>(mime)), {});
    EXPECT_EQ(stored_type, "image/png");
    for (const auto& e : fs::directory_iterator(folder)) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "temporary file left behind";
    }

    // Forgets the first fetch, so that the empty list below speaks for the second call alone. The
    // count at the end of the test also starts here.
    site_.clear_requests();
    auto second = call(image_proxy_handler, "/api/img?url=" + enc(address));
    EXPECT_EQ(second.body, "PNGDATA");
    EXPECT_TRUE(site_.requests().empty()) << "a hit must not fetch";

    // The sidecar's text, trimmed, is the type; without a sidecar, or with one that is no UTF-8
    // text (overlong forms and surrogates included), the image is served as JPEG. A type that HTTP
    // does not allow as a field value cannot be sent.
    struct Sidecar {
        // No value means that the sidecar file does not exist, which differs from a file with
        // empty content.
        std::optional<std::string> content;
        int status;
        std::string type;
    };
    // The row with \xC0\xAF is the overlong form and \xED\xA0\x80 the surrogate; both fall back to
    // JPEG. \x7F is valid UTF-8, so that text is taken as the type, but it cannot stand in a
    // header and the reply becomes a JSON error.
    const std::vector<Sidecar> sidecars = {
        {" image/gif \n", 200, "image/gif"}, {"image/x-\xC3\xBC", 200, "image/x-\xC3\xBC"},
        {std::nullopt, 200, "image/jpeg"},   {"\xC0\xAFpng", 200, "image/jpeg"},
        {"\xED\xA0\x80", 200, "image/jpeg"}, {"image/p\x7Fng", 500, "application/json"},
    };
    for (const auto& c : sidecars) {
        // Clears the previous row's sidecar first, so that the row without one really has none.
        fs::remove(folder / (key + ".mime"));
        if (c.content) touch(folder / (key + ".mime"), *c.content);
        auto r = call(image_proxy_handler, "/api/img?url=" + enc(address));
        std::string label = c.content ? *c.content : "<no sidecar>";
        EXPECT_EQ(r.head.status, c.status) << label;
        EXPECT_EQ(header(r.head, "Content-Type"), c.type) << label;
    }
    fs::remove(folder / (key + ".mime"));
    // An empty image file is fetched again.
    std::ofstream(folder / key, std::ios::trunc).close();
    EXPECT_EQ(call(image_proxy_handler, "/api/img?url=" + enc(address)).body, "PNGDATA");
    // One request since clear_requests: the sidecar rows were all answered from disk, and the
    // emptied image caused the single fetch.
    EXPECT_EQ(site_.requests().size(), 1u);
}

TEST_F(MediaRoutes, ImageRefererAndTypeFallback) {
    site_.route("/page", FixtureReply::text("<html>", "text/html"));
    // The address points at the fixture, and the site's name appears in the query alone. The
    // Referer for that site is sent all the same, so the match is on the address text and not on
    // the host.
    auto r = call(image_proxy_handler, "/api/img?url=" + enc(site_.url("/page?from=douban.com")));
    EXPECT_EQ(r.head.status, 200);
    // text/html is no image type, so it is not passed on; the body is served as JPEG.
    EXPECT_EQ(header(r.head, "Content-Type"), "image/jpeg");
    ASSERT_TRUE(site_.wait_for_requests(1));
    auto sent = site_.requests().back();
    EXPECT_EQ(sent.header("Referer"), "https://movie.douban.com/");
    EXPECT_EQ(sent.header("Accept"), "image/avif,image/webp,image/apng,image/*,*/*;q=0.8");
}

TEST_F(MediaRoutes, ImageFailures) {
    site_.route("/gone.png", FixtureReply{.status = 500});
    site_.route("/empty.png", FixtureReply{.headers = {{"Content-Type", "image/png"}}, .body = ""});
    FixtureReply exact{.headers = {{"Content-Type", "image/png"}}};
    // 15 * 1,048,576, exactly 15 MiB, is still accepted; the route below with one byte more is
    // refused.
    exact.generated_bytes = 15'728'640;
    site_.route("/exact.png", exact);
    FixtureReply over = exact;
    over.generated_bytes = 15'728'641;
    site_.route("/over.png", over);

    EXPECT_EQ(error_of(call(image_proxy_handler, "/api/img?url=" + enc(site_.url("/gone.png")))),
              "图片源返回 HTTP 500");
    EXPECT_EQ(error_of(call(image_proxy_handler, "/api/img?url=" + enc(site_.url("/empty.png")))), "图片内容为空");
    EXPECT_EQ(error_of(call(image_proxy_handler, "/api/img?url=" + enc(site_.url("/over.png")))), "图片体积过大");
    auto ok = call(image_proxy_handler, "/api/img?url=" + enc(site_.url("/exact.png")));
    EXPECT_EQ(ok.head.status, 200);
    EXPECT_EQ(ok.body.size(), 15'728'640u);
    auto dead = call(image_proxy_handler, "/api/img?url=" + enc("http://127.0.0.1:1/x.png"));
    EXPECT_EQ(dead.head.status, 502);
    EXPECT_EQ(error_of(dead).rfind("图片拉取失败: error sending request", 0), 0u) << error_of(dead);
}

// ---- cache folder routes ----

TEST_F(MediaRoutes, CacheInfoAndClear) {
    std::string default_dir = (home_ / "imgcache").string();
    // Compared as exact text, so the order of the keys is fixed too. "exists" is false because
    // asking for the figures does not create the folder.
    EXPECT_EQ(call(cache_info_handler, "/api/cache").body,
              "{\"dir\":\"" + default_dir + "\",\"defaultDir\":\"" + default_dir +
                  "\",\"custom\":false,\"exists\":false,\"files\":0,\"bytes\":0}");

    fs::path folder = home_ / "imgcache";
    fs::create_directories(folder / "0123456789abcdef"); // a folder with a cache name: neither counted nor removed
    // Upper-case and lower-case hex names both count. The sum is 5 + 9 + 1 = 15 bytes in 3 files:
    // the image, its sidecar and the second image, while notes.txt stays out.
    touch(folder / "0123456789ABCDEF", "12345");
    touch(folder / "0123456789ABCDEF.mime", "image/png");
    touch(folder / "fedcba9876543210", "1");
    touch(folder / "notes.txt", "keep me");
    auto info = call(cache_info_handler, "/api/cache");
    EXPECT_EQ(info.body, "{\"dir\":\"" + default_dir + "\",\"defaultDir\":\"" + default_dir +
                             "\",\"custom\":false,\"exists\":true,\"files\":3,\"bytes\":15}");

    // In this reply the keys are in alphabetical order, unlike in the one above, so the two
    // expected texts cannot be shared.
    auto cleared = call(cache_clear_handler, "/api/cache/clear");
    EXPECT_EQ(cleared.body, "{\"info\":{\"bytes\":0,\"custom\":false,\"defaultDir\":\"" + default_dir +
                                "\",\"dir\":\"" + default_dir + "\",\"exists\":true,\"files\":0},\"removed\":3}");
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    EXPECT_TRUE(fs::is_directory(folder / "0123456789abcdef"));
}

TEST_F(MediaRoutes, CacheInfoFollowsTheSetting) {
    // A snapshot is a separate copy: changing it has no effect until save_settings.
    core::Settings s = state_->store->settings_snapshot();
    // A setting of blanks alone counts as not set, so the default folder applies.
    s.cache_dir = "   ";
    state_->store->save_settings(s);
    auto blank = nlohmann::json::parse(call(cache_info_handler, "/api/cache").body);
    EXPECT_EQ(blank["custom"], false);
    EXPECT_EQ(blank["dir"], blank["defaultDir"]);

    // The same state is used again, so the new folder must show without a restart.
    s.cache_dir = (home_ / "elsewhere").string();
    state_->store->save_settings(s);
    auto custom = nlohmann::json::parse(call(cache_info_handler, "/api/cache").body);
    EXPECT_EQ(custom["custom"], true);
    EXPECT_EQ(custom["dir"], (home_ / "elsewhere").string());
}

TEST_F(MediaRoutes, TemporariesOfInterruptedWritesAreCountedClearedAndRemovedAtStartUp) {
    const fs::path folder = home_ / "imgcache";
    const std::string key = "0123456789abcdef";
    // Left by writes cut short: this build's names and those of earlier builds.
    const std::vector<std::string> temporaries = {key + ".tmp-Ab12Z9", key + ".mime.tmp-x0x0x0", key + ".tmp-4242-17",
                                                  key + ".mime.tmp-4242-18"};
    // Not the cache's: they stay whatever happens.
    const std::vector<std::string> foreign = {"notes.tmp-Ab12Z9", key + ".tmp-", key + ".tmp-a.b", "0123.tmp-1"};
    // Used twice, because the clearing in between removes the image and the temporaries.
    auto plant = [&] {
        fs::create_directories(folder);
        touch(folder / key, "12345");
        for (const auto& name : temporaries) touch(folder / name, "1234567890");
        for (const auto& name : foreign) touch(folder / name, "x");
    };
    auto names = [&] {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
        return out;
    };
    // Each of these names breaks the pattern in one way: "notes" is no key, ".tmp-" has nothing
    // after the dash, "a.b" contains a dot, and "0123" is too short for a key.
    const std::set<std::string> foreign_only(foreign.begin(), foreign.end());

    plant();
    auto info = nlohmann::json::parse(call(cache_info_handler, "/api/cache").body);
    // The image and four temporaries make 5 files, and 5 + 4 * 10 = 45 bytes.
    EXPECT_EQ(info["files"], 5);
    EXPECT_EQ(info["bytes"], 45);
    auto cleared = nlohmann::json::parse(call(cache_clear_handler, "/api/cache/clear").body);
    EXPECT_EQ(cleared["removed"], 5);
    EXPECT_EQ(cleared["info"]["files"], 0);
    EXPECT_EQ(names(), foreign_only);

    // A new start removes the temporaries and nothing else.
    plant();
    // A pool of its own, declared before the new state so that it outlives it.
    asio::thread_pool pool{1};
    // The folder is inspected right after this returns, so the removal has to be finished by then
    // and not left to a background task.
    auto restarted = build_server_state(ServerConfig{home_}, "desktop", pool);
    std::set<std::string> kept = foreign_only;
    // Unlike a clear, a start keeps the finished image.
    kept.insert(key);
    EXPECT_EQ(names(), kept);
}

TEST_F(MediaRoutes, ImageWritesIgnoreLinksPlantedAtTemporaryNames) {
    site_.route("/p.png", FixtureReply{.headers = {{"Content-Type", "image/png"}}, .body = "PNGDATA"});
    const std::string address = site_.url("/p.png");
    const std::string key = image::image_cache_key(address);
    const fs::path folder = home_ / "imgcache";
    const fs::path victim = home_ / "victim.txt";
    touch(victim, "precious");
    fs::create_directories(folder);
    // Links at every name a counted, process-numbered temporary could take next.
    const std::string pid = std::to_string(::getpid());
    // Plants 400 links, for numbers 0 to 199 on both the image and its sidecar. A writer that
    // opened one of these names and followed the link would overwrite the victim file.
    for (int n = 0; n < 200; ++n) {
        for (const std::string& base : {key, key + ".mime"})
            fs::create_symlink(victim, folder / (base + ".tmp-" + pid + "-" + std::to_string(n)));
    }

    auto r = call(image_proxy_handler, "/api/img?url=" + enc(address));
    ASSERT_EQ(r.head.status, 200) << r.body;
    EXPECT_EQ(r.body, "PNGDATA");
    std::ifstream in(victim);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "precious");
    for (const std::string& name : {key, key + ".mime"}) {
        SCOPED_TRACE(name);
        // symlink_status does not follow links, so a link left at the final name would show up as
        // a link; status would describe its target instead.
        auto status = fs::symlink_status(folder / name);
        EXPECT_TRUE(fs::is_regular_file(status));
        // Exactly mode 0600: readable and writable by the owner, with nothing for group or others.
        EXPECT_EQ(status.permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(call(image_proxy_handler, "/api/img?url=" + enc(address)).body, "PNGDATA");
}

TEST_F(MediaRoutes, CustomCacheFolderIsTheOwnersAloneWhateverTheUmask) {
    site_.route("/p.png", FixtureReply{.headers = {{"Content-Type", "image/png"}}, .body = "PNGDATA"});
    struct Way {
        const char* name;
        std::function<void(const fs::path&)> create;
    };
    // The ways in which the folder can come into being. With a trailing slash the path's last
    // component is empty, so code that creates or restricts the last component by name has to cope
    // with that.
    const std::vector<Way> ways = {
        {"image stored",
         [&](const fs::path& dir) {
             core::Settings s = state_->store->settings_snapshot();
             s.cache_dir = dir.string();
             state_->store->save_settings(s);
             EXPECT_EQ(call(image_proxy_handler, "/api/img?url=" + enc(site_.url("/p.png"))).head.status, 200);
         }},
        {"folder changed", [&](const fs::path& dir) { EXPECT_TRUE(move_cache_folder(home_ / "imgcache", dir)); }},
        {"trailing slash",
         [&](const fs::path& dir) { EXPECT_TRUE(move_cache_folder(home_ / "imgcache", dir.string() + "/")); }},
    };
    // With a umask of 0 the system takes nothing away from the mode asked for, so the result shows
    // what the code itself sets. The checks in the loop are EXPECT, not ASSERT, so that a failure
    // does not leave the test before the old umask is put back.
    const mode_t saved = ::umask(0);
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // The parent does not exist either, so the whole path has to be created.
        const fs::path dir = home_ / way.name / "cache";
        way.create(dir);
        // Exactly mode 0700.
        EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    ::umask(saved);
}

// Stub programs on PATH stand in for the desktop's folder opener and chooser.
class CacheTools : public MediaRoutes {
  protected:
    void SetUp() override {
        // The base comes first, as it creates home_, in which bin_ lies.
        MediaRoutes::SetUp();
        bin_ = home_ / "bin";
        fs::create_directories(bin_);
        // Copied into a string because the pointer from getenv may become invalid at the next
        // setenv.
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        // The stub folder stands in front, so a stub wins over an installed program of the same
        // name.
        setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", old_path_.c_str(), 1);
        MediaRoutes::TearDown();
    }
    void script(const std::string& name, const std::string& body) {
        fs::path p = bin_ / name;
        // The temporary stream is closed at the end of this statement. The script is therefore
        // complete before it is run, and Linux refuses to execute a file that is still open for
        // writing.
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    fs::path bin_;
    std::string old_path_;
};

TEST_F(CacheTools, OpenCreatesTheFolderAndStartsTheOpener) {
    fs::path log = home_ / "opened";
    // Written aside and renamed into place, so the log exists only once it holds the argument.
    script("xdg-open",
           "printf '%s' \"$1\" > '" + log.string() + ".part' && mv '" + log.string() + ".part' '" + log.string() + "'");
    auto r = call(cache_open_handler, "/api/cache/open");
    std::string dir = (home_ / "imgcache").string();
    EXPECT_EQ(r.body, "{\"dir\":\"" + dir + "\",\"ok\":true}");
    EXPECT_TRUE(fs::is_directory(dir));
    // The handler does not wait for the opener, so the log may appear after the reply. This waits
    // at most 200 * 10 ms = 2 s; if no log comes, arg stays empty and the comparison fails.
    for (int i = 0; i < 200 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(log);
    std::string arg((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(arg, dir);
}

TEST_F(CacheTools, OpenFailsWithoutAnOpener) {
    // Replaces the search path instead of extending it, and bin_ has no scripts in this test.
    // TearDown puts the old value back.
    setenv("PATH", bin_.string().c_str(), 1); // no xdg-open anywhere
    auto r = call(cache_open_handler, "/api/cache/open");
    EXPECT_EQ(r.head.status, 500);
    EXPECT_EQ(error_of(r), "无法打开目录: No such file or directory");
}

TEST_F(CacheTools, PickReturnsTheChosenFolderOrNull) {
    // Writes its arguments one per line, then answers with leading blanks and a line end. Both are
    // trimmed from the reply, while the blank inside the folder's name has to survive.
    script("zenity", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (home_ / "args").string() +
                         "'\nprintf '  /data/影视 缓存\\n'");
    EXPECT_EQ(call(cache_pick_handler, "/api/cache/pick").body, "{\"dir\":\"/data/影视 缓存\"}");
    std::ifstream in(home_ / "args");
    std::string args((std::istreambuf_iterator<char>(in)), {});
    // The title contains blanks and still fills a single line, so it was passed as one argument.
    EXPECT_EQ(args, "--file-selection\n--directory\n--title=选择 Kelvora 图片缓存目录\n");

    script("zenity", "exit 1"); // cancelled
    // Cancelling is an ordinary outcome with a null folder; a chooser that cannot be started is an
    // error with status 500, as the last case shows.
    EXPECT_EQ(call(cache_pick_handler, "/api/cache/pick").body, "{\"dir\":null}");

    setenv("PATH", (home_ / "nothing").string().c_str(), 1);
    auto missing = call(cache_pick_handler, "/api/cache/pick");
    EXPECT_EQ(missing.head.status, 500);
    EXPECT_EQ(error_of(missing), "无法打开目录选择器: No such file or directory");
}

} // namespace
} // namespace kelvo::server
