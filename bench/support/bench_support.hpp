// What the benchmarks share: free loopback ports, child processes, wrk runs and an nginx child
// on loopback with a configuration and prefix of its own in a temporary folder.
#pragma once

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
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kelvo::bench {

inline std::uint16_t free_port() {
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

inline bool can_connect(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Waits (up to 10 s) until something listens on `port`.
inline bool wait_for_port(std::uint16_t port) {
    for (int i = 0; i < 200 && !can_connect(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return can_connect(port);
}

// Starts argv[0] (a full path) with the environment plus `extra_env` ("NAME=value").
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& stdout_path = "",
                   const std::vector<std::string>& extra_env = {}) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (const auto& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdout_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

// A kelvo-serve child on a free port with `home` as its data folder, its output in `log_path`.
struct ServeChild {
    pid_t pid = 0;
    std::uint16_t port = 0;
};

// Starts `serve` (its environment plus `extra_env`, "NAME=value") and waits until it listens; none
// when it does not within 10 s.
inline std::optional<ServeChild> start_serve(const std::string& serve, const std::filesystem::path& home,
                                             const std::filesystem::path& log_path,
                                             std::vector<std::string> extra_env = {}) {
    ServeChild child;
    child.port = free_port();
    extra_env.push_back("KELVO_HOME=" + home.string());
    extra_env.push_back("SPDLOG_LEVEL=warn");
    child.pid = spawn({serve, "--port", std::to_string(child.port)}, log_path.string(), extra_env);
    if (!wait_for_port(child.port)) {
        std::fprintf(stderr, "kelvo-serve did not start\n");
        return std::nullopt;
    }
    return child;
}

inline void stop_child(pid_t pid, int signal = SIGTERM) {
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// CPU seconds (user and system) used so far by `pid` and its live children (nginx's workers).
inline double tree_cpu_seconds(pid_t pid) {
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double total = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        // The command name may hold spaces: the fields that follow start after its ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        long ppid = 0;
        fields >> state >> ppid;
        const long self = std::strtol(entry.path().filename().c_str(), nullptr, 10);
        if (self != pid && ppid != pid) continue;
        std::string skip;
        for (int i = 0; i < 9; ++i) fields >> skip; // pgrp .. cmajflt
        unsigned long long utime = 0, stime = 0;
        fields >> utime >> stime;
        total += static_cast<double>(utime + stime) / tick;
    }
    return total;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A field of /proc/<pid>/status in bytes ("VmRSS", "VmHWM").
inline double proc_bytes(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::strtod(line.c_str() + field.size() + 1, nullptr) * 1024.0;
    }
    return 0;
}

// Resets the peak resident size the kernel keeps for `pid`.
inline void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// Resident size once the process has had a moment to give memory back.
inline double settled_rss(pid_t pid) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return proc_bytes(pid, "VmRSS");
}

struct WrkMeasure {
    double requests_per_sec = 0;
    double p99_ms = 0;
};

inline double to_ms(double value, const std::string& unit) {
    if (unit == "us") return value / 1000.0;
    if (unit == "s") return value * 1000.0;
    return value;
}

inline WrkMeasure run_wrk(const std::string& url, const std::string& out_path, int threads, int connections,
                          const std::string& duration) {
    const pid_t pid = spawn({"/usr/bin/wrk", "-t" + std::to_string(threads), "-c" + std::to_string(connections), "-d",
                             duration, "--latency", url},
                            out_path);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string out = read_file(out_path);
    WrkMeasure m;
    std::smatch match;
    if (std::regex_search(out, match, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
        m.requests_per_sec = std::stod(match[1]);
    if (std::regex_search(out, match, std::regex(R"(99%\s+([0-9.]+)(us|ms|s))")))
        m.p99_ms = to_ms(std::stod(match[1]), match[2]);
    if (out.find("Non-2xx") != std::string::npos || m.requests_per_sec == 0)
        std::fprintf(stderr, "wrk output for %s:\n%s\n", url.c_str(), out.c_str());
    return m;
}

// nginx on a free loopback port serving `files` (name -> bytes) from `dir`/www; every path it
// uses is inside `dir`. Stopped at destruction.
class Nginx {
  public:
    Nginx(const std::filesystem::path& dir, const std::map<std::string, std::string>& files) : port_(free_port()) {
        ::chmod(dir.c_str(), 0755);
        std::filesystem::create_directories(dir / "www");
        for (const auto& [name, body] : files) std::ofstream(dir / "www" / name, std::ios::binary) << body;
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
        if (!wait_for_port(port_)) throw std::runtime_error("nginx did not start: " + read_file(dir / "error.log"));
    }
    ~Nginx() { stop_child(pid_, SIGQUIT); }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  private:
    std::uint16_t port_;
    pid_t pid_ = -1;
};

} // namespace kelvo::bench
