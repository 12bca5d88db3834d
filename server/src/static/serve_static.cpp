// The router's fallback: every path that is not an API route is answered from the embedded front-end.
#include "http/handlers.hpp"
#include "static/asset_table.hpp"

#include <string>

namespace kelvo::server {

namespace {

Response not_found() {
    Response res;
    res.status = 404;
    res.set("Content-Type", "text/plain; charset=utf-8");
    res.body = "404 Not Found";
    return res;
}

Response file_reply(std::string_view name, std::string_view bytes) {
    Response res;
    res.status = 200;
    res.set("Content-Type", std::string(content_type_for(name)));
    res.set("Cache-Control", "no-cache");
    // The bytes live in the executable for as long as it runs: they go to the socket from there,
    // so a reply to a client that reads slowly (or never) holds no copy of the file.
    res.set("Content-Length", std::to_string(bytes.size()));
    res.stream = [bytes](BodyWriter& writer) -> asio::awaitable<void> { co_await writer.write(bytes); };
    return res;
}

} // namespace

Response static_response(std::string_view raw_path) {
    std::string_view name = raw_path;
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    if (name.empty()) name = "index.html";
    if (const auto bytes = find_asset(name)) return file_reply(name, *bytes);
    // Route-like paths (no dot anywhere) are the application's own pages: the page routes itself.
    if (name.find('.') != std::string_view::npos) return not_found();
    if (const auto page = find_asset("index.html")) return file_reply("index.html", *page);
    return not_found();
}

asio::awaitable<Response> serve_static(ServerState&, Request& req) {
    // The path exactly as it arrived: no percent-decoding, query already split off.
    std::string_view path = req.path;
    if (const auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
    co_return static_response(path.empty() ? std::string_view("/") : path);
}

} // namespace kelvo::server
