// Requests per second and p99 latency of GET /api/status and GET /api/library over keep-alive,
// beside nginx serving a small static file on loopback in the same run (both driven by wrk).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "kelvo/test/test_server.hpp"

extern char** environ;

namespace {

constexpr int kWrkThreads = 4;
constexpr int kConnections = 64;
constexpr const char* kDuration = "6s";

struct Measure {
    double requests_per_sec = 0;
    double p99_ms = 0;
};

std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool can_connect(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& stdout_path = "") {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdout_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

double to_ms(double value, const std::string& unit) {
    if (unit == "us") return value / 1000.0;
    if (unit == "s") return value * 1000.0;
    return value;
}

Measure run_wrk(const std::string& url, const std::string& out_path) {
    const pid_t pid = spawn({"/usr/bin/wrk", "-t" + std::to_string(kWrkThreads), "-c" + std::to_string(kConnections),
                             "-d", kDuration, "--latency", url},
                            out_path);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string out = read_file(out_path);
    Measure m;
    std::smatch match;
    if (std::regex_search(out, match, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) m.requests_per_sec = std::stod(match[1]);
    if (std::regex_search(out, match, std::regex(R"(99%\s+([0-9.]+)(us|ms|s))")))
        m.p99_ms = to_ms(std::stod(match[1]), match[2]);
    if (out.find("Non-2xx") != std::string::npos || m.requests_per_sec == 0)
        std::fprintf(stderr, "wrk output for %s:\n%s\n", url.c_str(), out.c_str());
    return m;
}

// nginx on a free port with a temporary prefix; every path it uses is inside `dir`.
class Nginx {
  public:
    explicit Nginx(const std::filesystem::path& dir, const std::string& body) : port_(free_port()) {
        ::chmod(dir.c_str(), 0755);
        std::filesystem::create_directories(dir / "www");
        std::ofstream(dir / "www" / "status.json") << body;
        std::ofstream conf(dir / "nginx.conf");
        conf << (::geteuid() == 0 ? "user root;\n" : "") << "worker_processes 4;\n"
             << "daemon off;\nmaster_process on;\npid " << (dir / "nginx.pid").string() << ";\n"
             << "error_log " << (dir / "error.log").string() << " warn;\n"
             << "events { worker_connections 1024; }\n"
             << "http {\n  access_log off;\n  keepalive_requests 1000000;\n"
             << "  client_body_temp_path " << (dir / "body").string() << ";\n"
             << "  proxy_temp_path " << (dir / "proxy").string() << ";\n"
             << "  fastcgi_temp_path " << (dir / "fastcgi").string() << ";\n"
             << "  uwsgi_temp_path " << (dir / "uwsgi").string() << ";\n"
             << "  scgi_temp_path " << (dir / "scgi").string() << ";\n"
             << "  default_type application/json;\n"
             << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << (dir / "www").string()
             << ";\n  }\n}\n";
        conf.close();
        pid_ = spawn({"/usr/sbin/nginx", "-p", dir.string(), "-c", (dir / "nginx.conf").string()});
        for (int i = 0; i < 100 && !can_connect(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!can_connect(port_)) throw std::runtime_error("nginx did not start: " + read_file(dir / "error.log"));
    }
    ~Nginx() {
        ::kill(pid_, SIGQUIT);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::uint16_t port() const { return port_; }

  private:
    std::uint16_t port_;
    pid_t pid_ = -1;
};

} // namespace

int main() {
    spdlog::set_level(spdlog::level::warn);
    kelvo::test::TestServer server;
    kelvo::test::TempDir scratch;
    const auto status_body = server.get("/api/status").body;
    Nginx nginx(scratch.path(), status_body);

    const std::string out = (scratch.path() / "wrk.txt").string();
    const std::string own = "http://127.0.0.1:" + std::to_string(server.port());
    const auto reference = run_wrk("http://127.0.0.1:" + std::to_string(nginx.port()) + "/status.json", out);
    const auto status = run_wrk(own + "/api/status", out);
    const auto library = run_wrk(own + "/api/library", out);
    const auto reference_again = run_wrk("http://127.0.0.1:" + std::to_string(nginx.port()) + "/status.json", out);
    const double nginx_rps = (reference.requests_per_sec + reference_again.requests_per_sec) / 2;
    const double nginx_p99 = (reference.p99_ms + reference_again.p99_ms) / 2;

    std::printf("wrk: %d threads, %d keep-alive connections, %s per run\n", kWrkThreads, kConnections, kDuration);
    std::printf("%-28s %12s %10s %14s\n", "target", "requests/s", "p99 ms", "rps vs nginx");
    std::printf("%-28s %12.0f %10.2f %14s\n", "nginx static file", nginx_rps, nginx_p99, "1.00");
    for (const auto& [name, m] : {std::pair{"GET /api/status", status}, std::pair{"GET /api/library", library}})
        std::printf("%-28s %12.0f %10.2f %14.2f\n", name, m.requests_per_sec, m.p99_ms, m.requests_per_sec / nginx_rps);
    std::printf("aim: at least 0.80 of nginx\n");
    return 0;
}
