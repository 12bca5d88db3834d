// Benchmark: a 1 GiB file from a loopback server, fetched directly and through /api/stream of a
// running kelvo-serve, in the same run; prints the throughput ratio and the proxy's peak memory.
#include "kelvo/test/fixture_server.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
namespace fs = std::filesystem;

constexpr std::uint64_t kBytes = std::uint64_t{1} << 30;

std::size_t discard(char*, std::size_t size, std::size_t n, void* counter) {
    *static_cast<std::uint64_t*>(counter) += size * n;
    return size * n;
}

// Downloads `url`, returns MB/s (0 on failure).
double download(const std::string& url, std::uint64_t& got) {
    CURL* h = curl_easy_init();
    got = 0;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
    auto t0 = std::chrono::steady_clock::now();
    CURLcode rc = curl_easy_perform(h);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    curl_easy_cleanup(h);
    if (rc != CURLE_OK) {
        std::fprintf(stderr, "download failed: %s\n", curl_easy_strerror(rc));
        return 0;
    }
    return static_cast<double>(got) / (1024.0 * 1024.0) / secs;
}

std::string encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

long status_kib(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    }
    return -1;
}

struct Serve {
    pid_t pid = -1;
    int port = 0;
};

// Starts kelvo-serve (beside this executable) on a free port and waits for its ready line.
Serve start_serve(const fs::path& home) {
    fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "kelvo-serve";
    int out[2];
    if (::pipe(out) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string home_env = "KELVO_HOME=" + home.string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(home_env.data());
    env.push_back(nullptr);
    std::string exe_s = exe.string(), flag = "--port", zero = "0";
    char* argv[] = {exe_s.data(), flag.data(), zero.data(), nullptr};
    Serve s;
    if (posix_spawn(&s.pid, exe_s.c_str(), &fa, nullptr, argv, env.data()) != 0) return {};
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string text;
    char buf[512];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        auto at = text.find("http://127.0.0.1:");
        if (at != std::string::npos && text.find('/', at + 17) != std::string::npos) {
            s.port = std::atoi(text.c_str() + at + 17);
            break;
        }
    }
    // Keep draining its log so that it never blocks on a full pipe.
    std::thread([fd = out[0]] {
        char sink[512];
        while (::read(fd, sink, sizeof sink) > 0) {}
        ::close(fd);
    }).detach();
    return s;
}

} // namespace

int main() {
    curl_global_init(CURL_GLOBAL_ALL);
    kelvo::test::FixtureServer site;
    kelvo::test::FixtureReply file;
    file.headers = {{"Content-Type", "video/mp4"}};
    file.generated_bytes = kBytes;
    file.chunk_size = 256 * 1024;
    site.route("/movie.mp4", file);

    fs::path home = fs::temp_directory_path() / ("kelvo-bench-stream-" + std::to_string(::getpid()));
    fs::create_directories(home);
    Serve serve = start_serve(home);
    if (serve.port == 0) {
        std::fprintf(stderr, "kelvo-serve did not start\n");
        return 1;
    }
    long rss_before = status_kib(serve.pid, "VmRSS:");

    std::uint64_t direct_bytes = 0, proxied_bytes = 0;
    double direct = download(site.url("/movie.mp4"), direct_bytes);
    double proxied =
        download("http://127.0.0.1:" + std::to_string(serve.port) + "/api/stream?url=" + encode(site.url("/movie.mp4")),
                 proxied_bytes);
    long peak = status_kib(serve.pid, "VmHWM:");

    ::kill(serve.pid, SIGTERM);
    ::waitpid(serve.pid, nullptr, 0);
    fs::remove_all(home);

    std::printf("stream proxy: 1 GiB over loopback\n");
    std::printf("  direct   %8.1f MB/s (%llu bytes)\n", direct, static_cast<unsigned long long>(direct_bytes));
    std::printf("  proxied  %8.1f MB/s (%llu bytes)\n", proxied, static_cast<unsigned long long>(proxied_bytes));
    std::printf("  ratio proxied/direct = %.2f (aim >= 0.7)\n", direct > 0 ? proxied / direct : 0.0);
    std::printf("  kelvo-serve memory: %.1f MiB resident before, %.1f MiB peak (aim < 64 MiB)\n", rss_before / 1024.0,
                peak / 1024.0);
    return proxied_bytes == kBytes && direct_bytes == kBytes ? 0 : 1;
}
