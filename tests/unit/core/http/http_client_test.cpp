// Outbound client against the fixture server: request shape, limits, redirects, decoding, refusals, cancellation.
#include "kelvo/core/http_client.hpp"
#include "kelvo/test/fixture_server.hpp"
#include "kelvo/test/run_async.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace kelvo;
using namespace std::chrono_literals;
using core::HttpErrorKind;
using test::FixtureReply;
using test::FixtureServer;
namespace asio = boost::asio;

namespace {

using FetchResult = Result<core::HttpResponse, core::HttpError>;

FetchResult fetch(const core::HttpClient& client, core::HttpRequest req) {
    return test::run_awaitable(client.fetch(std::move(req)));
}
// Without a timeout the request leaves the time limit to the client's own settings.
FetchResult get(const core::HttpClient& client, std::string url,
                std::optional<std::chrono::milliseconds> timeout = {}) {
    core::HttpRequest req;
    req.url = std::move(url);
    req.timeout = timeout;
    return fetch(client, std::move(req));
}

// A chain /hop?n=k → /hop?n=k-1 → … → /hop?n=0, which answers "end".
void add_redirect_chain(FixtureServer& site) {
    site.on("/hop", [](const test::FixtureRequest& r) {
        // A missing n counts as 0 and ends the chain. Odd steps answer 302 and even ones 301, so a
        // chain of two or more hops covers both statuses.
        int n = std::stoi(r.query_param("n").value_or("0"));
        if (n == 0) return FixtureReply::text("end");
        return FixtureReply::redirect("/hop?n=" + std::to_string(n - 1), n % 2 ? 302 : 301);
    });
}

TEST(HttpClient, SendsAddressQueryAndHeadersAsGiven) {
    FixtureServer site;
    site.route("/api.php", FixtureReply::json(R"({"ok":1})"));
    auto client = core::build_http_client();
    core::HttpRequest req;
    // The query is already encoded. The server must see it byte for byte in the target, while
    // query_param decodes it, turning "+" into a space.
    req.url = site.url("/api.php?ac=videolist&wd=%E4%BD%A0+x");
    req.headers = {{"Accept", "application/json, text/plain, */*"}, {"Accept-Language", "zh-CN,zh;q=0.9"}};
    auto r = fetch(client, req);
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"ok":1})");
    EXPECT_EQ(r->content_type(), "application/json");
    EXPECT_EQ(r->final_url, req.url);
    auto log = site.requests();
    ASSERT_EQ(log.size(), 1u);
    const auto& seen = log[0];
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/api.php?ac=videolist&wd=%E4%BD%A0+x");
    EXPECT_EQ(seen.query_param("wd"), "你 x");
    EXPECT_EQ(seen.header("User-Agent"), std::string(core::kBrowserUserAgent));
    EXPECT_EQ(core::kBrowserUserAgent.size(), 111u);
    EXPECT_EQ(seen.header("Accept"), "application/json, text/plain, */*");
    EXPECT_EQ(seen.header("Accept-Language"), "zh-CN,zh;q=0.9");
    // The encodings offered here are the three that DecodesCompressedBodies expects the client to
    // undo.
    EXPECT_EQ(seen.header("Accept-Encoding"), "gzip, deflate, br");
    EXPECT_FALSE(seen.header("Expect"));
}

TEST(HttpClient, AddressIsSentNormalisedAndPostCarriesItsBody) {
    FixtureServer site;
    // The route is stored under the encoded path, so the request below finds it only if "/a/../b
    // c/é" was normalised before sending.
    site.route("/b%20c/%C3%A9", FixtureReply::text("ok"));
    site.route("/form", FixtureReply::text("posted"));
    auto client = core::build_http_client();
    // Dot segments removed, space and non-ASCII percent-encoded, as a browser sends them.
    auto r = get(client, "HTTP://127.0.0.1:" + std::to_string(site.port()) + "/a/../b c/é");
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r->body, "ok");

    core::HttpRequest post;
    post.url = site.url("/form");
    post.method = "POST";
    post.headers = {{"Content-Type", "application/json"}, {"User-Agent", "own"}};
    post.body = std::string(4096, 'x');
    auto p = fetch(client, post);
    ASSERT_TRUE(p.ok()) << p.error().describe();
    auto log = site.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].target, "/b%20c/%C3%A9");
    EXPECT_EQ(log[1].method, "POST");
    EXPECT_EQ(log[1].body, post.body);
    EXPECT_EQ(log[1].header("User-Agent"), "own"); // a request's own header replaces the default
}

TEST(HttpClient, ReusesPooledConnectionsPerClient) {
    FixtureServer site;
    site.route("/x", FixtureReply::text("x"));
    auto shared = core::build_http_client();
    auto copy = shared; // copies share the pool
    ASSERT_TRUE(get(shared, site.url("/x")).ok());
    ASSERT_TRUE(get(copy, site.url("/x")).ok());
    // The requests run one after the other, so the first connection is idle again when the copy
    // asks for one. Separate pools would show two connections here.
    EXPECT_EQ(site.connections_accepted(), 1u);
    auto other = core::build_transfer_client(); // a pool of its own
    ASSERT_TRUE(get(other, site.url("/x")).ok());
    EXPECT_EQ(site.connections_accepted(), 2u);
}

TEST(HttpClient, FollowsFiveRedirectsAndFailsOnTheSixth) {
    FixtureServer site;
    add_redirect_chain(site);
    auto client = core::build_http_client();
    // n=5 means five redirects and six requests, the last being /hop?n=0.
    auto five = get(client, site.url("/hop?n=5"));
    ASSERT_TRUE(five.ok()) << five.error().describe();
    EXPECT_EQ(five->status, 200);
    EXPECT_EQ(five->body, "end");
    EXPECT_EQ(five->final_url, site.url("/hop?n=0"));

    // The final address is given in its normal form whatever the Location looked like.
    const std::string port = std::to_string(site.port());
    // This needs "localhost" to reach the fixture server. The expected address has scheme and host
    // in lower case and "/hop/../hop" reduced to "/hop", with port and query kept.
    site.route("/loud", FixtureReply::redirect("HTTP://LocalHost:" + port + "/hop/../hop?n=0"));
    auto loud = get(client, site.url("/loud"));
    ASSERT_TRUE(loud.ok()) << loud.error().describe();
    EXPECT_EQ(loud->final_url, "http://localhost:" + port + "/hop?n=0");

    // Five redirects lead from n=6 to n=1. The sixth, which n=1 answers with, is refused, so the
    // error names /hop?n=1, the address that sent it, and not the one first asked for.
    auto six = get(client, site.url("/hop?n=6"));
    ASSERT_FALSE(six.ok());
    EXPECT_EQ(six.error().kind, HttpErrorKind::redirect);
    EXPECT_EQ(six.error().describe(), "error following redirect for url (" + site.url("/hop?n=1") + ")");

    // The transfer client allows ten.
    auto transfer = core::build_transfer_client();
    // The transfer client has the same kind of edge at its own limit: ten redirects pass and the
    // eleventh fails.
    EXPECT_TRUE(get(transfer, site.url("/hop?n=10")).ok());
    EXPECT_FALSE(get(transfer, site.url("/hop?n=11")).ok());
}

TEST(HttpClient, OneDeadlineCoversEveryRedirectHop) {
    FixtureServer site;
    site.on("/slow-hop", [](const test::FixtureRequest& r) {
        int n = std::stoi(r.query_param("n").value_or("0"));
        FixtureReply reply =
            n == 0 ? FixtureReply::text("end") : FixtureReply::redirect("/slow-hop?n=" + std::to_string(n - 1));
        // Four answers at 200 ms each take 800 ms. A limit restarted on each hop would never reach
        // 500 ms, and the request would wrongly succeed.
        reply.delay = std::chrono::milliseconds(200);
        return reply;
    });
    auto client = core::build_http_client();
    // Each hop alone is well inside 500 ms; the four together are not.
    auto r = get(client, site.url("/slow-hop?n=3"), 500ms);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().timed_out);
    // The time runs out while an answer is still awaited, which counts as a send failure. A limit
    // hit during the body gives the kind body instead, as /slow-body shows further down.
    EXPECT_EQ(r.error().kind, HttpErrorKind::send);
    EXPECT_TRUE(get(client, site.url("/slow-hop?n=0"), 500ms).ok());
}

TEST(HttpClient, DecodesCompressedBodies) {
    FixtureServer site;
    // The long run of one digit makes the encoded body much shorter than the text, and the Chinese
    // characters show that multi-byte text survives decoding.
    const std::string text = "{\"list\":[" + std::string(5000, '1') + "]} 中文";
    struct Case {
        const char* path;
        test::FixtureEncoding encoding;
    } cases[] = {{"/gz", test::FixtureEncoding::gzip},
                 {"/br", test::FixtureEncoding::br},
                 {"/deflate", test::FixtureEncoding::deflate}};
    auto client = core::build_http_client();
    for (const auto& c : cases) {
        FixtureReply reply = FixtureReply::json(text);
        reply.encoding = c.encoding;
        site.route(c.path, reply);
        auto r = get(client, site.url(c.path));
        ASSERT_TRUE(r.ok()) << c.path << ": " << r.error().describe();
        EXPECT_EQ(r->body, text) << c.path;
        // Both headers describe the encoded bytes. Once the body is decoded they would be false,
        // so the response must no longer carry them.
        EXPECT_FALSE(r->header("content-encoding")) << c.path;
        EXPECT_FALSE(r->header("Content-Length")) << c.path;
    }
}

TEST(HttpClient, CapCountsDecodedBytes) {
    FixtureServer site;
    // 40 MiB that travel as a few kilobytes: the 32 MiB cap must hold after decoding.
    FixtureReply bomb = FixtureReply::text(std::string(40u << 20, '0'));
    bomb.encoding = test::FixtureEncoding::gzip;
    site.route("/bomb", bomb);
    // Exactly kMaxBodyBytes decoded bytes still pass, so the cap is inclusive. A check that
    // refused on reaching the cap would fail here.
    FixtureReply fits = FixtureReply::text(std::string(core::kMaxBodyBytes, '1'));
    fits.encoding = test::FixtureEncoding::gzip;
    site.route("/fits", fits);
    auto client = core::build_http_client();
    auto r = get(client, site.url("/bomb"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().describe(), "request or response body error for url (" + site.url("/bomb") + ")");
    auto ok = get(client, site.url("/fits"));
    ASSERT_TRUE(ok.ok()) << ok.error().describe();
    EXPECT_EQ(ok->body.size(), core::kMaxBodyBytes);
}

// A TCP socket listening on 127.0.0.1 at a free port; `addr` receives its address.
int listen_on_loopback(int backlog, sockaddr_in& addr) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the system for a free one. The
    // getsockname call below then writes the chosen port back into addr, where the callers read
    // it. The returned descriptor belongs to the caller.
    addr = sockaddr_in{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    listen(fd, backlog);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return fd;
}

// Answers every connection with bytes that are no TLS record, then closes it: a TLS failure.
class NotTls {
  public:
    NotTls() {
        sockaddr_in a;
        fd_ = listen_on_loopback(8, a);
        port_ = ntohs(a.sin_port);
        // The thread takes its own copy of the descriptor, so it does not touch the object's
        // members while they are in use elsewhere.
        thread_ = std::thread([fd = fd_] {
            for (;;) {
                int c = accept(fd, nullptr, nullptr);
                // A failed accept ends the loop. The destructor relies on this to stop the thread.
                if (c < 0) return;
                // The client opens with a TLS handshake and gets plain HTTP text back, so the
                // handshake cannot complete. The write leaves out the array's closing zero byte.
                const char reply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
                (void)!write(c, reply, sizeof reply - 1);
                close(c);
            }
        });
    }
    ~NotTls() {
        // The order matters: shutdown wakes the thread blocked in accept, join waits until it has
        // left the loop, and only then is the descriptor closed. Closing it earlier could let its
        // number be reused while the thread still calls accept on it.
        shutdown(fd_, SHUT_RDWR); // ends the accept
        thread_.join();
        close(fd_);
    }
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

TEST(HttpClient, FailuresCarryTheirOneLineDescriptions) {
    FixtureServer site;
    site.route("/never", [] {
        FixtureReply r;
        r.never_answer = true;
        return r;
    }());
    // 1000 bytes in pieces of 10, with 100 ms between them, need about ten seconds, far more than
    // the 400 ms each case allows. The headers are through by then, so the failure is of kind
    // body.
    site.route("/slow-body", [] {
        FixtureReply r = FixtureReply::text(std::string(1000, 'a'));
        r.chunk_size = 10;
        r.chunk_delay = 100ms;
        return r;
    }());
    site.route("/corrupt", [] {
        FixtureReply r = FixtureReply::text("hello hello hello");
        r.encoding = test::FixtureEncoding::corrupt_gzip;
        return r;
    }());
    // The body is plain text under a header that claims brotli, so the decoder fails on the bytes
    // themselves. Setting the header by hand leaves the body unencoded.
    site.route("/corrupt-br", [] {
        FixtureReply r = FixtureReply::text("these bytes are no brotli stream at all");
        r.headers.emplace_back("Content-Encoding", "br");
        return r;
    }());
    // The transfer stops after 100 of 5000 bytes. A body cut short must be reported as a failure,
    // not returned as a shorter text.
    site.route("/cut", [] {
        FixtureReply r = FixtureReply::text(std::string(5000, 'a'));
        r.truncate_after = 100;
        return r;
    }());
    site.route("/to-file", FixtureReply::redirect("file:///etc/passwd"));
    site.route("/big", FixtureReply::text(std::string(3000, 'b')));
    // The server lives only inside the lambda. Its port is free again once the lambda returns, so
    // a connection to it is refused.
    std::uint16_t closed_port = [] {
        FixtureServer gone;
        return gone.port();
    }();
    const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
    // Named in its normal form: scheme and host lower-cased, dot segments gone, space encoded.
    const std::string closed_raw = "HTTP://127.0.0.1:" + std::to_string(closed_port) + "/a/../b c";
    const std::string closed_norm = "http://127.0.0.1:" + std::to_string(closed_port) + "/b%20c";
    NotTls plain;
    const std::string tls = "https://127.0.0.1:" + std::to_string(plain.port()) + "/";

    // The cap column is empty except for /big, where 3000 bytes meet a limit of 2000. Going over
    // the cap is reported as kind body, not decode.
    struct Case {
        std::string url;
        std::optional<std::size_t> cap;
        HttpErrorKind kind;
        std::string text;
    } cases[] = {
        {"127.0.0.1/no-scheme", {}, HttpErrorKind::builder, "builder error"},
        {"file:///etc/passwd", {}, HttpErrorKind::builder, "builder error for url (file:///etc/passwd)"},
        {site.url("/ftp").replace(0, 4, "ftp"),
         {},
         HttpErrorKind::builder,
         "builder error for url (ftp://127.0.0.1:" + std::to_string(site.port()) + "/ftp)"},
        {site.url("/to-file"),
         {},
         HttpErrorKind::redirect,
         "error following redirect for url (" + site.url("/to-file") + ")"},
        {site.url("/never"), {}, HttpErrorKind::send, "error sending request for url (" + site.url("/never") + ")"},
        {closed, {}, HttpErrorKind::send, "error sending request for url (" + closed + ")"},
        {closed_raw, {}, HttpErrorKind::send, "error sending request for url (" + closed_norm + ")"},
        {tls, {}, HttpErrorKind::send, "error sending request for url (" + tls + ")"},
        {site.url("/slow-body"),
         {},
         HttpErrorKind::body,
         "request or response body error for url (" + site.url("/slow-body") + ")"},
        {site.url("/cut"),
         {},
         HttpErrorKind::body,
         "request or response body error for url (" + site.url("/cut") + ")"},
        {site.url("/big"), 2000, HttpErrorKind::body,
         "request or response body error for url (" + site.url("/big") + ")"},
        {site.url("/corrupt"),
         {},
         HttpErrorKind::decode,
         "error decoding response body for url (" + site.url("/corrupt") + ")"},
        {site.url("/corrupt-br"),
         {},
         HttpErrorKind::decode,
         "error decoding response body for url (" + site.url("/corrupt-br") + ")"},
    };
    auto client = core::build_http_client();
    for (const auto& c : cases) {
        core::HttpRequest req;
        req.url = c.url;
        // The limit is there for /never and /slow-body, which would otherwise hold the test for
        // much longer. The other cases fail for their own reasons, and so it has to leave them
        // enough time.
        req.timeout = 400ms;
        req.max_body_bytes = c.cap;
        auto r = fetch(client, req);
        ASSERT_FALSE(r.ok()) << c.url;
        // The kind and the one-line text are compared exactly. The detail is printed only when the
        // kind is wrong, since it is not part of the expected description.
        EXPECT_EQ(r.error().kind, c.kind) << c.url << " " << r.error().detail;
        EXPECT_EQ(r.error().describe(), c.text) << c.url;
    }
}

// A listening socket that never accepts, its queue filled, so that new connections hang in set-up.
class FullBacklog {
  public:
    FullBacklog() {
        sockaddr_in a;
        // A backlog of 0 keeps the queue of finished connections as short as the system allows,
        // and nothing ever calls accept to empty it.
        fd_ = listen_on_loopback(0, a);
        port_ = ntohs(a.sin_port);
        for (int i = 0; i < 4; ++i) {
            int c = socket(AF_INET, SOCK_STREAM, 0);
            // Non-blocking sockets let connect return at once. A blocking one would hang this
            // constructor as soon as the queue is full.
            fcntl(c, F_SETFL, O_NONBLOCK);
            connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            // The descriptors are kept open for the life of the object. Closing them here could
            // make room in the queue, and the connection under test might then get through.
            fillers_.push_back(c);
        }
    }
    ~FullBacklog() {
        for (int c : fillers_) close(c);
        close(fd_);
    }
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};

TEST(HttpClient, ConnectLimitEndsAConnectionThatCannotBeSetUp) {
    FullBacklog full;
    core::HttpClientConfig config = core::with_browser_user_agent({});
    // The short limit applies to connection set-up alone, and the request sets no timeout, so the
    // timeout seen below comes from the connect limit.
    config.connect_timeout = 300ms;
    core::HttpClient client(config);
    const std::string url = "http://127.0.0.1:" + std::to_string(full.port()) + "/";
    auto r = get(client, url);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().timed_out) << r.error().detail;
    EXPECT_EQ(r.error().describe(), "error sending request for url (" + url + ")");

    // The shared client's own connect limit (3.2 s) ends it well before its 10 s whole-request
    // limit; only the far bound is checked, with room for a loaded machine.
    auto started = std::chrono::steady_clock::now();
    auto shared = get(core::build_http_client(), url);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(shared.ok());
    EXPECT_TRUE(shared.error().timed_out);
    EXPECT_EQ(shared.error().describe(), "error sending request for url (" + url + ")");
    // 9 s lies between the connect limit of 3.2 s and the whole-request limit of 10 s. If the
    // connect limit were not applied, the request would last the full 10 s and fail this check.
    EXPECT_LT(took, 9s);
}

TEST(HttpClient, CancelledFetchReturnsAtOnceAndDropsTheConnection) {
    using namespace asio::experimental::awaitable_operators;
    FixtureServer site;
    site.route("/never", [] {
        FixtureReply r;
        r.never_answer = true;
        return r;
    }());
    auto client = core::build_http_client();
    // The || operator starts both operations, cancels the loser and waits for it to finish before
    // it returns. The variant's index tells the winner: 0 for the fetch, 1 for the timer.
    auto race = [&]() -> asio::awaitable<bool> {
        core::HttpRequest req;
        req.url = site.url("/never");
        asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
        auto winner = co_await (client.fetch(std::move(req)) || timer.async_wait(asio::use_awaitable));
        co_return winner.index() == 1;
    };
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(test::run_awaitable(race()));
    // Because || waits for the cancelled fetch, this measures how fast the cancellation takes
    // effect and not just the 200 ms timer. A fetch that ignored it would hold the race until its
    // own limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s); // far below the 10 s limit
    // Returning early is not enough: the server must also see its connection closed, or a
    // cancelled request would go on using a socket.
    EXPECT_TRUE(site.wait_for_closed(1));
}

// Client and address are taken by value, so they live in the coroutine's frame and outlast the
// co_spawn call that passed them. The line after the await must never run, since the context is
// destroyed while the fetch is still waiting.
asio::awaitable<void> expect_abandoned(core::HttpClient client, std::string url) {
    core::HttpRequest req;
    req.url = std::move(url);
    auto r = co_await client.fetch(std::move(req));
    ADD_FAILURE() << "the transfer should have been abandoned";
}

TEST(HttpClient, DestroyedAwaitingContextAbandonsItsTransfer) {
    FixtureServer site;
    site.route("/never", [] {
        FixtureReply r;
        r.never_answer = true;
        return r;
    }());
    auto client = core::build_http_client();
    {
        // The context has a scope of its own, so that leaving it destroys the suspended coroutine.
        // The client and the server outlive it, and the closing can then be observed below.
        asio::io_context ctx;
        asio::co_spawn(ctx, expect_abandoned(client, site.url("/never")), asio::detached);
        // Runs the context in steps of 10 ms, for up to 5 s, until the server has seen the
        // request. Destroying the context earlier could end the test before any transfer had
        // begun, and it would then prove nothing.
        for (int i = 0; i < 500 && site.requests().empty(); ++i) ctx.run_for(10ms);
        ASSERT_EQ(site.requests().size(), 1u);
    }
    EXPECT_TRUE(site.wait_for_closed(1));
}

TEST(HttpClient, ManyRacedRequestsOnSeveralThreadsAllEndAndLeaveNoTransferBehind) {
    using namespace asio::experimental::awaitable_operators;
    FixtureServer site;
    site.route("/never", [] {
        FixtureReply r;
        r.never_answer = true;
        return r;
    }());
    site.route("/fast", FixtureReply::text("fast"));
    auto client = core::build_transfer_client(); // no time limit of its own: only the race ends a request
    constexpr int kCount = 200;
    std::mutex m;
    std::condition_variable cv;
    int ended = 0;
    // Outlives every coroutine it starts (its captures live in it).
    auto one = [&](core::HttpClient c, std::string url, std::chrono::milliseconds after) -> asio::awaitable<void> {
        core::HttpRequest req;
        req.url = std::move(url);
        asio::steady_timer timer(co_await asio::this_coro::executor, after);
        // Either side may win here. What counts is that the race comes back at all, so the result
        // is dropped.
        co_await (c.fetch(std::move(req)) || timer.async_wait(asio::use_awaitable));
        // The coroutines run on four threads, so the counter is changed under the lock that the
        // waiting test thread also holds when it reads it.
        std::lock_guard lock(m);
        ++ended;
        cv.notify_all();
    };
    asio::thread_pool pool(4);
    // Every third request goes to /fast, 67 of the 200, and the other 133 to /never. The delays
    // run from 0 to 6 ms. As 3 and 7 share no factor, both addresses meet every delay, and
    // cancellation can fall before, during or after connecting.
    for (int i = 0; i < kCount; ++i) {
        // Timers from "at once" to a little later, so that some cancellations meet the set-up.
        asio::co_spawn(pool, one(client, site.url(i % 3 ? "/never" : "/fast"), std::chrono::milliseconds(i % 7)),
                       asio::detached);
    }
    {
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return ended == kCount; })) << ended << " of " << kCount;
    }
    // Waits until the pool has no work left, so no coroutine still holds a copy of the client when
    // the test's own handle is replaced below.
    pool.join();
    // With the last handle gone, every connection is closed: none is held by a lost transfer.
    client = core::HttpClient();
    // Compared with the number accepted and not with 200, since a request may be cancelled before
    // it connects or may reuse a pooled connection.
    EXPECT_TRUE(site.wait_for_closed(site.connections_accepted()))
        << site.connections_closed() << " of " << site.connections_accepted();
}

// The result and the time are written through references when the fetch ends, so the caller must
// keep both alive and in place until then. The client and the request are held by value.
asio::awaitable<void> timed_fetch(core::HttpClient client, core::HttpRequest req,
                                  std::chrono::steady_clock::time_point start, std::optional<FetchResult>& result,
                                  std::chrono::steady_clock::duration& took) {
    result.emplace(co_await client.fetch(std::move(req)));
    took = std::chrono::steady_clock::now() - start;
}

TEST(HttpClient, ConcurrentRequestsEndOnTheirOwnDeadlines) {
    FixtureServer site;
    site.route("/never", [] {
        FixtureReply r;
        r.never_answer = true;
        return r;
    }());
    site.route("/fast", FixtureReply::text("fast"));
    auto client = core::build_http_client();
    asio::io_context ctx;
    constexpr int kCount = 20;
    // Both vectors get their full size before any coroutine starts. Growing them later would move
    // the elements and leave the references held by timed_fetch dangling.
    std::vector<std::chrono::steady_clock::duration> took(kCount);
    std::vector<std::optional<FetchResult>> results(kCount);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCount; ++i) {
        core::HttpRequest req;
        req.url = site.url(i % 4 == 0 ? "/fast" : "/never");
        // The deadlines climb in steps of 50 ms, from 200 ms for i=0 to 1150 ms for i=19. Each
        // request has its own, so one shared timer could not satisfy them all.
        req.timeout = std::chrono::milliseconds(200 + 50 * i);
        asio::co_spawn(ctx, timed_fetch(client, std::move(req), start, results[i], took[i]), asio::detached);
    }
    // Returns as soon as every coroutine has ended. The 60 s are a bound for the case that one
    // hangs, not a time the test waits out.
    ctx.run_for(60s);
    for (int i = 0; i < kCount; ++i) {
        // A result still empty means that its coroutine never finished within the run.
        ASSERT_TRUE(results[i]) << i;
        // Indices 0, 4, 8, 12 and 16 asked for /fast and must succeed although other requests on
        // the same client are timing out around them.
        if (i % 4 == 0) {
            EXPECT_TRUE(results[i]->ok()) << i;
            continue;
        }
        ASSERT_FALSE(results[i]->ok()) << i;
        EXPECT_TRUE(results[i]->error().timed_out) << i;
    }
    // All ran side by side: the whole batch took about the longest deadline (1.2 s), not their
    // sum (over 10 s); the bound leaves room for a loaded machine.
    EXPECT_LT(*std::max_element(took.begin(), took.end()), 8s);
}

} // namespace
