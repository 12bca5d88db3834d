// The server thread "kelvo-http": state, bind with port fallback, ready report, accept loop,
// 4 single-threaded worker contexts fed round-robin, and a pool for blocking work.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <spdlog/spdlog.h>

#include <pthread.h>

#include <future>
#include <mutex>
#include <optional>

#include "http/session.hpp"
#include "kelvo/server/server.hpp"

namespace kelvo::server {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr int kWorkerThreads = 4;
constexpr int kBlockingThreads = 8; // a folder picker can hold one for as long as the user takes
constexpr auto kReadyWait = std::chrono::seconds(20);

void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// Binds and listens on 127.0.0.1:port; never SO_REUSEPORT, so a second instance cannot share it.
std::error_code listen_on(tcp::acceptor& acceptor, std::uint16_t port) {
    boost::system::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
    }
    return ec;
}

} // namespace

struct RunningServer::Runtime {
    ServerLimits limits;
    std::unique_ptr<asio::thread_pool> blocking = std::make_unique<asio::thread_pool>(kBlockingThreads);
    std::vector<std::unique_ptr<asio::io_context>> workers;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    std::vector<std::thread> worker_threads;
    std::unique_ptr<asio::io_context> accept_context = std::make_unique<asio::io_context>(1);
    std::optional<tcp::acceptor> acceptor{std::in_place, *accept_context};
    std::shared_ptr<ServerState> state;
    std::shared_ptr<const SessionContext> session_context;
    std::once_flag stop_once;

    Runtime() {
        for (int i = 0; i < kWorkerThreads; ++i) {
            workers.push_back(std::make_unique<asio::io_context>(1));
            guards.push_back(asio::make_work_guard(*workers.back()));
        }
    }

    asio::awaitable<void> accept_loop() {
        std::size_t next = 0;
        asio::steady_timer backoff(*accept_context);
        for (;;) {
            auto& worker = *workers[next];
            next = (next + 1) % workers.size();
            auto [ec, socket] = co_await acceptor->async_accept(worker, asio::as_tuple(asio::use_awaitable));
            if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
            if (ec) {
                // Out of descriptors and the like: wait a moment instead of spinning.
                spdlog::warn("accept failed: {}", ec.message());
                backoff.expires_after(std::chrono::milliseconds(100));
                co_await backoff.async_wait(asio::as_tuple(asio::use_awaitable));
                continue;
            }
            asio::co_spawn(worker, run_session(std::move(socket), session_context), [](std::exception_ptr e) {
                if (!e) return;
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& ex) {
                    spdlog::error("connection ended by an exception: {}", ex.what());
                } catch (...) {
                    spdlog::error("connection ended by an unknown exception");
                }
            });
        }
    }

    // The body of "kelvo-http" once the listener is bound: serve until stopped.
    void serve() {
        for (std::size_t i = 0; i < workers.size(); ++i) {
            worker_threads.emplace_back([this, i] {
                const std::string name = "kelvo-worker-" + std::to_string(i);
                name_this_thread(name.c_str());
                workers[i]->run();
            });
        }
        asio::co_spawn(*accept_context, accept_loop(), [](std::exception_ptr e) {
            if (!e) return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                spdlog::error("HTTP 服务异常退出: {}", ex.what());
            } catch (...) {
                spdlog::error("HTTP 服务异常退出: unknown exception");
            }
        });
        accept_context->run();
        boost::system::error_code ignored;
        acceptor->close(ignored);
        for (auto& g : guards) g.reset();
        for (auto& w : workers) w->stop();
        for (auto& t : worker_threads) t.join();
    }

    void request_stop() { accept_context->stop(); }

    // After the threads have ended: drop pending work in order. A suspended coroutine is owned by
    // whatever will resume it (a blocking task, a pending accept, a worker's queue), and its
    // socket belongs to a worker context, so the owners go first and the worker contexts last.
    void tear_down() {
        blocking->stop();
        blocking->join();
        blocking.reset();
        acceptor.reset();
        accept_context.reset();
        for (auto& w : workers) w.reset();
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
    std::shared_ptr<RunningServer::Runtime> runtime;
    try {
        runtime = std::make_shared<RunningServer::Runtime>();
    } catch (const std::exception& e) {
        return err(StartError{StartError::Kind::Runtime, e.what()});
    }
    runtime->limits = limits;

    auto ready = std::make_shared<std::promise<Result<std::uint16_t, StartError>>>();
    auto report = ready->get_future();
    std::thread thread;
    try {
        thread = std::thread([runtime, ready, config = std::move(config), mode = std::move(mode), port] {
            name_this_thread("kelvo-http");
            try {
                // The state (and so the store's files) exists before the port is bound.
                runtime->state = build_server_state(config, mode, *runtime->blocking);
                auto ec = listen_on(*runtime->acceptor, port);
                if (ec && port != 0) {
                    const auto first = ec;
                    ec = listen_on(*runtime->acceptor, 0);
                    if (!ec)
                        spdlog::warn("端口 {} 不可用({})，已改用 {}", port, first.message(),
                                     runtime->acceptor->local_endpoint().port());
                }
                boost::system::error_code local_ec;
                const auto bound = ec ? tcp::endpoint() : runtime->acceptor->local_endpoint(local_ec);
                if (!ec && local_ec) ec = local_ec;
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
