// Calls route handlers directly on a fresh data folder: a store, a server state and an
// executor of their own, no sockets.
#pragma once

#include "http/handlers.hpp"
#include "kelvo/core/store.hpp"
#include "kelvo/server/server_state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::test {

namespace fs = std::filesystem;
using server::Request;
using server::Response;
using Handler = boost::asio::awaitable<Response> (*)(server::ServerState&, Request&);

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
inline void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class HandlerHarness {
  public:
    HandlerHarness() { open(); }
    ~HandlerHarness() {
        state_.reset();
        work_.reset();
        worker_.join();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // The folder that holds the data folder (and room for other test folders).
    const fs::path& root() const { return root_; }
    fs::path data_dir() const { return data_dir_; }
    server::ServerState& state() { return *state_; }
    core::Store& store() { return *state_->store; }

    // Opens a new store and state on the same data folder (files written before are read).
    void reopen() {
        state_.reset();
        state_ = std::make_shared<server::ServerState>(core::open_store(data_dir()), "desktop", blocking_);
    }
    // The same with another data folder (under root()).
    void reopen_at(fs::path dir) {
        data_dir_ = std::move(dir);
        reopen();
    }

    Response call(Handler handler, Request request) {
        auto done = boost::asio::co_spawn(
            io_, [&]() -> boost::asio::awaitable<Response> { co_return co_await handler(*state_, request); },
            boost::asio::use_future);
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "handler did not finish";
            return {};
        }
        return done.get();
    }
    // Runs the calls on the harness's one thread, all started in order before any of them resumes
    // from a wait, so each finds what the ones before it left; their replies, in the same order.
    std::vector<Response> call_together(const std::vector<std::function<boost::asio::awaitable<Response>()>>& calls) {
        std::vector<std::future<Response>> replies;
        auto started =
            boost::asio::post(io_, boost::asio::use_future([&] {
                                  for (const auto& c : calls)
                                      replies.push_back(boost::asio::co_spawn(io_, c(), boost::asio::use_future));
                              }));
        started.wait();
        std::vector<Response> out;
        for (auto& r : replies) {
            if (r.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                ADD_FAILURE() << "handler did not finish";
                return {};
            }
            out.push_back(r.get());
        }
        return out;
    }
    Response get(Handler handler) { return call(handler, make_request("GET")); }
    Response json(Handler handler, std::string method, std::string body) {
        auto request = make_request(std::move(method));
        request.headers.set("Content-Type", "application/json");
        request.body = std::move(body);
        return call(handler, std::move(request));
    }

    static Request make_request(std::string method) {
        Request r;
        r.method = std::move(method);
        return r;
    }

  private:
    void open() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() /
                ("kelvo-handlers-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        data_dir_ = root_ / "data";
        reopen();
    }

    fs::path root_;
    fs::path data_dir_;
    boost::asio::thread_pool blocking_{2};
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
    std::thread worker_{[this] { io_.run(); }};
    std::shared_ptr<server::ServerState> state_;
};

} // namespace kelvo::test
