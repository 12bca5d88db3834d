// Fixture HTTP server: an HTTP/1.1 server on plain Asio coroutines, one thread, canned or computed replies.
#include "kelvo/test/fixture_server.hpp"

#include "kelvo/core/text.hpp"
#include "kelvo/core/url.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace kelvo::test {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Answers HTTP/1.1 requests on a loopback port with the replies that tests registered, running its
// coroutines on one background thread. The accept loop starts a session for each connection, and a
// session repeats the same path: read a request, log it, choose a reply, write it. Routes, the
// request log and the connection counters are shared with the test's threads under one mutex, and
// a condition variable wakes waiting tests when the log or a counter grows. Errors arrive as
// values in a tuple, so a broken connection ends its session without an exception.
constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
// A head that reaches this size without its blank line makes the read fail, which closes the
// connection.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxRequestBody = 64 * 1024 * 1024;
constexpr std::size_t kGeneratedPiece = 64 * 1024;

// Spaces and tabs at both ends and the carriage return of a header line.

// Decoded key/value pairs of a query string.
std::vector<std::pair<std::string, std::string>> parse_pairs(std::string_view q) {
    // Pairs keep their order and duplicates: "a=1&&b" gives {a, 1} and {b, empty}. Splitting
    // happens before decoding, so an encoded & or = stays inside its key or value.
    std::vector<std::pair<std::string, std::string>> out;
    while (!q.empty()) {
        auto amp = q.find('&');
        auto part = q.substr(0, amp);
        q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
        if (part.empty()) continue;
        auto eq = part.find('=');
        out.emplace_back(core::percent_decode(part.substr(0, eq), true),
                         eq == std::string_view::npos ? std::string{}
                                                      : core::percent_decode(part.substr(eq + 1), true));
    }
    return out;
}

// Codes not listed, 304 among them, get the placeholder phrase "Status".
const char* reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    default:
        return "Status";
    }
}

// The pairs are the query conditions a request must meet; add_route stores them sorted so that
// equal sets compare equal.
struct Route {
    std::vector<std::pair<std::string, std::string>> pairs;
    FixtureHandler handler;
};

// A byte range [first, last] of a body of `total` bytes, from "bytes=a-b", "bytes=a-" or "bytes=-n".
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(std::string_view v, std::uint64_t total) {
    // Only a single range is supported. The caller turns nullopt into a 416 reply.
    if (v.substr(0, 6) != "bytes=" || v.find(',') != std::string_view::npos) return std::nullopt;
    v.remove_prefix(6);
    auto dash = v.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto num = [](std::string_view s) -> std::optional<std::uint64_t> {
        // Nineteen digits always fit in 64 bits, so the sum below cannot overflow.
        if (s.empty() || s.size() > 19) return std::nullopt;
        std::uint64_t n = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + std::uint64_t(c - '0');
        }
        return n;
    };
    auto a = num(core::trim_of(v.substr(0, dash), " \t\r"));
    auto b = num(core::trim_of(v.substr(dash + 1), " \t\r"));
    // No first number means a suffix range: "bytes=-5" of 26 bytes gives [21, 25], and a suffix
    // longer than the body gives all of it.
    if (!a) {
        if (!b || *b == 0 || total == 0) return std::nullopt;
        std::uint64_t n = std::min(*b, total);
        return std::pair{total - n, total - 1};
    }
    if (*a >= total) return std::nullopt;
    // An end beyond the body is clamped: "bytes=20-99" of 26 bytes gives [20, 25]. The check above
    // ensures total is at least 1, so total - 1 cannot wrap.
    std::uint64_t last = b ? std::min(*b, total - 1) : total - 1;
    if (last < *a) return std::nullopt;
    return std::pair{*a, last};
}

} // namespace

// Each letter depends only on its absolute offset, so a range or a chunk equals the same slice of
// the whole body. Offset 25 with n = 3 gives "zab".
std::string fixture_pattern(std::uint64_t offset, std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (offset + i) % 26);
    return out;
}

FixtureReply FixtureReply::text(std::string body, std::string content_type) {
    FixtureReply r;
    r.headers.emplace_back("Content-Type", std::move(content_type));
    r.body = std::move(body);
    return r;
}
FixtureReply FixtureReply::json(std::string body) { return text(std::move(body), "application/json"); }
// A status outside 300 to 399 is accepted here, but prepare replaces it with 302.
FixtureReply FixtureReply::redirect(std::string location, int status) {
    FixtureReply r;
    r.status = status;
    r.redirect_to = std::move(location);
    return r;
}

// Names compare without regard to ASCII case, and the first match wins.
std::optional<std::string> FixtureRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (core::iequals_ascii(k, name)) return v;
    return std::nullopt;
}

// The raw query is parsed again on each call. A key present without "=" yields an empty string,
// not nullopt.
std::optional<std::string> FixtureRequest::query_param(std::string_view key) const {
    for (auto& [k, v] : parse_pairs(query))
        if (k == key) return v;
    return std::nullopt;
}

namespace {

// Status line, headers and the body bytes to send (generated bodies excepted) for one reply.
struct Prepared {
    std::string head;
    std::string body;
    std::uint64_t first = 0;  // offset of the first body byte sent (ranges)
    std::uint64_t length = 0; // body bytes to send
    // Set when only the head goes out, even if length is not zero.
    bool no_body = false;
};

// Settles the status first and writes the head last, because a redirect or a Range header can
// still change the status and add headers on the way.
Prepared prepare(const FixtureRequest& req, const FixtureReply& r) {
    Prepared p;
    int status = r.status;
    FixtureHeaders headers = r.headers;
    if (!r.redirect_to.empty()) {
        if (status < 300 || status > 399) status = 302;
        headers.emplace_back("Location", r.redirect_to);
    }
    std::uint64_t total = 0;
    // A generated body is never built here; only its size is known, and answer produces the bytes
    // piece by piece. The encoding setting is not applied to it.
    if (r.generated_bytes) {
        total = *r.generated_bytes;
    } else {
        switch (r.encoding) {
        case FixtureEncoding::identity:
            p.body = r.body;
            break;
        case FixtureEncoding::gzip:
            p.body = gzip_compress(r.body);
            break;
        case FixtureEncoding::deflate:
            p.body = deflate_compress(r.body);
            break;
        case FixtureEncoding::br:
            p.body = brotli_compress(r.body);
            break;
        case FixtureEncoding::corrupt_gzip:
            p.body = gzip_compress(r.body);
            // Keep the gzip header so the decoder starts, then break the deflate data behind it.
            for (std::size_t i = 10; i < p.body.size(); ++i) p.body[i] = static_cast<char>(p.body[i] ^ 0x5a);
            break;
        }
        total = p.body.size();
        // Indexed by the enum's numeric value, so the order must follow FixtureEncoding. The
        // corrupted variant still announces gzip, so that clients try to decode it.
        static constexpr const char* names[] = {nullptr, "gzip", "deflate", "br", "gzip"};
        if (r.encoding != FixtureEncoding::identity)
            headers.emplace_back("Content-Encoding", names[static_cast<int>(r.encoding)]);
    }
    p.length = total;
    // Ranges apply only to an unencoded 200 reply. A request without a Range header still learns
    // from Accept-Ranges that it could ask for one.
    if (r.honour_range && r.encoding == FixtureEncoding::identity && status == 200) {
        headers.emplace_back("Accept-Ranges", "bytes");
        if (auto rh = req.header("Range")) {
            if (auto range = parse_range(*rh, total)) {
                status = 206;
                p.first = range->first;
                // Both ends are inclusive, hence the + 1: bytes 0-9 are 10 bytes.
                p.length = range->second - range->first + 1;
                headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                          std::to_string(range->second) + "/" + std::to_string(total));
            } else {
                status = 416;
                // Zero length keeps the body from being sent with a 416; Content-Range still tells
                // the client the full size.
                p.length = 0;
                headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
            }
        }
    }
    // A HEAD reply keeps the Content-Length that GET would have had, while its body is withheld.
    p.no_body = req.method == "HEAD" || status == 204 || status == 304;
    p.head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    for (const auto& [k, v] : headers) p.head += k + ": " + v + "\r\n";
    // Chunked framing replaces Content-Length, since the chunks themselves mark the end of the
    // body.
    if (r.chunked) {
        p.head += "Transfer-Encoding: chunked\r\n";
    } else if (status != 204 && status != 304) {
        p.head += "Content-Length: " + std::to_string(p.length) + "\r\n";
    }
    p.head += "\r\n";
    return p;
}

} // namespace

// The context is declared before the acceptor that is built on it. The thread has to be joined
// before this object is destroyed.
struct FixtureServer::Impl {
    asio::io_context ctx{1};
    tcp::acceptor acceptor{ctx};
    std::uint16_t port = 0;
    std::thread thread;

    // Guards routes, log, accepted and closed. It is mutable, like the condition variable, so that
    // const queries can lock and wait.
    mutable std::mutex m;
    mutable std::condition_variable cv;
    std::map<std::string, std::vector<Route>> routes;
    std::vector<FixtureRequest> log;
    std::size_t accepted = 0;
    std::size_t closed = 0;
    // Atomic because the server thread adds to it without taking the mutex.
    std::atomic<std::uint64_t> body_sent{0};

    FixtureReply reply_for(const FixtureRequest& req) {
        FixtureHandler handler;
        {
            // The lock covers only the lookup and the copy of the handler. A handler may therefore
            // call back into the server, for instance to add a route, without deadlocking on this
            // non-recursive mutex.
            std::lock_guard lock(m);
            auto it = routes.find(req.path);
            if (it != routes.end()) {
                auto have = parse_pairs(req.query);
                std::size_t best = 0;
                bool found = false;
                for (const auto& r : it->second) {
                    // Every pair of the route must occur in the request; extra request pairs and
                    // their order do not matter. A route without pairs matches any query.
                    bool all = std::all_of(r.pairs.begin(), r.pairs.end(), [&](const auto& p) {
                        return std::find(have.begin(), have.end(), p) != have.end();
                    });
                    // The route with the most pairs wins, and on a tie the later one. With "/s"
                    // and "/s?a=1" registered, "/s?a=1&b=2" takes the second.
                    if (all && (!found || r.pairs.size() >= best)) {
                        best = r.pairs.size();
                        handler = r.handler;
                        found = true;
                    }
                }
            }
        }
        if (!handler) {
            FixtureReply missing = FixtureReply::text("no such fixture route", "text/plain");
            missing.status = 404;
            return missing;
        }
        // The handler runs on the server's only thread, so one that blocks holds up all
        // connections. A std::exception becomes a 500 reply with its message as the body.
        try {
            return handler(req);
        } catch (const std::exception& e) {
            FixtureReply failed = FixtureReply::text(e.what(), "text/plain");
            failed.status = 500;
            return failed;
        }
    }

    void add_route(std::string path, FixtureHandler h) {
        std::vector<std::pair<std::string, std::string>> pairs;
        if (auto q = path.find('?'); q != std::string::npos) {
            pairs = parse_pairs(std::string_view(path).substr(q + 1));
            path.resize(q);
        }
        // Sorting makes "?a=1&b=2" and "?b=2&a=1" the same route, so registering either one
        // replaces the other.
        std::sort(pairs.begin(), pairs.end());
        std::lock_guard lock(m);
        auto& list = routes[path];
        std::erase_if(list, [&](const Route& r) { return r.pairs == pairs; });
        list.push_back(Route{std::move(pairs), std::move(h)});
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, sock] = co_await acceptor.async_accept(kUse);
            // A cancelled accept ends the loop; other errors affect one attempt only, and
            // accepting goes on.
            if (ec) {
                if (ec == asio::error::operation_aborted) co_return;
                continue;
            }
            {
                std::lock_guard lock(m);
                ++accepted;
            }
            cv.notify_all();
            // The session owns its socket from here on, and the loop returns to accepting at once,
            // so connections are served side by side.
            asio::co_spawn(ctx, session(std::move(sock)), asio::detached);
        }
    }

    asio::awaitable<void> session(tcp::socket sock) {
        // Small writes leave without being held back for merging, which keeps paced chunks apart.
        sock.set_option(tcp::no_delay(true));
        std::string buf;
        for (;;) {
            auto req = co_await read_request(sock, buf);
            if (!req) break;
            {
                std::lock_guard lock(m);
                // Logged before the reply is chosen, so a test can wait for a request that is
                // delayed or never answered.
                log.push_back(*req);
            }
            cv.notify_all();
            // The connection is kept alive unless the header's whole value is "close".
            bool close = core::iequals_ascii(req->header("Connection").value_or(""), "close");
            FixtureReply reply = reply_for(*req);
            if (!co_await answer(sock, *req, reply)) break;
            if (close) break;
        }
        // The error-code overloads keep an already broken socket from throwing, which would skip
        // the count below.
        boost::system::error_code ignored;
        sock.shutdown(tcp::socket::shutdown_both, ignored);
        sock.close(ignored);
        {
            // Counted after the socket is closed, so a test that sees the new count knows the
            // close has been done.
            std::lock_guard lock(m);
            ++closed;
        }
        cv.notify_all();
    }

    // Reads one request (head and Content-Length body); nullopt when the peer closed or sent garbage.
    asio::awaitable<std::optional<FixtureRequest>> read_request(tcp::socket& sock, std::string& buf) {
        // The read may take in more than the head; n counts up to and including the blank line,
        // and the rest stays in buf for the body or the next request.
        auto [ec, n] = co_await asio::async_read_until(sock, asio::dynamic_buffer(buf, kMaxHead), "\r\n\r\n", kUse);
        if (ec) co_return std::nullopt;
        std::string_view head(buf.data(), n);
        FixtureRequest req;
        auto eol = head.find("\r\n");
        std::string_view line = head.substr(0, eol);
        auto sp1 = line.find(' ');
        // The target lies between the first and the last space: "GET /a?b=1 HTTP/1.1" gives path
        // "/a" and query "b=1". With a single space both searches meet, and the line is rejected.
        auto sp2 = line.rfind(' ');
        if (sp1 == std::string_view::npos || sp2 == sp1) co_return std::nullopt;
        req.method = std::string(line.substr(0, sp1));
        req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
        auto q = req.target.find('?');
        req.path = req.target.substr(0, q);
        if (q != std::string::npos) req.query = req.target.substr(q + 1);
        std::size_t pos = eol + 2;
        // The last header line ends at n - 2, just before the closing empty line. Without headers
        // pos already equals n - 2, and the loop is skipped.
        while (pos < n - 2) {
            auto e = head.find("\r\n", pos);
            std::string_view h = head.substr(pos, e - pos);
            pos = e + 2;
            auto colon = h.find(':');
            if (colon == std::string_view::npos) continue;
            req.headers.emplace_back(std::string(h.substr(0, colon)),
                                     std::string(core::trim_of(h.substr(colon + 1), " \t\r")));
        }
        // The head view points into buf, so erasing has to wait until all fields have been copied
        // out.
        buf.erase(0, n);
        std::size_t length = 0;
        if (auto cl = req.header("Content-Length")) {
            // Digits only and at most 12 of them, so stoull cannot throw.
            if (cl->empty() || cl->size() > 12 || cl->find_first_not_of("0123456789") != std::string::npos)
                co_return std::nullopt;
            length = std::stoull(*cl);
        }
        if (length > kMaxRequestBody) co_return std::nullopt;
        // Part of the body may have arrived with the head; only the missing bytes are read, so
        // nothing of a following request is consumed here.
        if (buf.size() < length) {
            auto [ec2, m2] = co_await asio::async_read(sock, asio::dynamic_buffer(buf),
                                                       asio::transfer_exactly(length - buf.size()), kUse);
            if (ec2) co_return std::nullopt;
        }
        req.body = buf.substr(0, length);
        buf.erase(0, length);
        co_return req;
    }

    // The bytes are not copied, so the caller must keep them alive until the write completes;
    // callers do so by awaiting it directly.
    asio::awaitable<bool> send(tcp::socket& sock, std::string_view bytes) {
        auto [ec, n] = co_await asio::async_write(sock, asio::buffer(bytes), kUse);
        co_return !ec;
    }

    // Suspends only the calling session; other connections go on meanwhile.
    asio::awaitable<void> pause(std::chrono::milliseconds d) {
        if (d.count() <= 0) co_return;
        asio::steady_timer t(ctx, d);
        co_await t.async_wait(kUse);
    }

    // Writes the reply; false when the connection is to be dropped.
    asio::awaitable<bool> answer(tcp::socket& sock, const FixtureRequest& req, FixtureReply& r) {
        if (r.never_answer) {
            // Hold the connection until the client gives up; its close is what tests look for.
            char c;
            // Incoming bytes are discarded, and the loop ends only when a read fails, as it does
            // once the client closes.
            for (;;) {
                auto [ec, n] = co_await sock.async_read_some(asio::buffer(&c, 1), kUse);
                if (ec) co_return false;
            }
        }
        co_await pause(r.delay);
        Prepared p = prepare(req, r);
        if (!co_await send(sock, p.head)) co_return false;
        if (p.no_body) co_return true;

        const std::string& body = p.body;
        const std::uint64_t first = p.first, length = p.length;
        // The limit counts body bytes, without chunk framing, and never exceeds the length
        // announced in the head.
        std::uint64_t limit = r.truncate_after ? std::min<std::uint64_t>(*r.truncate_after, length) : length;
        // Without a set chunk size, a generated body goes out in 64 KiB pieces and a stored one in
        // a single piece.
        std::size_t piece =
            r.chunk_size ? r.chunk_size : (r.generated_bytes ? kGeneratedPiece : std::max<std::size_t>(length, 1));
        std::uint64_t done = 0;
        while (done < limit) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, limit - done));
            // Offsets are relative to the full body, so a range starts at its first byte instead
            // of at 0.
            std::string bytes = r.generated_bytes ? fixture_pattern(first + done, n) : body.substr(first + done, n);
            if (r.chunked) {
                char size_line[32];
                // Chunk sizes are written in hexadecimal: 65536 bytes give "10000".
                std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
                bytes = size_line + bytes + "\r\n";
            }
            if (!co_await send(sock, bytes)) co_return false;
            done += n;
            // Counts payload only, after a successful write; heads and chunk framing are left out.
            body_sent += n;
            if (done < limit) co_await pause(r.chunk_delay);
        }
        // Dropping the connection here leaves the client short of the announced length, or without
        // the final chunk, so it can notice the cut.
        if (r.truncate_after && limit < length) co_return false;
        // The zero-size chunk ends the body and leaves the connection usable for the next request.
        if (r.chunked && !co_await send(sock, "0\r\n\r\n")) co_return false;
        co_return true;
    }
};

// Port 0 lets the system pick a free port, which is read back after bind. The socket listens
// before the constructor returns, so clients can connect at once. The accept loop is spawned
// before the thread starts, because run() returns immediately when it has no work.
FixtureServer::FixtureServer() : impl_(std::make_unique<Impl>()) {
    auto& i = *impl_;
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    i.acceptor.open(ep.protocol());
    i.acceptor.set_option(tcp::acceptor::reuse_address(true));
    i.acceptor.bind(ep);
    i.acceptor.listen();
    i.port = i.acceptor.local_endpoint().port();
    asio::co_spawn(i.ctx, i.accept_loop(), asio::detached);
    i.thread = std::thread([&i] { i.ctx.run(); });
}

// Stopping makes run() return without waiting for open sessions. The join must come before impl_
// is destroyed, since the thread uses it until then.
FixtureServer::~FixtureServer() {
    impl_->ctx.stop();
    impl_->thread.join();
}

// Read without the lock: the port is set before the thread starts and does not change afterwards.
std::uint16_t FixtureServer::port() const { return impl_->port; }
std::string FixtureServer::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
std::string FixtureServer::url(std::string_view path) const { return origin() + std::string(path); }

// The stored reply is copied for each request, so repeated requests get the same answer.
void FixtureServer::route(std::string path, FixtureReply reply) {
    impl_->add_route(std::move(path), [reply = std::move(reply)](const FixtureRequest&) { return reply; });
}
void FixtureServer::on(std::string path, FixtureHandler handler) {
    impl_->add_route(std::move(path), std::move(handler));
}

// Returns a copy, so the caller can inspect it while the server keeps logging.
std::vector<FixtureRequest> FixtureServer::requests() const {
    std::lock_guard lock(impl_->m);
    return impl_->log;
}
void FixtureServer::clear_requests() {
    std::lock_guard lock(impl_->m);
    impl_->log.clear();
}
// Counts all requests logged since the last clear_requests, not just new ones, and returns at once
// if n is already reached. False means the time ran out.
bool FixtureServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->m);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->log.size() >= n; });
}
std::size_t FixtureServer::connections_accepted() const {
    std::lock_guard lock(impl_->m);
    return impl_->accepted;
}
std::size_t FixtureServer::connections_closed() const {
    std::lock_guard lock(impl_->m);
    return impl_->closed;
}
// Compares with the total since construction, which clear_requests does not reset.
bool FixtureServer::wait_for_closed(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->m);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->closed >= n; });
}
// These bytes were accepted by the local socket; the client may not have read them yet.
std::uint64_t FixtureServer::body_bytes_sent() const { return impl_->body_sent.load(); }

} // namespace kelvo::test
