// Outbound HTTP client: requests prepared here, run on the curl thread, completed on the awaiting executor.
#include "kelvo/core/http_client.hpp"

#include "curl_loop.hpp"
#include "kelvo/core/url.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace kelvo::core {

namespace {

constexpr long kReceiveBuffer = 64 * 1024;
// A stream holds at most about this much that its reader has not taken; beyond it curl pauses.
constexpr std::size_t kStreamHighWater = 1 << 20;
// What curl advertises and decodes (it would add zstd with "", which browsers do not send).
constexpr const char* kAcceptEncoding = "gzip, deflate, br";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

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

bool is_followed_redirect(int status) {
    return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Completion plumbing

namespace detail {

struct Transfer;

// Transfers waiting on one execution context, so that a context being destroyed (and with it the
// coroutines that await) abandons them instead of completing into freed memory later.
struct RegistryState {
    std::mutex m;
    std::unordered_map<Transfer*, std::weak_ptr<Transfer>> transfers;
};

class TransferRegistry : public asio::execution_context::service {
  public:
    using key_type = TransferRegistry;
    static inline asio::execution_context::id id;
    explicit TransferRegistry(asio::execution_context& ctx)
        : asio::execution_context::service(ctx), state(std::make_shared<RegistryState>()) {}
    void shutdown() override;
    std::shared_ptr<RegistryState> state;
};

// One pending completion with the executor it runs on; the executor counts as outstanding work
// so that the awaiting context keeps running while the transfer is on the curl thread.
template <class T> struct Waiter {
    std::optional<asio::any_completion_handler<void(T)>> handler;
    std::optional<asio::any_io_executor> work;

    explicit operator bool() const { return handler.has_value(); }

    template <class Handler> void set(Handler&& h) {
        auto ex = asio::get_associated_executor(h);
        work.emplace(asio::prefer(ex, asio::execution::outstanding_work.tracked));
        handler.emplace(std::forward<Handler>(h));
    }

    // Posts the completion to its executor. Called under the owner's lock, so that a context
    // being shut down either still receives the post or has already dropped the waiter.
    void complete(T value) {
        if (!handler) return;
        auto h = std::make_shared<asio::any_completion_handler<void(T)>>(std::move(*handler));
        auto ex = std::move(*work);
        handler.reset();
        work.reset();
        asio::post(ex, [h, v = std::make_shared<T>(std::move(value))] { std::move (*h)(std::move(*v)); });
    }

    // Drops the completion without running it (its context is going away).
    void drop(std::vector<std::function<void()>>& graveyard) {
        if (!handler) return;
        auto h = std::make_shared<asio::any_completion_handler<void(T)>>(std::move(*handler));
        auto ex = std::make_shared<asio::any_io_executor>(std::move(*work));
        handler.reset();
        work.reset();
        graveyard.push_back([h, ex]() mutable { h.reset(); ex.reset(); });
    }
};

struct ClientImpl {
    HttpClientConfig config;
    CURLSH* share = nullptr;

    explicit ClientImpl(HttpClientConfig c) : config(std::move(c)) {
        CurlLoop::get(); // curl's global set-up comes first
        share = curl_share_init();
        if (!share) throw std::runtime_error("curl_share_init failed");
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~ClientImpl() {
        CURLSH* s = share;
        CurlLoop::get().post([s] { CurlLoop::get().release_share(s); });
    }
};

// State shared by the curl thread (callbacks, on_done) and the awaiting side, under `m`.
struct Transfer : LoopTransfer, std::enable_shared_from_this<Transfer> {
    std::shared_ptr<ClientImpl> client;
    CURL* easy = nullptr; // owned by the curl thread once started
    curl_slist* header_list = nullptr;
    std::string url;      // normalised request address
    bool follow = false;

    std::mutex m;
    bool finished = false; // completed, failed or abandoned: nothing more is delivered
    std::atomic<bool> started{false};
    std::vector<std::weak_ptr<RegistryState>> registries;

    // Head of the response being received (curl thread), final once head_done.
    int status = 0;
    HttpHeaders headers;
    bool head_done = false;
    std::string redirected_from; // the last address that answered with a redirect

    ~Transfer() override {
        if (easy && !started) curl_easy_cleanup(easy);
        curl_slist_free_all(header_list);
        for (auto& w : registries)
            if (auto r = w.lock()) {
                std::lock_guard lock(r->m);
                r->transfers.erase(this);
            }
    }

    // Curl thread: a header line (status lines included).
    void on_header(std::string_view line) {
        if (head_done) return; // trailers
        if (line.substr(0, 5) == "HTTP/") {
            status = 0;
            headers.clear();
            auto sp = line.find(' ');
            if (sp != std::string_view::npos) status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
            return;
        }
        if (trim(line).empty()) {
            if (status >= 100 && status < 200) return;
            bool has_location = std::any_of(headers.begin(), headers.end(), [](auto& h) { return h.first == "location"; });
            if (follow && is_followed_redirect(status) && has_location) {
                // curl goes on to the next hop; a failing redirect is reported against this one.
                char* eff = nullptr;
                if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) redirected_from = eff;
                return;
            }
            finish_head();
            head_done = true;
            on_head();
            return;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string name(trim(line.substr(0, colon)));
        for (char& c : name) c = lower(c);
        headers.emplace_back(std::move(name), std::string(trim(line.substr(colon + 1))));
    }

    // The headers describe the decoded body that callers see, not the bytes on the wire.
    void finish_head() {
        auto ce = std::find_if(headers.begin(), headers.end(), [](auto& h) { return h.first == "content-encoding"; });
        if (ce == headers.end()) return;
        std::string v(trim(ce->second));
        for (char& c : v) c = lower(c);
        if (v == "gzip" || v == "x-gzip" || v == "deflate" || v == "br" || v == "zstd")
            std::erase_if(headers, [](auto& h) { return h.first == "content-encoding" || h.first == "content-length"; });
    }

    HttpResponse head_response() {
        HttpResponse r;
        r.status = status;
        r.headers = headers;
        char* eff = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) r.final_url = eff;
        return r;
    }

    HttpError error_for(CURLcode code) {
        HttpError e;
        e.detail = curl_easy_strerror(code);
        char* eff = nullptr;
        std::string where = url;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff)
            if (auto n = normalize_url(eff)) where = std::move(*n);
        e.url = where;
        const bool redirect_failed = code == CURLE_TOO_MANY_REDIRECTS ||
                                     (!redirected_from.empty() && !head_done &&
                                      (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT));
        if (redirect_failed) {
            if (auto n = normalize_url(redirected_from.empty() ? where : redirected_from)) e.url = std::move(*n);
            e.kind = HttpErrorKind::redirect;
            return e;
        }
        switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT: e.kind = HttpErrorKind::builder; break;
        case CURLE_BAD_CONTENT_ENCODING: e.kind = HttpErrorKind::decode; break;
        case CURLE_OPERATION_TIMEDOUT:
            e.timed_out = true;
            e.kind = head_done ? HttpErrorKind::body : HttpErrorKind::send;
            break;
        default: e.kind = head_done ? HttpErrorKind::body : HttpErrorKind::send; break;
        }
        return e;
    }

    // Under m. Once per context: a stream is read many times from the same one.
    void register_with(const asio::any_io_executor& ex) {
        auto& ctx = asio::query(ex, asio::execution::context_as<asio::execution_context&>);
        auto state = asio::use_service<TransferRegistry>(ctx).state;
        for (const auto& r : registries)
            if (r.lock() == state) return;
        {
            std::lock_guard lock(state->m);
            state->transfers.emplace(this, weak_from_this());
        }
        registries.push_back(state);
    }

    // Hands the easy handle to the curl thread.
    void start() {
        started = true;
        auto self = shared_from_this();
        CurlLoop::get().post([self] { CurlLoop::get().add(self->easy, self->client->share, self); });
    }

    // Stops the transfer wherever it is; no completion is delivered afterwards by curl.
    void abandon_on_loop() {
        if (!started) return;
        auto self = shared_from_this();
        CurlLoop::get().post([self] { CurlLoop::get().remove(self->easy, self.get()); });
    }

    virtual void on_head() {}
    virtual size_t on_body(const char* data, size_t n) = 0;
    // The awaiting side is gone: drop every waiting completion (under m) into `graveyard`.
    virtual void drop_waiters(std::vector<std::function<void()>>& graveyard) = 0;

    void context_shutdown() {
        std::vector<std::function<void()>> graveyard;
        {
            std::lock_guard lock(m);
            finished = true;
            drop_waiters(graveyard);
        }
        abandon_on_loop();
        for (auto& g : graveyard) g(); // may destroy coroutine frames, so outside the lock
    }
};

void TransferRegistry::shutdown() {
    std::unordered_map<Transfer*, std::weak_ptr<Transfer>> all;
    {
        std::lock_guard lock(state->m);
        all.swap(state->transfers);
    }
    for (auto& [raw, weak] : all)
        if (auto t = weak.lock()) t->context_shutdown();
}

extern "C" size_t kelvo_curl_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    try {
        t->on_header(std::string_view(data, size * n));
    } catch (...) {
        return 0;
    }
    return size * n;
}

extern "C" size_t kelvo_curl_write(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    try {
        return t->on_body(data, size * n);
    } catch (...) {
        return 0;
    }
}

// A body read whole.
struct FetchTransfer : Transfer {
    using Outcome = Result<HttpResponse, HttpError>;
    Waiter<Outcome> waiter;
    std::string body;
    std::size_t cap = kMaxBodyBytes;
    bool over_cap = false;

    size_t on_body(const char* data, size_t n) override {
        if (body.size() + n > cap) {
            over_cap = true;
            return 0;
        }
        if (body.empty()) {
            curl_off_t length = -1;
            if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
                body.reserve(std::min<std::size_t>(static_cast<std::size_t>(length), cap));
        }
        body.append(data, n);
        return n;
    }

    void on_done(CURLcode code) override {
        Outcome outcome = [&]() -> Outcome {
            if (code != CURLE_OK) {
                HttpError e = error_for(code);
                if (over_cap) e.kind = HttpErrorKind::body, e.detail = "body larger than " + std::to_string(cap) + " bytes";
                return err(std::move(e));
            }
            HttpResponse r = head_response();
            if (!head_done) {
                long status_code = 0;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status_code);
                r.status = static_cast<int>(status_code);
            }
            r.body = std::move(body);
            return r;
        }();
        std::lock_guard lock(m);
        if (finished) return;
        finished = true;
        waiter.complete(std::move(outcome));
    }

    void cancel() {
        {
            std::lock_guard lock(m);
            if (finished) return;
            finished = true;
            waiter.complete(err(HttpError{HttpErrorKind::send, url, false, true, "cancelled"}));
        }
        abandon_on_loop();
    }

    void drop_waiters(std::vector<std::function<void()>>& g) override { waiter.drop(g); }
};

// A body handed on chunk by chunk, pausing curl while the reader is behind.
struct StreamTransfer : Transfer {
    using OpenOutcome = Result<HttpResponse, HttpError>;
    using ReadOutcome = Result<std::optional<std::string>, HttpError>;
    Waiter<OpenOutcome> open_waiter;
    Waiter<ReadOutcome> read_waiter;
    std::string buffer;
    bool paused = false;
    bool ended = false;
    std::optional<HttpError> failure;
    bool head_sent = false;

    // Curl thread, under m: the open() completion, once.
    void deliver_head() {
        if (head_sent) return;
        head_sent = true;
        open_waiter.complete(head_response());
    }

    void on_head() override {
        std::lock_guard lock(m);
        deliver_head();
    }

    size_t on_body(const char* data, size_t n) override {
        std::lock_guard lock(m);
        if (finished) return 0;
        if (!head_done) {
            // A body behind a head that did not look final (a 3xx curl chose not to follow).
            head_done = true;
            finish_head();
            deliver_head();
        }
        if (read_waiter) {
            read_waiter.complete(ReadOutcome(std::optional<std::string>(std::string(data, n))));
        } else if (buffer.size() >= kStreamHighWater) {
            paused = true;
            return CURL_WRITEFUNC_PAUSE;
        } else {
            buffer.append(data, n);
        }
        return n;
    }

    void on_done(CURLcode code) override {
        std::lock_guard lock(m);
        if (finished) return;
        ended = true;
        if (code != CURLE_OK) failure = error_for(code);
        if (!head_sent) {
            head_sent = true;
            if (failure) {
                finished = true;
                open_waiter.complete(err(*failure));
            } else {
                HttpResponse r = head_response();
                long status_code = 0;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status_code);
                r.status = static_cast<int>(status_code);
                open_waiter.complete(std::move(r));
            }
        }
        if (read_waiter) {
            finished = true;
            if (failure) read_waiter.complete(err(*failure));
            else read_waiter.complete(ReadOutcome(std::optional<std::string>()));
        }
    }

    // Under m: what a read returns right now, if anything.
    std::optional<ReadOutcome> ready_read(bool& resume) {
        if (!buffer.empty()) {
            std::string out;
            out.swap(buffer);
            if (paused) {
                paused = false;
                resume = true;
            }
            return ReadOutcome(std::optional<std::string>(std::move(out)));
        }
        if (finished && !ended) return ReadOutcome(err(HttpError{HttpErrorKind::body, url, false, true, "abandoned"}));
        if (ended) {
            finished = true;
            if (failure) return ReadOutcome(err(*failure));
            return ReadOutcome(std::optional<std::string>());
        }
        return std::nullopt;
    }

    void resume_on_loop() {
        auto self = shared_from_this();
        CurlLoop::get().post([self] { CurlLoop::get().resume(self->easy, self.get()); });
    }

    void cancel_open() {
        {
            std::lock_guard lock(m);
            if (finished || head_sent) return;
            finished = true;
            head_sent = true;
            open_waiter.complete(err(HttpError{HttpErrorKind::send, url, false, true, "cancelled"}));
        }
        abandon_on_loop();
    }

    void cancel_read() {
        {
            std::lock_guard lock(m);
            if (!read_waiter) return;
            finished = true;
            read_waiter.complete(err(HttpError{HttpErrorKind::body, url, false, true, "cancelled"}));
        }
        abandon_on_loop();
    }

    void close() {
        {
            std::lock_guard lock(m);
            finished = true;
        }
        abandon_on_loop();
    }

    void drop_waiters(std::vector<std::function<void()>>& g) override {
        open_waiter.drop(g);
        read_waiter.drop(g);
    }
};

} // namespace detail

// ---------------------------------------------------------------------------------------------
// Request preparation

namespace {

using detail::ClientImpl;

HttpError builder_error(std::string url, std::string detail) {
    return HttpError{HttpErrorKind::builder, std::move(url), false, false, std::move(detail)};
}

template <class T> Result<std::shared_ptr<T>, HttpError> prepare(const std::shared_ptr<ClientImpl>& client, HttpRequest& req) {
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
        return std::any_of(req.headers.begin(), req.headers.end(), [&](auto& h) { return iequals(h.first, name); });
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
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, kAcceptEncoding);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(cfg.idle_timeout.count()));
    if (cfg.connect_timeout) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(cfg.connect_timeout->count()));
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
    std::erase_if(config.default_headers, [](auto& h) { return iequals(h.first, "user-agent"); });
    return config;
}

HttpClient::HttpClient(HttpClientConfig config) : impl_(std::make_shared<detail::ClientImpl>(std::move(config))) {}

const HttpClientConfig& HttpClient::config() const { return impl_->config; }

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
    Outcome head = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Outcome)>(init, asio::use_awaitable);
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
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return std::string_view(v);
    return std::nullopt;
}

std::string_view HttpResponse::content_type() const { return header("content-type").value_or(""); }

std::string HttpError::describe() const {
    static constexpr const char* texts[] = {
        "builder error", "error sending request", "error following redirect", "request or response body error",
        "error decoding response body", "error upgrading connection",
    };
    std::string out = texts[static_cast<int>(kind)];
    if (!url.empty()) out += " for url (" + url + ")";
    return out;
}

} // namespace kelvo::core
