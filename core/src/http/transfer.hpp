// Transfer state shared by the curl thread and the awaiting coroutines (private to the client).
#pragma once

#include "kelvo/core/http_client.hpp"

#include "curl_loop.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace kelvo::core::detail {

namespace asio = boost::asio;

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

// The curl share handle of one client: connections, DNS and TLS sessions shared by its transfers.
struct ClientImpl {
    HttpClientConfig config;
    CURLSH* share = nullptr;

    explicit ClientImpl(HttpClientConfig c);
    ~ClientImpl(); // the share is released on the curl thread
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

    ~Transfer() override;

    // Curl thread: a header line (status lines included).
    void on_header(std::string_view line);
    // The headers describe the decoded body that callers see, not the bytes on the wire.
    void finish_head();
    HttpResponse head_response();
    HttpError error_for(CURLcode code);

    // Under m. Once per context: a stream is read many times from the same one.
    void register_with(const asio::any_io_executor& ex);
    // Hands the easy handle to the curl thread, unless the awaiting side gave up first (a
    // cancellation may come from another thread between the handler's set-up and this call).
    void start();
    // Stops the transfer wherever it is; no completion is delivered afterwards by curl.
    void abandon_on_loop();

    virtual void on_head() {}
    virtual size_t on_body(const char* data, size_t n) = 0;
    // The awaiting side is gone: drop every waiting completion (under m) into `graveyard`.
    virtual void drop_waiters(std::vector<std::function<void()>>& graveyard) = 0;

    void context_shutdown();
};

// curl's header and body callbacks; `user` is the Transfer.
extern "C" size_t kelvo_curl_header(char* data, size_t size, size_t n, void* user);
extern "C" size_t kelvo_curl_write(char* data, size_t size, size_t n, void* user);

// A body read whole.
struct FetchTransfer : Transfer {
    using Outcome = Result<HttpResponse, HttpError>;
    Waiter<Outcome> waiter;
    std::string body;
    std::size_t cap = kMaxBodyBytes;
    bool over_cap = false;

    size_t on_body(const char* data, size_t n) override;
    void on_done(CURLcode code) override;
    void cancel();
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
    void deliver_head();
    void on_head() override;
    size_t on_body(const char* data, size_t n) override;
    void on_done(CURLcode code) override;

    // Under m: what a read returns right now, if anything.
    std::optional<ReadOutcome> ready_read(bool& resume);
    void resume_on_loop();
    void cancel_open();
    void cancel_read();
    // The stream is gone. A read still waiting (another coroutine's) learns of it at once instead
    // of waiting for ever and keeping its context busy.
    void close();

    void drop_waiters(std::vector<std::function<void()>>& g) override {
        open_waiter.drop(g);
        read_waiter.drop(g);
    }
};

} // namespace kelvo::core::detail
