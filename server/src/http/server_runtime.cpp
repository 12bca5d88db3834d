// The server thread "kelvo-http": state, bind with port fallback, ready report, accept loop,
// 4 single-threaded worker contexts fed round-robin, and a pool for blocking work.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

#include "http/session.hpp"
#include "kelvo/server/server.hpp"
#include "kelvo/server/server_state.hpp"

namespace kelvo::server {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr int kWorkerThreads = 4;
constexpr int kBlockingThreads = 8; // a folder picker can hold one for as long as the user takes
constexpr auto kReadyWait = std::chrono::seconds(20);
// How long a stop waits for cancelled sessions to end before it abandons them.
constexpr auto kDrainWait = std::chrono::seconds(3);
// Short of descriptors, the accept loop closes this many of the longest-idle connections (spread
// over the workers) and tries again after a short pause; with nothing left to close it waits longer.
constexpr std::size_t kShedBatch = 32;
constexpr auto kShedPause = std::chrono::milliseconds(5);
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// A pool for blocking work whose threads are named "kelvo-block-0" and up. One naming task per
// thread, each held until all have started, so every thread takes exactly one of them.
std::unique_ptr<asio::thread_pool> make_blocking_pool() {
    auto pool = std::make_unique<asio::thread_pool>(kBlockingThreads);
    struct Rendezvous {
        std::mutex m;
        std::condition_variable cv;
        int arrived = 0;
    };
    auto meet = std::make_shared<Rendezvous>(); // the tasks may still hold it after we return
    for (int i = 0; i < kBlockingThreads; ++i) {
        asio::post(*pool, [i, meet] {
            name_this_thread(("kelvo-block-" + std::to_string(i)).c_str());
            std::unique_lock lock(meet->m);
            ++meet->arrived;
            meet->cv.notify_all();
            meet->cv.wait(lock, [&] { return meet->arrived == kBlockingThreads; });
        });
    }
    std::unique_lock lock(meet->m);
    meet->cv.wait(lock, [&] { return meet->arrived == kBlockingThreads; });
    return pool;
}

// Asio opens sockets without close-on-exec; a program we start (the folder opener, the web view's
// helper processes) must not inherit the listener or a client connection and keep the port.
void set_close_on_exec(int fd) {
    if (fd < 0) return;
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Binds and listens on 127.0.0.1:port; never SO_REUSEPORT, so a second instance cannot share it.
boost::system::error_code listen_on(tcp::acceptor& acceptor, std::uint16_t port) {
    boost::system::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) set_close_on_exec(acceptor.native_handle());
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
    }
    return ec;
}

// The usual soft limit of 1,024 descriptors is easily reached by a page's connections, the
// stream proxy's upstreams and idle keep-alive clients together; the hard limit is what the
// system allows this process, so the soft one is raised to it.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    const rlim_t was = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        spdlog::warn("could not raise the descriptor limit from {}: {}", was, std::strerror(errno));
    }
}

// Three quarters of the soft descriptor limit (at least 16).
std::size_t descriptor_share() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return std::max<std::size_t>(16, static_cast<std::size_t>(limit.rlim_cur) / 4 * 3);
}

// Accept fails with errno values; these mean the process or the system has no room for one more.
bool is_out_of_descriptors(const boost::system::error_code& ec) {
    const int e = ec.value();
    return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

void log_spawn_failure(std::exception_ptr e, const char* what) {
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        spdlog::error("{}: {}", what, ex.what());
    } catch (...) {
        spdlog::error("{}: unknown exception", what);
    }
}

} // namespace

struct RunningServer::Runtime {
    // A live session: its cancellation signal and whether it waits for a request.
    struct SessionSlot {
        asio::cancellation_signal signal;
        IdleMark idle;
    };
    // One single-threaded context with the slots of its live sessions (touched on that context's
    // thread only; list nodes stay put while others come and go).
    struct Worker {
        std::unique_ptr<asio::io_context> context = std::make_unique<asio::io_context>(1);
        asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(*context);
        std::list<SessionSlot> sessions;
        std::thread thread;
    };

    ServerLimits limits;
    std::unique_ptr<asio::thread_pool> blocking = make_blocking_pool();
    std::vector<Worker> workers;
    std::unique_ptr<asio::io_context> accept_context = std::make_unique<asio::io_context>(1);
    std::optional<tcp::acceptor> acceptor{std::in_place, *accept_context};
    std::shared_ptr<ServerState> state;
    std::shared_ptr<const SessionContext> session_context;
    std::once_flag stop_once;
    std::mutex drained_mutex;
    std::condition_variable drained;
    int running_workers = 0;
    std::atomic<std::size_t> shed_sessions{0}; // idle connections closed for want of descriptors
    // Connections accepted and not yet ended, and how many may be open at once: a quarter of the
    // descriptors stays free for upstream transfers, files and child processes, so that a flood of
    // idle clients cannot take the last one a fresh request needs.
    std::atomic<std::size_t> open_sessions{0};
    std::size_t session_budget = SIZE_MAX;

    Runtime() : workers(kWorkerThreads) {}

    // On worker k's thread: the session runs there, cancellable by that worker's signal list.
    void start_session(std::size_t k, tcp::socket socket) {
        auto& worker = workers[k];
        auto slot = worker.sessions.emplace(worker.sessions.end());
        asio::co_spawn(*worker.context, run_session(std::move(socket), session_context, &slot->idle),
                       asio::bind_cancellation_slot(slot->signal.slot(), [this, k, slot](std::exception_ptr e) {
                           log_spawn_failure(e, "connection ended by an exception");
                           // Dropped once co_spawn has let go of the slot.
                           asio::post(*workers[k].context, [this, k, slot] {
                               workers[k].sessions.erase(slot);
                               --open_sessions;
                           });
                       }));
    }

    // On worker k's thread: ends up to `count` of its sessions that have waited longest for a
    // request. A client that was idle loses nothing but its connection, which it opens again.
    void shed_idle_sessions(std::size_t k, std::size_t count) {
        std::vector<SessionSlot*> idle;
        for (auto& slot : workers[k].sessions)
            if (slot.idle.idle) idle.push_back(&slot);
        count = std::min(count, idle.size());
        std::partial_sort(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(count), idle.end(),
                          [](const SessionSlot* a, const SessionSlot* b) { return a->idle.since < b->idle.since; });
        for (std::size_t i = 0; i < count; ++i) {
            idle[i]->idle.idle = false;
            idle[i]->signal.emit(asio::cancellation_type::terminal);
        }
        shed_sessions += count;
    }

    // Asks every worker to end its longest-idle sessions, about kShedBatch in all; returns the
    // count of sessions shed so far, to tell afterwards whether this round found any.
    std::size_t shed_idle() {
        const std::size_t before = shed_sessions.load();
        const std::size_t each = (kShedBatch + workers.size() - 1) / workers.size();
        for (std::size_t w = 0; w < workers.size(); ++w)
            asio::post(*workers[w].context, [this, w, each] { shed_idle_sessions(w, each); });
        return before;
    }

    // Waits, when the sessions have reached their share of the descriptors, until one has ended:
    // the longest-idle ones make room, or (all of them busy) the wait is longer. False once the
    // server stops.
    asio::awaitable<bool> make_room(asio::steady_timer& timer) {
        while (open_sessions.load() >= session_budget) {
            const std::size_t before = shed_idle();
            timer.expires_after(kShedPause);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            if (shed_sessions.load() == before) {
                timer.expires_after(kAcceptBackoff);
                co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            if (!acceptor->is_open()) co_return false;
        }
        co_return true;
    }

    asio::awaitable<void> accept_loop() {
        std::size_t next = 0;
        asio::steady_timer backoff(*accept_context);
        bool failing = false; // one warning per run of failures, not one per attempt
        std::size_t shed_before = 0;
        for (;;) {
            if (!co_await make_room(backoff)) co_return;
            const std::size_t k = next;
            next = (next + 1) % workers.size();
            auto [ec, socket] =
                co_await acceptor->async_accept(*workers[k].context, asio::as_tuple(asio::use_awaitable));
            if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
            if (ec) {
                // Wait a moment instead of spinning. Out of descriptors all the same (they also
                // go to upstream transfers and files), the longest-idle connections make room and
                // the next try comes soon, unless the last round found none to close.
                auto pause = kAcceptBackoff;
                if (is_out_of_descriptors(ec)) {
                    if (!failing || shed_sessions.load() != shed_before) pause = kShedPause;
                    shed_before = shed_idle();
                }
                if (!failing) spdlog::warn("accept failed: {}", ec.message());
                failing = true;
                backoff.expires_after(pause);
                co_await backoff.async_wait(asio::as_tuple(asio::use_awaitable));
                continue;
            }
            if (failing) spdlog::info("accepting connections again");
            failing = false;
            set_close_on_exec(socket.native_handle());
            ++open_sessions;
            asio::post(*workers[k].context,
                       [this, k, s = std::move(socket)]() mutable { start_session(k, std::move(s)); });
        }
    }

    // Starts the worker threads, each named before this returns, so a caller told the server is
    // ready sees every thread by its name.
    void start_workers() {
        running_workers = static_cast<int>(workers.size());
        for (std::size_t i = 0; i < workers.size(); ++i) {
            workers[i].thread = std::thread([this, i] {
                workers[i].context->run();
                std::lock_guard lock(drained_mutex);
                --running_workers;
                drained.notify_all();
            });
            const std::string name = "kelvo-worker-" + std::to_string(i);
            pthread_setname_np(workers[i].thread.native_handle(), name.c_str());
        }
    }

    // The body of "kelvo-http" once the listener is bound and the workers run: serve until stopped,
    // then let the cancelled sessions finish (or give up on them after kDrainWait).
    void serve() {
        asio::co_spawn(*accept_context, accept_loop(),
                       [](std::exception_ptr e) { log_spawn_failure(e, "HTTP 服务异常退出"); });
        accept_context->run();

        for (auto& w : workers) w.guard.reset();
        {
            std::unique_lock lock(drained_mutex);
            if (!drained.wait_for(lock, kDrainWait, [this] { return running_workers == 0; }))
                for (auto& w : workers) w.context->stop();
        }
        for (auto& w : workers) w.thread.join();
    }

    // Closes the listener and cancels every session; serve() returns once they are done.
    void request_stop() {
        asio::post(*accept_context, [this] {
            boost::system::error_code ignored;
            acceptor->close(ignored);
        });
        for (std::size_t k = 0; k < workers.size(); ++k)
            asio::post(*workers[k].context, [this, k] {
                for (auto& slot : workers[k].sessions) slot.signal.emit(asio::cancellation_type::terminal);
            });
    }

    // After the threads have ended: drop pending work in order. A suspended coroutine is owned by
    // whatever will resume it (a blocking task, a pending accept, a worker's queue), and its
    // socket belongs to a worker context, so the owners go first and the worker contexts last.
    void tear_down() {
        blocking->stop();
        blocking->join();
        blocking.reset();
        acceptor.reset();
        accept_context.reset();
        for (auto& w : workers) {
            w.guard.reset();
            w.context.reset(); // before the signals its sessions' slots point into
            w.sessions.clear();
        }
        session_context.reset();
        state.reset();
    }
};

RunningServer::RunningServer(std::shared_ptr<Runtime> runtime, std::uint16_t port, std::thread thread)
    : runtime_(std::move(runtime)), port_(port), thread_(std::move(thread)) {}

RunningServer::~RunningServer() { stop(); }

const std::shared_ptr<ServerState>& RunningServer::state() const { return runtime_->state; }

void RunningServer::stop() {
    if (!runtime_) return;
    std::call_once(runtime_->stop_once, [this] {
        runtime_->request_stop();
        if (thread_.joinable()) thread_.join();
        runtime_->tear_down();
    });
}

StartedServer RunningServer::detach() {
    StartedServer started{port_, std::move(thread_)};
    runtime_.reset(); // the thread keeps its own reference
    return started;
}

Result<std::unique_ptr<RunningServer>, StartError> start_local_server(ServerConfig config, std::string mode,
                                                                      std::uint16_t port, ServerLimits limits) {
    raise_descriptor_limit();
    std::shared_ptr<RunningServer::Runtime> runtime;
    try {
        runtime = std::make_shared<RunningServer::Runtime>();
    } catch (const std::exception& e) {
        return err(StartError{StartError::Kind::Runtime, e.what()});
    }
    runtime->limits = limits;
    runtime->session_budget = descriptor_share();

    // Owned by the thread alone: a thread that ends without a report breaks the promise, and
    // the wait below ends at once instead of after 20 s.
    auto ready = std::make_shared<std::promise<Result<std::uint16_t, StartError>>>();
    auto report = ready->get_future();
    std::thread thread;
    try {
        thread =
            std::thread([runtime, ready = std::move(ready), config = std::move(config), mode = std::move(mode), port] {
                name_this_thread("kelvo-http");
                try {
                    // The state (and so the store's files) exists before the port is bound.
                    runtime->state = build_server_state(config, mode, *runtime->blocking);
                    tcp::endpoint bound;
                    auto ec = listen_on(*runtime->acceptor, port);
                    if (!ec) {
                        bound = runtime->acceptor->local_endpoint(ec);
                    } else if (port != 0) {
                        // The first error is only named in the warning; a second failure replaces it.
                        const auto first = ec;
                        ec = listen_on(*runtime->acceptor, 0);
                        if (!ec) bound = runtime->acceptor->local_endpoint(ec);
                        if (!ec) spdlog::warn("端口 {} 不可用({})，已改用 {}", port, first.message(), bound.port());
                    }
                    if (ec) {
                        ready->set_value(err(StartError{StartError::Kind::Bind, ec.message()}));
                        runtime->tear_down();
                        return;
                    }
                    auto context = std::make_shared<SessionContext>();
                    context->state = runtime->state;
                    context->limits = runtime->limits;
                    context->port = bound.port();
                    runtime->session_context = std::move(context);
                    runtime->start_workers();
                    ready->set_value(bound.port());
                    runtime->serve();
                } catch (const std::exception& e) {
                    // Before the report this ends the thread without one (the starter gives up at
                    // once); after it, the serve loop has failed.
                    spdlog::error("HTTP 服务异常退出: {}", e.what());
                }
            });
    } catch (const std::system_error& e) {
        return err(StartError{StartError::Kind::Runtime, e.what()});
    }

    if (report.wait_for(kReadyWait) != std::future_status::ready) {
        thread.detach();
        return err(StartError{StartError::Kind::TimedOut, "内嵌服务启动超时"});
    }
    std::optional<Result<std::uint16_t, StartError>> reported;
    try {
        reported.emplace(report.get());
    } catch (const std::future_error&) {
        // The thread ended without a report.
        thread.join();
        return err(StartError{StartError::Kind::TimedOut, "内嵌服务启动超时"});
    }
    auto& outcome = *reported;
    if (!outcome) {
        thread.join();
        return err(std::move(outcome).error());
    }
    return std::make_unique<RunningServer>(std::move(runtime), outcome.value(), std::move(thread));
}

Result<StartedServer, StartError> start_embedded_server(ServerConfig config, std::string mode, std::uint16_t port) {
    auto server = start_local_server(std::move(config), std::move(mode), port);
    if (!server) return err(std::move(server).error());
    return server.value()->detach();
}

} // namespace kelvo::server
