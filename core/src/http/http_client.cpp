// Outbound HTTP client: requests prepared here, run on the curl thread, completed on the awaiting executor.
#include "kelvo/core/http_client.hpp"

#include "kelvo/core/text.hpp"
#include "kelvo/core/url.hpp"
#include "transfer.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace kelvo::core {

namespace {

bool is_token(std::string_view s) {
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f && std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
    });
}

bool is_header_value(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

constexpr long kReceiveBuffer = 64 * 1024;
// What curl advertises and decodes (it would add zstd with "", which browsers do not send).
constexpr const char* kAcceptEncoding = "gzip, deflate, br";

using detail::ClientImpl;

HttpError builder_error(std::string url, std::string detail) {
    return HttpError{HttpErrorKind::builder, std::move(url), false, false, std::move(detail)};
}

template <class T>
Result<std::shared_ptr<T>, HttpError> prepare(const std::shared_ptr<ClientImpl>& client, HttpRequest& req) {
    auto norm = normalize_url(req.url);
    if (!norm) return err(builder_error("", std::move(norm).error()));
    std::string url = std::move(*norm);
    std::string scheme = url_scheme(url);
    if (scheme != "http" && scheme != "https") return err(builder_error(url, "URL scheme is not allowed"));
    if (!is_token(req.method)) return err(builder_error(url, "invalid HTTP method"));
    for (const auto& [k, v] : req.headers)
        if (!is_token(k) || !is_header_value(v)) return err(builder_error(url, "invalid header " + k));

    const auto& cfg = client->config;
    auto t = std::make_shared<T>();
    t->client = client;
    t->url = url;
    t->follow = cfg.max_redirects > 0;
    CURL* e = curl_easy_init();
    if (!e) return err(builder_error(url, "curl_easy_init failed"));
    t->easy = e;

    auto add_header = [&](std::string_view k, std::string_view v) {
        // "Name;" is curl's way to send a header with an empty value.
        std::string line = v.empty() ? std::string(k) + ";" : std::string(k) + ": " + std::string(v);
        curl_slist* next = curl_slist_append(t->header_list, line.c_str());
        if (!next) throw std::bad_alloc();
        t->header_list = next;
    };
    auto has = [&](std::string_view name) {
        return std::any_of(req.headers.begin(), req.headers.end(),
                           [&](auto& h) { return iequals_ascii(h.first, name); });
    };
    for (const auto& [k, v] : req.headers) add_header(k, v);
    if (!cfg.user_agent.empty() && !has("user-agent")) add_header("User-Agent", cfg.user_agent);
    for (const auto& [k, v] : cfg.default_headers)
        if (!has(k)) add_header(k, v);
    // "Expect:" with nothing after it stops curl from waiting for "100 Continue" on larger bodies.
    if (!has("expect")) {
        curl_slist* next = curl_slist_append(t->header_list, "Expect:");
        if (!next) throw std::bad_alloc();
        t->header_list = next;
    }

    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, cfg.max_redirects > 0 ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(cfg.max_redirects));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // A transfer ended while its name is still being resolved (time limit, cancellation) would
    // otherwise make the curl thread wait for the resolver, stalling every other transfer.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, kAcceptEncoding);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(cfg.idle_timeout.count()));
    if (cfg.connect_timeout)
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(cfg.connect_timeout->count()));
    auto whole = req.timeout ? req.timeout : cfg.request_timeout;
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, whole ? std::max<long>(1, static_cast<long>(whole->count())) : 0L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, detail::kelvo_curl_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, static_cast<detail::Transfer*>(t.get()));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, detail::kelvo_curl_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, static_cast<detail::Transfer*>(t.get()));

    const std::string& m = req.method;
    bool sends_body = !req.body.empty() || m == "POST" || m == "PUT" || m == "PATCH";
    if (m == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (sends_body) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, req.body.c_str());
        if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m != "GET") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    return t;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Public surface

HttpClientConfig with_browser_user_agent(HttpClientConfig config) {
    config.user_agent = std::string(kBrowserUserAgent);
    std::erase_if(config.default_headers, [](auto& h) { return iequals_ascii(h.first, "user-agent"); });
    return config;
}

HttpClient::HttpClient(HttpClientConfig config) : impl_(std::make_shared<detail::ClientImpl>(std::move(config))) {}

const HttpClientConfig& HttpClient::config() const { return impl_->config; }

HttpClient HttpClient::with_body_executor(asio::any_io_executor executor) const {
    HttpClient copy = *this;
    copy.body_executor_ = std::move(executor);
    return copy;
}

asio::awaitable<Result<HttpResponse, HttpError>> HttpClient::fetch(HttpRequest req) const {
    using Outcome = detail::FetchTransfer::Outcome;
    auto prepared = prepare<detail::FetchTransfer>(impl_, req);
    if (!prepared) co_return err(std::move(prepared).error());
    std::shared_ptr<detail::FetchTransfer> t = std::move(*prepared);
    t->cap = std::min(impl_->config.max_body_bytes, req.max_body_bytes.value_or(kMaxBodyBytes));
    auto init = [t](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        {
            std::lock_guard lock(t->m);
            t->waiter.set(std::move(handler));
            t->register_with(*t->waiter.work);
        }
        if (slot.is_connected()) {
            slot.assign([w = std::weak_ptr<detail::FetchTransfer>(t)](asio::cancellation_type) {
                if (auto s = w.lock()) s->cancel();
            });
        }
        t->start();
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Outcome)>(init, asio::use_awaitable);
}

asio::awaitable<Result<HttpStream, HttpError>> HttpClient::open(HttpRequest req) const {
    using Outcome = detail::StreamTransfer::OpenOutcome;
    auto prepared = prepare<detail::StreamTransfer>(impl_, req);
    if (!prepared) co_return err(std::move(prepared).error());
    std::shared_ptr<detail::StreamTransfer> t = std::move(*prepared);
    auto init = [t](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        {
            std::lock_guard lock(t->m);
            t->open_waiter.set(std::move(handler));
            t->register_with(*t->open_waiter.work);
        }
        if (slot.is_connected()) {
            slot.assign([w = std::weak_ptr<detail::StreamTransfer>(t)](asio::cancellation_type) {
                if (auto s = w.lock()) s->cancel_open();
            });
        }
        t->start();
    };
    Outcome head =
        co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Outcome)>(init, asio::use_awaitable);
    if (!head) {
        t->close();
        co_return err(std::move(head).error());
    }
    co_return HttpStream(std::move(t), std::move(*head));
}

HttpStream::HttpStream(std::shared_ptr<detail::StreamTransfer> t, HttpResponse head)
    : transfer_(std::move(t)), head_(std::move(head)) {}
HttpStream::HttpStream(HttpStream&&) noexcept = default;
HttpStream& HttpStream::operator=(HttpStream&& other) noexcept {
    if (this != &other) {
        if (transfer_) transfer_->close();
        transfer_ = std::move(other.transfer_);
        head_ = std::move(other.head_);
    }
    return *this;
}
HttpStream::~HttpStream() {
    if (transfer_) transfer_->close();
}

asio::awaitable<Result<std::optional<std::string>, HttpError>> HttpStream::read() {
    using Outcome = detail::StreamTransfer::ReadOutcome;
    std::shared_ptr<detail::StreamTransfer> t = transfer_;
    if (!t) co_return std::optional<std::string>();
    {
        bool resume = false;
        std::optional<Outcome> now;
        {
            std::lock_guard lock(t->m);
            now = t->ready_read(resume);
        }
        if (resume) t->resume_on_loop();
        if (now) co_return std::move(*now);
    }
    auto init = [t](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        bool resume = false;
        bool completed = false;
        {
            std::lock_guard lock(t->m);
            t->read_waiter.set(std::move(handler));
            t->register_with(*t->read_waiter.work);
            // Something may have arrived since the first look.
            if (auto now = t->ready_read(resume)) {
                t->read_waiter.complete(std::move(*now));
                completed = true;
            }
        }
        if (resume) t->resume_on_loop();
        if (completed) return;
        if (slot.is_connected()) {
            slot.assign([w = std::weak_ptr<detail::StreamTransfer>(t)](asio::cancellation_type) {
                if (auto s = w.lock()) s->cancel_read();
            });
        }
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Outcome)>(init, asio::use_awaitable);
}

namespace {

// A client that cannot be built with its settings is replaced by one with the defaults; if even
// that fails, the exception goes on (nothing can work without a client).
HttpClient build_or_default(HttpClientConfig config) {
    try {
        return HttpClient(std::move(config));
    } catch (const std::exception&) {
        return HttpClient(HttpClientConfig{});
    }
}

} // namespace

HttpClient build_http_client() {
    HttpClientConfig c;
    c.connect_timeout = std::chrono::milliseconds(3200);
    c.request_timeout = std::chrono::seconds(10);
    c.idle_timeout = std::chrono::seconds(90);
    c.max_idle_per_host = 8;
    c.max_redirects = 5;
    return build_or_default(with_browser_user_agent(std::move(c)));
}

HttpClient build_transfer_client() {
    HttpClientConfig c;
    c.connect_timeout = std::chrono::seconds(8);
    c.idle_timeout = std::chrono::seconds(60);
    c.max_redirects = 10;
    return build_or_default(with_browser_user_agent(std::move(c)));
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals_ascii(k, name)) return std::string_view(v);
    return std::nullopt;
}

std::string_view HttpResponse::content_type() const { return header("content-type").value_or(""); }

std::string HttpError::describe() const {
    static constexpr const char* texts[] = {
        "builder error",
        "error sending request",
        "error following redirect",
        "request or response body error",
        "error decoding response body",
        "error upgrading connection",
    };
    std::string out = texts[static_cast<int>(kind)];
    if (!url.empty()) out += " for url (" + url + ")";
    return out;
}

} // namespace kelvo::core
