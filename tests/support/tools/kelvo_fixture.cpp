// kelvo-fixture: the fixture HTTP server as a process, with routes from a JSON file, for browser tests and benchmarks.
//
//   kelvo-fixture --config routes.json
//   {"routes":[{"path":"/api.php","query":{"wd":"x"},"status":200,"headers":{"Content-Type":"application/json"},
//               "body":"...","bodyFile":"reply.json","delayMs":0,"encoding":"gzip"}]}
// Further route keys: "redirectTo", "neverAnswer", "chunked", "chunkSize", "chunkDelayMs",
// "generatedBytes", "honourRange", "truncateAfter". "bodyFile" is relative to the config file.
// Prints "listening on 127.0.0.1:PORT" once ready and serves until SIGTERM or SIGINT.
#include "kelvo/core/url.hpp"
#include "kelvo/test/fixture_server.hpp"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

kelvo::test::FixtureEncoding encoding_of(const std::string& name) {
    using kelvo::test::FixtureEncoding;
    if (name == "identity" || name.empty()) return FixtureEncoding::identity;
    if (name == "gzip") return FixtureEncoding::gzip;
    if (name == "deflate") return FixtureEncoding::deflate;
    if (name == "br") return FixtureEncoding::br;
    if (name == "corrupt-gzip") return FixtureEncoding::corrupt_gzip;
    throw std::runtime_error("unknown encoding " + name);
}

// Route key: the path, with the query pairs appended as the fixture server matches them.
std::string route_key(const json& r) {
    std::string key = r.at("path").get<std::string>();
    if (auto q = r.find("query"); q != r.end()) {
        char sep = '?';
        for (const auto& [k, v] : q->items()) {
            key += sep;
            key += kelvo::core::form_urlencode(k) + "=" + kelvo::core::form_urlencode(v.get<std::string>());
            sep = '&';
        }
    }
    return key;
}

kelvo::test::FixtureReply reply_of(const json& r, const fs::path& dir) {
    kelvo::test::FixtureReply reply;
    reply.status = r.value("status", 200);
    if (auto h = r.find("headers"); h != r.end())
        for (const auto& [k, v] : h->items()) reply.headers.emplace_back(k, v.get<std::string>());
    reply.body = r.value("body", std::string());
    if (auto f = r.find("bodyFile"); f != r.end()) reply.body = read_file(dir / f->get<std::string>());
    reply.delay = std::chrono::milliseconds(r.value("delayMs", 0));
    reply.encoding = encoding_of(r.value("encoding", std::string()));
    reply.redirect_to = r.value("redirectTo", std::string());
    reply.never_answer = r.value("neverAnswer", false);
    reply.chunked = r.value("chunked", false);
    reply.chunk_size = r.value("chunkSize", std::size_t{0});
    reply.chunk_delay = std::chrono::milliseconds(r.value("chunkDelayMs", 0));
    if (r.contains("generatedBytes")) reply.generated_bytes = r.at("generatedBytes").get<std::uint64_t>();
    reply.honour_range = r.value("honourRange", false);
    if (r.contains("truncateAfter")) reply.truncate_after = r.at("truncateAfter").get<std::size_t>();
    return reply;
}

} // namespace

int main(int argc, char** argv) {
    std::string config;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--config" && i + 1 < argc) config = argv[++i];
    }
    if (config.empty()) {
        std::cerr << "usage: kelvo-fixture --config routes.json\n";
        return 2;
    }
    // Signals are taken by sigwait below, not by the server's thread.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        json doc = json::parse(read_file(config));
        kelvo::test::FixtureServer server;
        fs::path dir = fs::path(config).parent_path();
        for (const auto& r : doc.at("routes")) server.route(route_key(r), reply_of(r, dir));
        std::cout << "listening on 127.0.0.1:" << server.port() << std::endl;
        int sig = 0;
        sigwait(&stop, &sig);
    } catch (const std::exception& e) {
        std::cerr << "kelvo-fixture: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
