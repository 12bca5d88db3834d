// kelvo-serve as tests and browsers start it: KELVO_HOME, the ready line, SIGTERM ends it cleanly.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/test/test_server.hpp"

extern char** environ;

namespace kelvo::test {
namespace {

// Reads the child's stdout until a whole line arrives or `limit` passes.
std::string read_line(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char c[256];
        const auto n = ::read(fd, c, sizeof c);
        if (n <= 0) break;
        line.append(c, static_cast<std::size_t>(n));
    }
    return line;
}

// Ends the child if a failed check leaves the test early.
struct ChildGuard {
    pid_t pid = 0;
    ~ChildGuard() {
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
};

// A kelvo-serve child on a free port with `home` as its data folder; `launcher` (a program and its
// arguments, such as prlimit) runs it when given. `pid` stays 0 when it could not be started.
struct ServeChild {
    ChildGuard guard;
    int out = -1; // the child's standard output
    ~ServeChild() {
        if (out >= 0) ::close(out);
    }
};

void start_serve(ServeChild& child, const TempDir& home, std::vector<std::string> launcher = {}) {
    const std::string binary = std::string(KELVO_BINARY_DIR) + "/bin/kelvo-serve";
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env_text{"KELVO_HOME=" + home.path().string(), "SPDLOG_LEVEL=warn"};
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("KELVO_HOME=", 0) != 0 && std::string_view(*e).rfind("SPDLOG_LEVEL=", 0) != 0)
            env_text.emplace_back(*e);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> args = std::move(launcher);
    args.insert(args.end(), {binary, "--port", "0"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) == 0) child.guard.pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    child.out = out[0];
}

// The port of the child's ready line, 0 when it did not come.
std::uint16_t ready_port(const ServeChild& child) {
    const auto line = read_line(child.out, std::chrono::seconds(20));
    std::smatch m;
    if (!std::regex_match(line, m, std::regex("Kelvora 本地服务已就绪: http://127\\.0\\.0\\.1:([0-9]+)/\n"))) {
        ADD_FAILURE() << "no ready line: " << line;
        return 0;
    }
    return static_cast<std::uint16_t>(std::stoi(m[1]));
}

TEST(KelvoServe, ServesTheDataFolderOfKelvoHomeUntilTerminated) {
    TempDir home;
    ServeChild child;
    start_serve(child, home);
    ASSERT_GT(child.guard.pid, 0);
    const auto port = ready_port(child);
    ASSERT_NE(port, 0);
    HttpConnection connection(port);
    EXPECT_EQ(connection.request("GET", "/api/library").status, 200);
    EXPECT_TRUE(std::filesystem::exists(home.path() / "sources.json")); // the store opened KELVO_HOME

    const pid_t pid = child.guard.pid;
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    child.guard.pid = 0;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The soft and hard descriptor limits of a process, from /proc/<pid>/limits.
std::pair<std::string, std::string> descriptor_limits(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Max open files", 0) != 0) continue;
        std::istringstream fields(line.substr(std::string_view("Max open files").size()));
        std::string soft, hard;
        fields >> soft >> hard;
        return {soft, hard};
    }
    return {};
}

// An open TCP connection to 127.0.0.1:port that never sends a byte.
struct IdleClient {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    explicit IdleClient(std::uint16_t port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~IdleClient() {
        if (fd >= 0) ::close(fd);
    }
    IdleClient(const IdleClient&) = delete;
    IdleClient& operator=(const IdleClient&) = delete;
    bool connected = false;
};

TEST(KelvoServe, IdleConnectionsBeyondTheDescriptorLimitGiveWayToFreshRequests) {
    TempDir home;
    ServeChild child;
    // A low soft limit below a hard limit that is still small: 300 idle clients outnumber both.
    start_serve(child, home, {"prlimit", "--nofile=48:256"});
    ASSERT_GT(child.guard.pid, 0);
    const auto port = ready_port(child);
    ASSERT_NE(port, 0);
    EXPECT_EQ(descriptor_limits(child.guard.pid), std::make_pair(std::string("256"), std::string("256")));

    std::vector<std::unique_ptr<IdleClient>> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<IdleClient>(port));
        ASSERT_TRUE(idle.back()->connected) << i;
    }
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        HttpConnection fresh(port, std::chrono::seconds(20));
        HttpReply reply;
        ASSERT_NO_THROW(reply = fresh.request("GET", "/api/status"));
        EXPECT_EQ(reply.status, 200);
    }
    idle.clear();
    EXPECT_EQ(HttpConnection(port).request("GET", "/api/status").status, 200);
}

} // namespace
} // namespace kelvo::test
