// Fixture HTTP server (first cut: the shape only).
#include "kelvo/test/fixture_server.hpp"

namespace kelvo::test {

struct FixtureServer::Impl {};

FixtureReply FixtureReply::text(std::string body, std::string content_type) {
    FixtureReply r;
    r.headers.emplace_back("Content-Type", std::move(content_type));
    r.body = std::move(body);
    return r;
}
FixtureReply FixtureReply::json(std::string body) { return text(std::move(body), "application/json"); }
FixtureReply FixtureReply::redirect(std::string location, int status) {
    FixtureReply r;
    r.status = status;
    r.redirect_to = std::move(location);
    return r;
}

std::optional<std::string> FixtureRequest::header(std::string_view) const { return std::nullopt; }
std::optional<std::string> FixtureRequest::query_param(std::string_view) const { return std::nullopt; }

FixtureServer::FixtureServer() : impl_(std::make_unique<Impl>()) {}
FixtureServer::~FixtureServer() = default;
std::uint16_t FixtureServer::port() const { return 0; }
std::string FixtureServer::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
std::string FixtureServer::url(std::string_view path) const { return origin() + std::string(path); }
void FixtureServer::route(std::string, FixtureReply) {}
void FixtureServer::on(std::string, FixtureHandler) {}
std::vector<FixtureRequest> FixtureServer::requests() const { return {}; }
void FixtureServer::clear_requests() {}
bool FixtureServer::wait_for_requests(std::size_t, std::chrono::milliseconds) const { return false; }
std::size_t FixtureServer::connections_accepted() const { return 0; }
std::size_t FixtureServer::connections_closed() const { return 0; }
bool FixtureServer::wait_for_closed(std::size_t, std::chrono::milliseconds) const { return false; }
std::uint64_t FixtureServer::body_bytes_sent() const { return 0; }

std::string gzip_compress(std::string_view d) { return std::string(d); }
std::string deflate_compress(std::string_view d) { return std::string(d); }
std::string brotli_compress(std::string_view d) { return std::string(d); }

} // namespace kelvo::test
