// The transfers' side on the curl thread (header and body callbacks, completion) and the
// awaiting side's start, cancellation and shutdown.
#include "transfer.hpp"

#include "kelvo/core/text.hpp"
#include "kelvo/core/url.hpp"

#include <algorithm>

namespace kelvo::core::detail {
namespace {

// A stream holds at most about this much that its reader has not taken; beyond it curl pauses.
constexpr std::size_t kStreamHighWater = 1 << 20;

// A header line or part of one without spaces and tabs in front and without spaces, tabs and the
// line end behind.
std::string_view trim_header_text(std::string_view s) { return trim_back_of(trim_front_of(s, " \t"), " \t\r\n"); }

// curl follows every 3xx that carries a Location, 304 and 305 included.
bool is_followed_redirect(int status) { return status >= 300 && status <= 399; }

} // namespace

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

ClientImpl::ClientImpl(HttpClientConfig c) : config(std::move(c)) {
    CurlLoop::get(); // curl's global set-up comes first
    share = curl_share_init();
    if (!share) throw std::runtime_error("curl_share_init failed");
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

ClientImpl::~ClientImpl() {
    CURLSH* s = share;
    CurlLoop::get().post([s] { CurlLoop::get().release_share(s); });
}

Transfer::~Transfer() {
    if (easy && !started) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
    for (auto& w : registries)
        if (auto r = w.lock()) {
            std::lock_guard lock(r->m);
            r->transfers.erase(this);
        }
}

void Transfer::on_header(std::string_view line) {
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
    headers.emplace_back(lower_ascii(trim_header_text(line.substr(0, colon))),
                         std::string(trim_header_text(line.substr(colon + 1))));
}

void Transfer::finish_head() {
    auto ce = std::find_if(headers.begin(), headers.end(), [](auto& h) { return h.first == "content-encoding"; });
    if (ce == headers.end()) return;
    const std::string v = lower_ascii(trim_header_text(ce->second));
    if (v == "gzip" || v == "x-gzip" || v == "deflate" || v == "br" || v == "zstd")
        std::erase_if(headers, [](auto& h) { return h.first == "content-encoding" || h.first == "content-length"; });
}

HttpResponse Transfer::head_response() {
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

HttpError Transfer::error_for(CURLcode code) {
    HttpError e;
    e.detail = curl_easy_strerror(code);
    char* eff = nullptr;
    std::string where = url;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff)
        if (auto n = normalize_url(eff)) where = std::move(*n);
    e.url = where;
    const bool redirect_failed =
        code == CURLE_TOO_MANY_REDIRECTS ||
        (!redirected_from.empty() && !head_done && (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT));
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

void Transfer::register_with(const asio::any_io_executor& ex) {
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

void Transfer::start() {
    {
        std::lock_guard lock(m);
        if (finished) return;
        started = true;
    }
    auto self = shared_from_this();
    CurlLoop::get().post([self] { CurlLoop::get().add(self->easy, self->client->share, self); });
}

void Transfer::abandon_on_loop() {
    if (!started) return;
    auto self = shared_from_this();
    CurlLoop::get().post([self] { CurlLoop::get().remove(self->easy, self.get()); });
}

void Transfer::context_shutdown() {
    std::vector<std::function<void()>> graveyard;
    {
        std::lock_guard lock(m);
        finished = true;
        drop_waiters(graveyard);
    }
    abandon_on_loop();
    for (auto& g : graveyard) g(); // may destroy coroutine frames, so outside the lock
}

size_t FetchTransfer::on_body(const char* data, size_t n) {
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

void FetchTransfer::on_done(CURLcode code) {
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

void FetchTransfer::cancel() {
    {
        std::lock_guard lock(m);
        if (finished) return;
        finished = true;
        waiter.complete(err(HttpError{HttpErrorKind::send, url, false, true, "cancelled"}));
    }
    abandon_on_loop();
}

void StreamTransfer::deliver_head() {
    if (head_sent) return;
    head_sent = true;
    open_waiter.complete(head_response());
}

void StreamTransfer::on_head() {
    std::lock_guard lock(m);
    deliver_head();
}

size_t StreamTransfer::on_body(const char* data, size_t n) {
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

void StreamTransfer::on_done(CURLcode code) {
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

std::optional<StreamTransfer::ReadOutcome> StreamTransfer::ready_read(bool& resume) {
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

void StreamTransfer::resume_on_loop() {
    auto self = shared_from_this();
    CurlLoop::get().post([self] { CurlLoop::get().resume(self->easy, self.get()); });
}

void StreamTransfer::cancel_open() {
    {
        std::lock_guard lock(m);
        if (finished || head_sent) return;
        finished = true;
        head_sent = true;
        open_waiter.complete(err(HttpError{HttpErrorKind::send, url, false, true, "cancelled"}));
    }
    abandon_on_loop();
}

void StreamTransfer::cancel_read() {
    {
        std::lock_guard lock(m);
        if (!read_waiter) return;
        finished = true;
        read_waiter.complete(err(HttpError{HttpErrorKind::body, url, false, true, "cancelled"}));
    }
    abandon_on_loop();
}

void StreamTransfer::close() {
    {
        std::lock_guard lock(m);
        finished = true;
        read_waiter.complete(err(HttpError{HttpErrorKind::body, url, false, true, "stream closed"}));
    }
    abandon_on_loop();
}

} // namespace kelvo::core::detail
