// Outbound HTTP client: awaitable requests and streams over libcurl's multi interface on one curl thread.
#pragma once

#include "kelvo/core/result.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::core {

namespace asio = boost::asio;

// Header fields in the order they were sent or received. Response names are lower-case.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The fixed browser identity sent as User-Agent by every client built here (111 bytes).
inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";

// A body read whole is never held beyond this many bytes (after decoding) unless a request asks for less.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{32} << 20;

// Settings of one client. A default-built config is the library's defaults: no User-Agent,
// no time limits, idle connections kept 90 s, up to 10 redirects.
struct HttpClientConfig {
    // TCP and TLS set-up of one connection; nullopt = curl's own default (300 s).
    std::optional<std::chrono::milliseconds> connect_timeout;
    // From sending until the end of the body; nullopt = none. A request's own `timeout` replaces it.
    std::optional<std::chrono::milliseconds> request_timeout;
    // How long an idle pooled connection may be reused.
    std::chrono::seconds idle_timeout{90};
    // Idle connections wanted per host. curl has no per-host idle cap: each client's pool keeps at
    // most 64 idle connections in all (curl_loop.cpp), whatever this says.
    std::size_t max_idle_per_host = 0;
    // Redirects followed in a row; one more fails with "error following redirect". 0 = not followed.
    int max_redirects = 10;
    // Default User-Agent; a request header of the same name wins. Empty = none sent.
    std::string user_agent;
    // Further default request headers (a request header of the same name wins).
    HttpHeaders default_headers;
    // Cap of a body read whole by `fetch`, after decoding.
    std::size_t max_body_bytes = kMaxBodyBytes;
};

// Returns `config` with its User-Agent set to the browser identity, replacing any earlier one.
HttpClientConfig with_browser_user_agent(HttpClientConfig config);

struct HttpRequest {
    std::string url; // absolute http or https address (normalised before sending)
    std::string method = "GET";
    HttpHeaders headers; // sent as given; replace the client's defaults of the same name (e.g. Range, Accept)
    std::string body;    // sent when not empty (or when the method is POST/PUT/PATCH)
    // Whole-request limit of this request alone; replaces the client's `request_timeout`.
    std::optional<std::chrono::milliseconds> timeout;
    // Smaller cap for a body read whole (never raises the client's cap).
    std::optional<std::size_t> max_body_bytes;
};

struct HttpResponse {
    int status = 0;
    std::string final_url; // after redirects
    // Headers of the final response (names lower-case). When curl decoded a compressed body,
    // content-encoding and content-length are dropped, since they describe the bytes on the wire.
    HttpHeaders headers;
    std::string body; // empty for a stream's head

    // First value of header `name` (case-insensitive), or nullopt.
    std::optional<std::string_view> header(std::string_view name) const;
    // The content-type header, or "" when there is none.
    std::string_view content_type() const;
};

enum class HttpErrorKind {
    builder,  // "builder error": address unparsable, not http/https, or request cannot be built
    send,     // "error sending request": connect, TLS, time limit before the response head
    redirect, // "error following redirect": too many redirects, or one that cannot be followed
    body,     // "request or response body error": body unreadable, time limit while reading, cap passed
    decode,   // "error decoding response body"
    upgrade,  // "error upgrading connection"
};

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::send;
    std::string url;        // normalised request address (or the redirect hop that failed); "" when unknown
    bool timed_out = false; // a time limit ended it
    bool cancelled = false; // the awaiting side abandoned it
    std::string detail;     // curl's own wording, for logs only

    // The one-line description: "error sending request for url (http://host/path)".
    std::string describe() const;
};

class HttpClient;
namespace detail {
struct ClientImpl;
struct StreamTransfer;
} // namespace detail

// An open response whose body arrives chunk by chunk. The transfer pauses while no read is
// wanted and more than a small buffer is waiting, so memory stays bounded for endless bodies.
// Destroying the stream aborts the transfer at once. Move-only; one read at a time.
class HttpStream {
  public:
    HttpStream(HttpStream&&) noexcept;
    HttpStream& operator=(HttpStream&&) noexcept;
    HttpStream(const HttpStream&) = delete;
    HttpStream& operator=(const HttpStream&) = delete;
    ~HttpStream();

    // Status, final address and headers; `body` is empty.
    const HttpResponse& head() const { return head_; }
    int status() const { return head_.status; }

    // The next body bytes (never an empty string), nullopt at the end of the body, or the failure.
    // Honours per-operation cancellation (the transfer then is aborted).
    asio::awaitable<Result<std::optional<std::string>, HttpError>> read();

  private:
    friend class HttpClient;
    HttpStream(std::shared_ptr<detail::StreamTransfer> t, HttpResponse head);
    std::shared_ptr<detail::StreamTransfer> transfer_;
    HttpResponse head_;
};

// A cheap, copyable, thread-safe handle; copies share one connection pool. Awaitables complete
// on the awaiting coroutine's executor. Per-operation cancellation (e.g. `fetch(r) || timer`)
// and destruction of the awaiting coroutine's context abandon the transfer.
class HttpClient {
  public:
    explicit HttpClient(HttpClientConfig config = {});

    // The whole body (decoded gzip/deflate/br, capped), for any status.
    asio::awaitable<Result<HttpResponse, HttpError>> fetch(HttpRequest req) const;

    // Completes once the head of the final response is in; the body is read from the stream,
    // uncapped (the reader decides how much to take).
    asio::awaitable<Result<HttpStream, HttpError>> open(HttpRequest req) const;

    const HttpClientConfig& config() const;

    // A handle on the same pool whose readers of whole bodies (the collection-site replies) do
    // their CPU work on `executor` and come back to the caller's, so that reading a reply of
    // many megabytes never holds the caller's thread. Without one they read where they are.
    HttpClient with_body_executor(asio::any_io_executor executor) const;
    const std::optional<asio::any_io_executor>& body_executor() const { return body_executor_; }

  private:
    std::shared_ptr<detail::ClientImpl> impl_;
    std::optional<asio::any_io_executor> body_executor_;
};

// The shared client: connect 3.2 s, whole request 10 s, idle 90 s, 8 idle per host, 5 redirects,
// browser User-Agent, gzip/deflate/br.
HttpClient build_http_client();

// The transfer client (stream proxy, downloads): connect 8 s, no overall limit, idle 60 s,
// 10 redirects, browser User-Agent.
HttpClient build_transfer_client();

// GET `url` with Accept "*/*"; the body as UTF-8 (invalid sequences → U+FFFD, nothing trimmed).
// Errors: "请求失败: {}", "上游返回 HTTP {}", "读取失败: {}".
asio::awaitable<Result<std::string, std::string>> fetch_text(const HttpClient& client, std::string url);

// fetch_text's request, cap and failures, with the text handed to `on_text` as the body arrives
// instead of held whole: pieces that each end with a line feed (the last may not), together
// exactly the text fetch_text returns. A failure can follow pieces already handed on; they are
// then not the body's.
asio::awaitable<Result<Unit, std::string>> fetch_text_lines(const HttpClient& client, std::string url,
                                                            std::function<void(std::string_view)> on_text);

// Body bytes that arrive in chunks, turned into UTF-8 text of whole lines: what add() returns,
// then finish(), joined, is utf8_lossy of all the bytes. A line feed is never part of a sequence,
// so repairing each run of lines alone repairs as the whole would. The returned text is valid
// until the next call; an unended line is kept here meanwhile.
class LineTextDecoder {
  public:
    // The lines `bytes` completes (with the line before it that was still open), or "".
    std::string_view add(std::string_view bytes);
    // What is left after the last line feed, at the end of the body.
    std::string_view finish();

  private:
    std::string_view repaired(std::string_view text);
    std::string open_;   // the start of a line not yet ended
    std::string joined_; // that start with the chunk's lines
    std::string fixed_;  // a text that needed repair
};

// Decodes `bytes` by the charset parameter of `content_type` (UTF-8 when none or unknown),
// replacing invalid sequences with U+FFFD.
std::string decode_text(std::string_view bytes, std::string_view content_type);

// `bytes` as UTF-8 with every invalid sequence (maximal subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

} // namespace kelvo::core
