// Transfer state shared by the curl thread and the awaiting coroutines (private to the client).
#pragma once

#include "kelvo/core/http_client.hpp"

#include "curl_loop.hpp"
#include "kelvo/core/text.hpp"
#include "kelvo/core/url.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace kelvo::core::detail {

namespace asio = boost::asio;

// A stream holds at most about this much that its reader has not taken; beyond it curl pauses.
inline constexpr std::size_t kStreamHighWater = 1 << 20;

// A header line or part of one without spaces and tabs in front and without spaces, tabs and the
// line end behind.
inline std::string_view trim_header_text(std::string_view s) {
    return trim_back_of(trim_front_of(s, " \t"), " \t\r\n");
}

// curl follows every 3xx that carries a Location, 304 and 305 included.
inline bool is_followed_redirect(int status) { return status >= 300 && status <= 399; }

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
        graveyard.push_back([h, ex]() mutable {
            h.reset();
            ex.reset();
        });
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
    std::string url; // normalised request address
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
        if (trim_header_text(line).empty()) {
            if (status >= 100 && status < 200) return;
            bool has_location =
                std::any_of(headers.begin(), headers.end(), [](auto& h) { return h.first == "location"; });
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
        headers.emplace_back(lower_ascii(trim_header_text(line.substr(0, colon))),
                             std::string(trim_header_text(line.substr(colon + 1))));
    }

    // The headers describe the decoded body that callers see, not the bytes on the wire.
    void finish_head() {
        auto ce = std::find_if(headers.begin(), headers.end(), [](auto& h) { return h.first == "content-encoding"; });
        if (ce == headers.end()) return;
        const std::string v = lower_ascii(trim_header_text(ce->second));
        if (v == "gzip" || v == "x-gzip" || v == "deflate" || v == "br" || v == "zstd")
            std::erase_if(headers,
                          [](auto& h) { return h.first == "content-encoding" || h.first == "content-length"; });
    }

    HttpResponse head_response() {
        HttpResponse r;
        r.status = status;
        r.headers = headers;
        char* eff = nullptr;
        // After a redirect this is curl's form of the Location (host case kept): shown normalised.
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) {
            auto n = normalize_url(eff);
            r.final_url = n ? std::move(*n) : std::string(eff);
        }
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
        const bool redirect_failed =
            code == CURLE_TOO_MANY_REDIRECTS || (!redirected_from.empty() && !head_done &&
                                                 (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT));
        if (redirect_failed) {
            if (auto n = normalize_url(redirected_from.empty() ? where : redirected_from)) e.url = std::move(*n);
            e.kind = HttpErrorKind::redirect;
            return e;
        }
        switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            e.kind = HttpErrorKind::builder;
            break;
        case CURLE_BAD_CONTENT_ENCODING:
            e.kind = HttpErrorKind::decode;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            e.timed_out = true;
            e.kind = head_done ? HttpErrorKind::body : HttpErrorKind::send;
            break;
        default:
            e.kind = head_done ? HttpErrorKind::body : HttpErrorKind::send;
            break;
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

    // Hands the easy handle to the curl thread, unless the awaiting side gave up first (a
    // cancellation may come from another thread between the handler's set-up and this call).
    void start() {
        {
            std::lock_guard lock(m);
            if (finished) return;
            started = true;
        }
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

extern "C" size_t kelvo_curl_header(char* data, size_t size, size_t n, void* user);
extern "C" size_t kelvo_curl_write(char* data, size_t size, size_t n, void* user);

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
                if (over_cap)
                    e.kind = HttpErrorKind::body, e.detail = "body larger than " + std::to_string(cap) + " bytes";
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
            if (failure)
                read_waiter.complete(err(*failure));
            else
                read_waiter.complete(ReadOutcome(std::optional<std::string>()));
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

    // The stream is gone. A read still waiting (another coroutine's) learns of it at once instead
    // of waiting for ever and keeping its context busy.
    void close() {
        {
            std::lock_guard lock(m);
            finished = true;
            read_waiter.complete(err(HttpError{HttpErrorKind::body, url, false, true, "stream closed"}));
        }
        abandon_on_loop();
    }

    void drop_waiters(std::vector<std::function<void()>>& g) override {
        open_waiter.drop(g);
        read_waiter.drop(g);
    }
};

} // namespace kelvo::core::detail
