// kelvo-serve as tests and browsers start it: KELVO_HOME, the ready line, SIGTERM ends it cleanly.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "kelvo/test/test_server.hpp"

// Runs the real kelvo-serve program as a child process with a temporary KELVO_HOME and a pipe as
// its stdout. The port is left to the system, so the ready line read from the pipe is the only way
// to learn where to connect. After one request and a look at the data folder, SIGTERM must lead to
// a normal exit with code 0. ChildGuard covers the time between the spawn and the final waitpid.
extern char** environ;

namespace kelvo::test {
namespace {

// Reads the child's stdout until a whole line arrives or `limit` passes.
std::string read_line(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (line.find('\n') == std::string::npos) {
        // Worked out anew on each turn, so a line arriving in several pieces shares one limit
        // instead of getting the full time per piece.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // The check for time left comes first, because poll takes a negative timeout as waiting
        // for ever.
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
        // Only a positive pid names a single process; kill with 0 would hit the test's own process
        // group. The waitpid afterwards keeps the child from staying behind as a zombie.
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
};

TEST(KelvoServe, ServesTheDataFolderOfKelvoHomeUntilTerminated) {
    TempDir home;
    const std::string binary = std::string(KELVO_BINARY_DIR) + "/bin/kelvo-serve";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The test's two settings go in first, and inherited entries of the same names are left out
    // below, so neither variable appears twice.
    std::vector<std::string> env_text{"KELVO_HOME=" + home.path().string(), "SPDLOG_LEVEL=warn"};
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("KELVO_HOME=", 0) != 0 && std::string_view(*e).rfind("SPDLOG_LEVEL=", 0) != 0)
            env_text.emplace_back(*e);
    std::vector<char*> env;
    // These pointers lead into the strings of env_text, so it must be complete by now: growing the
    // vector later could move the strings.
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string port_arg = "--port", zero = "0";
    char* argv[] = {const_cast<char*>(binary.c_str()), port_arg.data(), zero.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, env.data()), 0);
    ChildGuard guard{pid};
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    // The parent has closed its copy of the write end, so a child that dies early ends the read at
    // once instead of using up the 20 s.
    const auto line = read_line(out[0], std::chrono::seconds(20));
    std::smatch m;
    // The match covers the entire text including the newline, so extra output before the ready
    // line fails too.
    ASSERT_TRUE(std::regex_match(line, m, std::regex("Kelvora 本地服务已就绪: http://127\\.0\\.0\\.1:([0-9]+)/\n")))
        << line;
    const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
    HttpConnection connection(port);
    EXPECT_EQ(connection.request("GET", "/api/library").status, 200);
    EXPECT_TRUE(std::filesystem::exists(home.path() / "sources.json")); // the store opened KELVO_HOME

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The child has been reaped and its pid may be given to another process, so the guard must no
    // longer signal it.
    guard.pid = 0;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(out[0]);
}

} // namespace
} // namespace kelvo::test
