// One HTTP/1.1 connection: keep-alive request loop with limits and time-outs (the Beast side).
#include "http/session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <spdlog/spdlog.h>

#include <array>
#include <limits>
#include <sys/socket.h>

#include "http/dispatch.hpp"
#include "http/reply.hpp"
#include "http/reply_head.hpp"

namespace kelvo::server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using tcp = asio::ip::tcp;
using Message = http::request<http::string_body>;

// The reply to a request that could not be read at all.
Response read_failure_reply(const beast::error_code& ec) {
    if (ec == http::error::header_limit) return text_reply(431, "Request Header Fields Too Large");
    return text_reply(400, "Bad Request");
}

// Errors after which there is nobody to answer: the client left, was idle too long, or we stop.
bool is_silent_end(const beast::error_code& ec) {
    return ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
           ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
           ec == asio::error::broken_pipe || ec == http::error::partial_message;
}

Request to_request(Message& msg, bool body_too_large) {
    Request request;
    request.method = std::string(msg.method_string());
    request.target = std::string(msg.target());
    const auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query_string = request.target.substr(question + 1);
    for (const auto& field : msg) request.headers.add(std::string(field.name_string()), std::string(field.value()));
    request.body_too_large = body_too_large;
    if (!body_too_large) request.body = std::move(msg.body());
    return request;
}

bool has_no_body(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

template <class Fields> void copy_headers(const Response& response, Fields& out) {
    for (const auto& [name, value] : response.headers) out.insert(name, value);
}

// The pieces handed to the socket at once: as much as it takes. asio's own conditions stop each
// piece at 64 KiB, which sends a large body back through the reactor for every piece.
std::size_t whole_pieces(const beast::error_code& ec, std::size_t) {
    return ec ? 0 : std::numeric_limits<std::size_t>::max();
}

// Completes once nothing of a write has moved for `timeout`; `moved` counts what it has written.
// One timer for the whole write, looked at once a period: a client that reads slowly keeps its
// reply, one that stops reading loses it.
asio::awaitable<void> stall_watch(const std::size_t& moved, std::chrono::milliseconds timeout) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    std::size_t seen = moved;
    for (;;) {
        timer.expires_after(timeout);
        auto [ec] = co_await timer.async_wait(use_tuple);
        if (ec || moved == seen) co_return; // cancelled (the write ended) or stalled
        seen = moved;
    }
}

// Writes all of `buffers` to the socket (non-blocking, set by the session). What the socket takes
// at once is written without a wait; the rest in pieces as large as it takes, under one deadline
// that moves only when bytes move. An error, or timed_out for a stalled client, when it fails.
template <class Buffers> asio::awaitable<beast::error_code> send_all(tcp::socket& socket, const Buffers& buffers,
                                                                     std::chrono::milliseconds timeout) {
    beast::error_code ec;
    const std::size_t at_once = asio::write(socket, buffers, whole_pieces, ec);
    if (ec != asio::error::would_block) co_return ec;
    beast::buffers_suffix<Buffers> rest(buffers);
    rest.consume(at_once);
    std::size_t moved = 0;
    auto counted = [&moved](const beast::error_code& e, std::size_t n) {
        moved = n;
        return whole_pieces(e, n);
    };
    auto executor = co_await asio::this_coro::executor;
    auto [order, write_ec, written, watched] =
        co_await asio::experimental::make_parallel_group(
            asio::async_write(socket, rest, counted, asio::deferred),
            asio::co_spawn(executor, stall_watch(moved, timeout), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 1) co_return beast::error::timeout;
    co_return write_ec;
}

// Writes a streaming body as the handler produces it; each write waits for the socket.
class StreamBodyWriter final : public BodyWriter {
  public:
    StreamBodyWriter(tcp::socket& socket, bool chunked, std::chrono::milliseconds timeout)
        : socket_(socket), chunked_(chunked), timeout_(timeout) {}

    asio::awaitable<bool> write(std::string_view chunk) override {
        if (failed_) co_return false;
        if (chunk.empty()) co_return true;
        beast::error_code ec;
        if (chunked_) {
            const auto framed = http::make_chunk(asio::buffer(chunk));
            ec = co_await send_all(socket_, framed, timeout_);
        } else {
            const auto bytes = asio::buffer(chunk);
            ec = co_await send_all(socket_, bytes, timeout_);
        }
        if (ec)
            failed_ = true;
        else
            written_ += chunk.size();
        co_return !failed_;
    }

    bool failed() const { return failed_; }
    std::uint64_t written() const { return written_; }

  private:
    tcp::socket& socket_;
    bool chunked_;
    std::chrono::milliseconds timeout_;
    bool failed_ = false;
    std::uint64_t written_ = 0;
};

// Completes once the client has closed its side (or the connection failed) while a streamed reply
// is being produced; a client that sends more (a pipelined request) is still there, so the watch
// then just waits to be cancelled. Reads nothing: pending bytes stay for the request loop.
asio::awaitable<void> watch_for_departure(beast::tcp_stream& stream) {
    auto& socket = stream.socket();
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_read, use_tuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (!ec) {
        char byte;
        const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) {
            asio::steady_timer park(socket.get_executor(), asio::steady_timer::time_point::max());
            co_await park.async_wait(use_tuple);
            co_return;
        }
    }
}

// A reply whose status, headers and body are all there: false when the connection cannot carry
// another request. The body, the reply's own or a cached one it shares, goes out from where it is.
asio::awaitable<bool> write_whole_reply(beast::tcp_stream& stream, Response& response, unsigned version,
                                        bool keep_alive, bool head_request, const ServerLimits& limits) {
    const auto status = static_cast<http::status>(response.status);
    if (has_no_body(response.status)) {
        response.body.clear();
        response.shared_body.reset();
    }
    const std::string_view body = response.body_bytes();
    stream.expires_after(limits.write_timeout);
    if (head_request) {
        http::response<http::empty_body> out{status, version};
        copy_headers(response, out);
        out.content_length(body.size());
        out.keep_alive(keep_alive);
        auto [ec, n] = co_await http::async_write(stream, out, use_tuple);
        co_return !ec && keep_alive;
    }
    // The usual reply: its head written here, head and body in one write.
    if (auto head = whole_reply_head(response, version, keep_alive)) {
        const std::array<asio::const_buffer, 2> parts{asio::buffer(*head), asio::buffer(body)};
        const auto ec = co_await send_all(stream.socket(), parts, limits.write_timeout);
        co_return !ec && keep_alive;
    }
    // The rest (1xx, 204, 304, a handler's own framing fields): Beast writes the head.
    http::response<http::empty_body> out{status, version};
    copy_headers(response, out);
    out.keep_alive(keep_alive);
    if (has_no_body(response.status))
        out.erase(http::field::content_length);
    else
        out.content_length(body.size());
    http::response_serializer<http::empty_body> serializer{out};
    auto [ec, n] = co_await http::async_write_header(stream, serializer, use_tuple);
    if (ec) co_return false;
    const auto bytes = asio::buffer(body);
    if (bytes.size() > 0 && co_await send_all(stream.socket(), bytes, limits.write_timeout)) co_return false;
    co_return keep_alive;
}

// A reply whose body the handler produces as it goes: the handler's Content-Length is kept,
// otherwise chunked (or, for HTTP/1.0, the body runs to the end of the connection). False when
// the connection cannot carry another request.
asio::awaitable<bool> write_streamed_reply(beast::tcp_stream& stream, Response& response, unsigned version,
                                           bool keep_alive, bool head_request, const ServerLimits& limits) {
    const auto status = static_cast<http::status>(response.status);
    stream.expires_after(limits.write_timeout);
    const auto declared = response.headers.get("Content-Length");
    std::optional<std::uint64_t> length;
    if (declared) {
        try {
            length = std::stoull(std::string(*declared));
        } catch (const std::exception&) {
            length.reset();
        }
    }
    if (has_no_body(response.status)) {
        // 204, 304 and 1xx carry no body: neither framing nor the producer's bytes go out.
        response.stream = nullptr;
        http::response<http::empty_body> out{status, version};
        copy_headers(response, out);
        out.erase(http::field::content_length);
        out.erase(http::field::transfer_encoding);
        out.keep_alive(keep_alive);
        auto [ec, n] = co_await http::async_write(stream, out, use_tuple);
        co_return !ec && keep_alive;
    }
    const bool chunked = !length && version >= 11;
    if (!length && !chunked) keep_alive = false;
    http::response<http::empty_body> head{status, version};
    copy_headers(response, head);
    if (length)
        head.content_length(*length);
    else
        head.erase(http::field::content_length);
    if (chunked) head.chunked(true);
    head.keep_alive(keep_alive);
    http::response_serializer<http::empty_body> serializer{head};
    {
        auto [ec, n] = co_await http::async_write_header(stream, serializer, use_tuple);
        if (ec) co_return false;
    }
    if (head_request) co_return keep_alive;
    StreamBodyWriter writer(stream.socket(), chunked, limits.write_timeout);
    // The producer runs beside a watch on the socket: a player that leaves while the producer
    // waits (a live stream whose upstream has gone quiet) cancels it at once, instead of being
    // noticed only at the next write.
    auto executor = co_await asio::this_coro::executor;
    auto [order, produced, watched] = co_await asio::experimental::make_parallel_group(
                                          asio::co_spawn(executor, response.stream(writer), asio::deferred),
                                          asio::co_spawn(executor, watch_for_departure(stream), asio::deferred))
                                          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 1) co_return false; // the client left first
    if (produced) {
        try {
            std::rethrow_exception(produced);
        } catch (const std::exception& e) {
            spdlog::warn("streaming reply failed: {}", e.what());
        } catch (...) {
            spdlog::warn("streaming reply failed");
        }
        co_return false;
    }
    // A cut-short body closes the connection without the last chunk.
    if (writer.failed() || writer.aborted()) co_return false;
    if (chunked) {
        const auto last = http::make_chunk_last();
        if (co_await send_all(stream.socket(), last, limits.write_timeout)) co_return false;
    }
    if (length && writer.written() != *length) co_return false; // the client cannot find the end
    co_return keep_alive;
}

// Sends `response`; false when the connection cannot carry another request.
asio::awaitable<bool> write_response(beast::tcp_stream& stream, Response& response, unsigned version, bool keep_alive,
                                     bool head_request, const ServerLimits& limits) {
    if (response.stream)
        co_return co_await write_streamed_reply(stream, response, version, keep_alive, head_request, limits);
    co_return co_await write_whole_reply(stream, response, version, keep_alive, head_request, limits);
}

// Closes after a reply whose request was not read to its end: the rest is read and dropped for
// a moment, so that the client sees the reply instead of a reset.
asio::awaitable<void> lingering_close(beast::tcp_stream& stream) {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(std::chrono::seconds(2));
    std::array<char, 16 * 1024> sink;
    std::size_t drained = 0;
    while (drained < 8 * 1024 * 1024) {
        auto [read_ec, n] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
        if (read_ec) break;
        drained += n;
    }
    stream.socket().close(ec);
}

void close_gracefully(beast::tcp_stream& stream) {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.socket().close(ec);
}

} // namespace

asio::awaitable<void> run_session(tcp::socket socket, std::shared_ptr<const SessionContext> context, IdleMark* idle) {
    // A stop cancels the session: its reads and writes then end with an error code like any
    // other end of the connection, instead of the next co_await throwing.
    co_await asio::this_coro::throw_if_cancelled(false);
    const ServerLimits& limits = context->limits;
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Replies are written straight to the socket as far as it takes them (send_all).
    socket.non_blocking(true, ignored);
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
        // The announced length is checked once the whole head is in (Beast would stop at the
        // Content-Length field, before the fields after it), the limit applies to the body read.
        parser.body_limit(boost::none);
        bool too_large = false;

        stream.expires_after(limits.idle_timeout);
        if (idle) *idle = {true, std::chrono::steady_clock::now()};
        auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
        if (idle) idle->idle = false;
        if (!ec) {
            const auto announced = parser.content_length();
            const std::size_t body_limit = body_limit_for(limits, parser.get().method_string(), parser.get().target());
            too_large = announced && *announced > body_limit;
            parser.body_limit(body_limit);
        } else {
            if (is_silent_end(ec)) {
                close_gracefully(stream);
            } else {
                auto reply = read_failure_reply(ec);
                co_await write_response(stream, reply, 11, false, false, limits);
                co_await lingering_close(stream);
            }
            co_return;
        }
        if (!too_large) {
            if (auto expect = parser.get()[http::field::expect]; beast::iequals(expect, "100-continue")) {
                http::response<http::empty_body> go_on{http::status::continue_, parser.get().version()};
                stream.expires_after(limits.write_timeout);
                auto [wec, wn] = co_await http::async_write(stream, go_on, use_tuple);
                if (wec) co_return;
            }
            stream.expires_after(limits.idle_timeout);
            auto [body_ec, body_n] = co_await http::async_read(stream, buffer, parser, use_tuple);
            if (body_ec == http::error::body_limit) {
                too_large = true;
            } else if (body_ec) {
                if (!is_silent_end(body_ec)) {
                    auto reply = text_reply(400, "Failed to buffer the request body: " + body_ec.message());
                    co_await write_response(stream, reply, 11, false, false, limits);
                    co_await lingering_close(stream);
                } else {
                    close_gracefully(stream);
                }
                co_return;
            }
        }

        auto& message = parser.get();
        const unsigned version = message.version();
        const bool keep_alive = message.keep_alive() && !too_large;
        const bool head_request = message.method() == http::verb::head;
        Request request = to_request(message, too_large);
        request.client_departure = [&stream] { return watch_for_departure(stream); };
        Response response;
        try {
            response = co_await dispatch_request(*context->state, request, context->port);
        } catch (const std::exception& e) {
            spdlog::error("{} {} failed: {}", request.method, request.path, e.what());
            response = text_reply(500, "Internal Server Error");
        } catch (...) {
            spdlog::error("{} {} failed with an unknown exception", request.method, request.path);
            response = text_reply(500, "Internal Server Error");
        }
        const bool again = co_await write_response(stream, response, version, keep_alive, head_request, limits);
        if (!again) {
            if (too_large)
                co_await lingering_close(stream);
            else
                close_gracefully(stream);
            co_return;
        }
    }
}

} // namespace kelvo::server
