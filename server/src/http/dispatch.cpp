// The one layer around all routes: local-origin safety, pre-flight, routing, cross-origin headers.
#include "http/dispatch.hpp"

#include <array>
#include <charconv>
#include <string>

#include "http/handlers.hpp"
#include "http/reply.hpp"
#include "http/router.hpp"

namespace kelvo::server {

namespace {

// A request is first tested for where it comes from, then answered by the OPTIONS shortcut or by
// route(), and last has its cross-origin headers rebuilt. The refusal returns early, so a 403
// skips the rebuild, while the 204, 405 and static replies go through it. Both origin tests rest
// on is_local_authority with the same port. The names below are stripped from a handler's reply,
// so they have to match the ones apply_cors_headers writes.
constexpr std::array<std::string_view, 4> kCorsHeaders = {"Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
                                                          "Access-Control-Allow-Headers",
                                                          "Access-Control-Expose-Headers"};

// `value` is prefix + "127.0.0.1" or "localhost" + ":" + port (ASCII case ignored); compared in
// place, since every request asks.
bool is_local_authority(std::string_view value, std::uint16_t port, std::string_view prefix) {
    // The length test comes first so that the prefix can be cut off below; the empty prefix used
    // for Host matches any value.
    if (value.size() < prefix.size() || !iequals_ascii(value.substr(0, prefix.size()), prefix)) return false;
    value.remove_prefix(prefix.size());
    // A value without a port is refused, even when the port is 80: "localhost" fails,
    // "localhost:8080" passes for port 8080.
    const auto colon = value.rfind(':');
    if (colon == std::string_view::npos) return false;
    const auto host = value.substr(0, colon);
    if (!iequals_ascii(host, "127.0.0.1") && !iequals_ascii(host, "localhost")) return false;
    // A 16-bit port has at most five digits, so the buffer is large enough. Comparing digits as
    // text keeps the match exact: "08080" does not equal "8080".
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, port).ptr;
    return value.substr(colon + 1) == std::string_view(digits, static_cast<std::size_t>(end - digits));
}

void apply_cors_headers(Response& response, std::string_view origin) {
    response.set("Access-Control-Allow-Origin", std::string(origin));
    response.set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    response.set("Access-Control-Allow-Headers", "Content-Type, Range, Accept, Authorization");
    response.set("Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges");
}

asio::awaitable<Response> route(ServerState& state, Request& request) {
    auto match = match_route(request.method, request.path);
    switch (match.kind) {
    case RouteMatch::Kind::Found:
        request.params = std::move(match.params);
        co_return co_await match.handler(state, request);
    case RouteMatch::Kind::MethodNotAllowed: {
        auto response = empty_reply(405);
        co_return response;
    }
    case RouteMatch::Kind::BadParameter:
        co_return text_reply(400, std::move(match.refusal));
    case RouteMatch::Kind::Fallback:
        break;
    }
    co_return co_await serve_static(state, request);
}

} // namespace

bool has_own_origin(const Request& request, std::uint16_t port) {
    const auto origin = request.header("Origin");
    return origin && is_local_authority(*origin, port, "http://");
}

bool is_foreign_request(const Request& request, std::uint16_t port) {
    // A missing Host never shows up in the loop below, so it needs its own test; a missing Origin
    // or Sec-Fetch-Site is accepted.
    if (!request.header("Host")) return true;
    // Every field counts, not just the first: a second Host or Origin cannot slip past.
    for (const auto& [name, value] : request.headers) {
        if (iequals_ascii(name, "Host") && !is_local_authority(value, port, "")) return true;
        if (iequals_ascii(name, "Origin") && !is_local_authority(value, port, "http://")) return true;
        if (iequals_ascii(name, "Sec-Fetch-Site") &&
            (iequals_ascii(value, "cross-site") || iequals_ascii(value, "same-site")))
            return true;
    }
    return false;
}

asio::awaitable<Response> dispatch_request(ServerState& state, Request& request, std::uint16_t port) {
    if (is_foreign_request(request, port)) co_return error_reply(403, kCrossSiteRefusal);
    Response response;
    // OPTIONS is answered before routing, so any path gets 204, even one that no route knows.
    if (request.method == "OPTIONS") {
        response = empty_reply(204);
    } else {
        response = co_await route(state, request);
    }
    // A handler's own cross-origin headers (a cached image's "*") never leave the server.
    for (auto name : kCorsHeaders) response.headers.remove(name);
    // This has to follow the removal, which would otherwise take these headers away again. The
    // dereference relies on has_own_origin being false without an Origin.
    if (has_own_origin(request, port)) apply_cors_headers(response, *request.header("Origin"));
    co_return response;
}

} // namespace kelvo::server
