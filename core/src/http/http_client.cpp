// Outbound HTTP client (first cut: the shape only; transfers are filled in next).
#include "kelvo/core/http_client.hpp"

#include <boost/asio/this_coro.hpp>

namespace kelvo::core {

namespace detail {
struct ClientImpl {
    HttpClientConfig config;
};
struct StreamTransfer {};
} // namespace detail

HttpClientConfig with_browser_user_agent(HttpClientConfig config) {
    config.user_agent = std::string(kBrowserUserAgent);
    return config;
}

HttpClient::HttpClient(HttpClientConfig config)
    : impl_(std::make_shared<detail::ClientImpl>(detail::ClientImpl{std::move(config)})) {}

const HttpClientConfig& HttpClient::config() const { return impl_->config; }

asio::awaitable<Result<HttpResponse, HttpError>> HttpClient::fetch(HttpRequest req) const {
    co_return err(HttpError{HttpErrorKind::builder, req.url, false, false, "not built yet"});
}

asio::awaitable<Result<HttpStream, HttpError>> HttpClient::open(HttpRequest req) const {
    co_return err(HttpError{HttpErrorKind::builder, req.url, false, false, "not built yet"});
}

HttpStream::HttpStream(std::shared_ptr<detail::StreamTransfer> t, HttpResponse head)
    : transfer_(std::move(t)), head_(std::move(head)) {}
HttpStream::HttpStream(HttpStream&&) noexcept = default;
HttpStream& HttpStream::operator=(HttpStream&&) noexcept = default;
HttpStream::~HttpStream() = default;

asio::awaitable<Result<std::optional<std::string>, HttpError>> HttpStream::read() {
    co_return std::optional<std::string>{};
}

HttpClient build_http_client() {
    HttpClientConfig c;
    c.connect_timeout = std::chrono::milliseconds(3200);
    c.request_timeout = std::chrono::seconds(10);
    c.idle_timeout = std::chrono::seconds(90);
    c.max_idle_per_host = 8;
    c.max_redirects = 5;
    return HttpClient(with_browser_user_agent(std::move(c)));
}

HttpClient build_transfer_client() {
    HttpClientConfig c;
    c.connect_timeout = std::chrono::seconds(8);
    c.idle_timeout = std::chrono::seconds(60);
    c.max_redirects = 10;
    return HttpClient(with_browser_user_agent(std::move(c)));
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (k.size() == name.size() &&
            std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
                return a == (b >= 'A' && b <= 'Z' ? char(b + 32) : b);
            }))
            return std::string_view(v);
    }
    return std::nullopt;
}

std::string_view HttpResponse::content_type() const { return header("content-type").value_or(""); }

std::string HttpError::describe() const { return "builder error"; }

asio::awaitable<Result<std::string, std::string>> fetch_text(const HttpClient& client, std::string url) {
    co_return err(std::string("请求失败: builder error"));
}

std::string decode_text(std::string_view bytes, std::string_view) { return std::string(bytes); }
std::string utf8_lossy(std::string_view bytes) { return std::string(bytes); }

} // namespace kelvo::core
