// The request and response values that the router hands to handlers (no Beast types here).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/core/result.hpp"
#include "kelvo/core/text.hpp"

namespace kelvo::server {

namespace asio = boost::asio;

// An ordered list of header fields; names compare without regard to ASCII case.
class Headers {
  public:
    using Field = std::pair<std::string, std::string>;

    // The value of the first field with this name, or nothing.
    std::optional<std::string_view> get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name).has_value(); }
    // Replaces every field of this name by one field (kept at the place of the first one).
    void set(std::string_view name, std::string value);
    // Appends a field, keeping any earlier one of the same name.
    void add(std::string_view name, std::string value);
    void remove(std::string_view name);

    const std::vector<Field>& fields() const { return fields_; }
    auto begin() const { return fields_.begin(); }
    auto end() const { return fields_.end(); }
    bool empty() const { return fields_.empty(); }

  private:
    std::vector<Field> fields_;
};

using core::iequals_ascii;

struct Request {
    std::string method;       // upper case, as sent ("GET", "PUT", ...)
    std::string target;       // the request target as sent ("/api/search?wd=x")
    std::string path;         // the target up to "?", not decoded
    std::string query_string; // the text after the first "?", not decoded (empty when none)
    Headers headers;
    std::string body;
    // The body was longer than the server's body limit and was not kept (the body reader
    // answers 413 for it); the connection is closed after the reply.
    bool body_too_large = false;
    // Path parameters of the matched route ("id"), percent-decoded.
    std::map<std::string, std::string> params;
    // Completes once the client that sent the request has gone (closed its side or failed), so a
    // handler that waits on something slow can give up at once. Set by the connection; empty for
    // a request that did not come over one.
    std::function<asio::awaitable<void>()> client_departure;

    std::optional<std::string_view> header(std::string_view name) const { return headers.get(name); }
};

// The query string decoded as form pairs (application/x-www-form-urlencoded): "+" is a space,
// percent escapes are decoded, invalid UTF-8 becomes U+FFFD, a repeated key keeps its last value.
using QueryMap = std::map<std::string, std::string>;

// Decodes a query string. Decoding into a map of texts does not fail today (bad escapes stay as
// they are, bad UTF-8 is repaired); a refusal's text would begin "Failed to deserialize query
// string", answered 400 as plain text by read_query.
Result<QueryMap, std::string> parse_query(std::string_view query_string);

// Where a streaming response writes its body. `write` completes once the chunk has been handed
// to the socket (so a slow client slows the producer down) and yields false once the client has
// gone; the producer should then stop.
class BodyWriter {
  public:
    virtual ~BodyWriter() = default;
    virtual asio::awaitable<bool> write(std::string_view chunk) = 0;
    // The body cannot be finished (its source failed half-way): the reply then ends without its
    // proper end and the connection closes, so the client sees it was cut short.
    void abort() noexcept { aborted_ = true; }
    bool aborted() const noexcept { return aborted_; }

  private:
    bool aborted_ = false;
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    // A body kept elsewhere (a cached reply's bytes, shared by every reader), sent from there
    // without a copy; used instead of `body` when set.
    std::shared_ptr<const std::string> shared_body;
    // A streaming body, used instead of `body` when set. The headers above are sent first; with a
    // Content-Length header set by the handler the body is sent as is, otherwise chunked.
    // The function runs on the connection's executor and must not outlive the request.
    std::function<asio::awaitable<void>(BodyWriter&)> stream;

    void set(std::string_view name, std::string value) { headers.set(name, std::move(value)); }
    // The bytes of a whole reply: the shared body when there is one, else `body`.
    std::string_view body_bytes() const {
        return shared_body ? std::string_view(*shared_body) : std::string_view(body);
    }
};

// The request's query map, or the server layer's refusal (400, plain text) to send instead.
Result<QueryMap, Response> read_query(const Request& request);

} // namespace kelvo::server
