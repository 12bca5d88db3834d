// A server state on a temporary data folder with fixture collection sites and a fixture rating
// site, for the search, person and category tests. Time limits run at a tenth of real time.
#pragma once

#include "category/category.hpp"
#include "kelvo/core/store.hpp"
#include "kelvo/server/server_state.hpp"
#include "kelvo/test/fixture_server.hpp"
#include "search/search.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kelvo::test {

using json = nlohmann::json;

// Factor the constructor puts on a new state's time limits: a limit of 4.2 s then runs out after
// 420 ms.
inline constexpr double kTimeScale = 0.1;

// The constructor is not explicit, so a braced {"a"} in a set_sites call becomes an enabled site
// at the fixture's address.
struct Site {
    Site(std::string id_, bool enabled_ = true, std::string url_ = {})
        : id(std::move(id_)), enabled(enabled_), url(std::move(url_)) {}
    std::string id;
    bool enabled;
    std::string url; // empty: the fixture's /<id>/api.php
};

// One item of a site's list reply.
inline json vod(std::string id, std::string name, json extra = json::object()) {
    json v{{"vod_id", std::move(id)}, {"vod_name", std::move(name)}};
    // Applied after the two defaults, so an extra vod_id or vod_name replaces the argument.
    for (auto& [k, val] : extra.items()) v[k] = val;
    return v;
}

inline FixtureReply list_reply(json items) {
    return FixtureReply::json(json{{"code", 1}, {"list", std::move(items)}}.dump());
}

// Calls the search and category handlers directly, without a listening API server, while the
// outgoing requests go to real fixture servers. Tests script the public fixtures and reach into
// the state between calls.
class SearchEnv {
  public:
    SearchEnv() {
        static std::atomic<int> counter{0};
        // The process id separates test programs running side by side, the counter separates
        // several environments in one process.
        dir_ = std::filesystem::temp_directory_path() /
               ("kelvo-search-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // An earlier process with the same id may have left a folder behind.
        std::filesystem::remove_all(dir_);
        ::setenv("KELVO_RATING_ORIGIN", rating.origin().c_str(), 1);
        state = server::build_server_state(server::ServerConfig{dir_}, "desktop", blocking_);
        state->time_scale = kTimeScale;
        // Replaces whatever list the new store starts with, so a test meets only the sites it
        // sets.
        set_sites({});
    }
    ~SearchEnv() {
        // The state was built on blocking_, which is declared after it and would be destroyed
        // first, so the state is released here before the pool is joined.
        state.reset();
        blocking_.join();
        std::error_code ec;
        // The error_code overload keeps a failed delete from throwing out of the destructor, which
        // would end the test program.
        std::filesystem::remove_all(dir_, ec);
    }

    std::string site_url(const std::string& id) const { return sites.url("/" + id + "/api.php"); }

    // Replaces the whole list in the given order and writes straight to the store; cached replies
    // are not cleared here.
    void set_sites(const std::vector<Site>& list) {
        core::SourcesConfig config;
        for (const auto& s : list) {
            config.vod.push_back(
                core::VodSource{s.id, "站点" + s.id, s.url.empty() ? site_url(s.id) : s.url, s.enabled, {}});
        }
        state->store->replace_sources(std::move(config));
    }

    void set_preferred(std::string id) {
        // Changes one field of a snapshot, so the other settings are saved back as they were.
        auto settings = state->store->settings_snapshot();
        settings.preferred_source = std::move(id);
        state->store->save_settings(std::move(settings));
    }

    server::Response search(server::QueryMap query) {
        // Capturing by reference is fine because run blocks until the reply is there, so query
        // outlives the coroutine.
        return run([&] { return server::run_search(*state, query); });
    }
    server::Response category(server::QueryMap query) {
        return run([&] { return server::run_category(*state, query); });
    }

    static json body(const server::Response& r) { return json::parse(r.body_bytes()); }

    // The real time limits instead of kTimeScale, for tests whose fixtures must stay well inside
    // a limit on a loaded machine.
    void use_real_time_limits() { state->time_scale = 1.0; }

    // Requests the collection-site fixture received for one site.
    std::vector<FixtureRequest> site_requests(const std::string& id) const {
        // Matches the default path exactly, so requests to a site with its own URL are not listed.
        std::vector<FixtureRequest> out;
        for (auto& r : sites.requests()) {
            if (r.path == "/" + id + "/api.php") out.push_back(r);
        }
        return out;
    }

    FixtureServer sites;
    FixtureServer rating;
    std::shared_ptr<server::ServerState> state;

  private:
    // Takes a callable instead of an awaitable, so the handler's coroutine is created inside the
    // one running on ctx.
    template <class Make> server::Response run(Make make) {
        boost::asio::io_context ctx;
        std::optional<server::Response> out;
        std::exception_ptr failure;
        boost::asio::co_spawn(
            ctx, [&]() -> boost::asio::awaitable<void> { out = co_await make(); },
            [&](std::exception_ptr e) { failure = e; });
        // Returns as soon as the work is done; the 30 seconds are real time, whatever the state's
        // time scale.
        ctx.run_for(std::chrono::seconds(30));
        // Checked before the empty reply, since a handler that threw also leaves out empty and its
        // own error says more.
        if (failure) std::rethrow_exception(failure);
        if (!out) throw std::runtime_error("request did not finish");
        return std::move(*out);
    }

    std::filesystem::path dir_;
    boost::asio::thread_pool blocking_{1};
};

} // namespace kelvo::test
