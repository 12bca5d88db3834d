// POST /api/update/install in a kelvo-serve of its own (a started installer ends the program):
// a script installer records its arguments, its session and the descriptors it was given.
#include "kelvo/test/fixture_server.hpp"
#include "kelvo/test/test_server.hpp"
#include "update_site.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {
namespace fs = std::filesystem;
using kelvo::test::FixtureReply;
using kelvo::test::FixtureServer;
using kelvo::test::HttpConnection;
using kelvo::test::read_file;
using kelvo::test::TempDir;
using nlohmann::json;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Polls `ready` until it holds or `limit` passes.
bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// kelvo-serve on a free port with its own data folder and KELVO_UPDATE_URL; killed at the end
// if it is still running.
class ServeProcess {
  public:
    ServeProcess(const fs::path& home, const std::string& manifest_url) {
        const std::string binary = std::string(KELVO_BINARY_DIR) + "/bin/kelvo-serve";
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> env_text{"KELVO_HOME=" + home.string(), "KELVO_UPDATE_URL=" + manifest_url,
                                          "SPDLOG_LEVEL=warn"};
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            if (!entry.starts_with("KELVO_") && !entry.starts_with("SPDLOG_LEVEL=")) env_text.emplace_back(entry);
        }
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        std::vector<std::string> args{binary, "--port", "0"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
        if (rc != 0) throw std::runtime_error("kelvo-serve did not start");
        const std::string line = read_until([](const std::string& s) { return s.find('\n') != std::string::npos; });
        std::smatch m;
        if (!std::regex_search(line, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/")))
            throw std::runtime_error("no ready line: " + line);
        port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
    }
    ~ServeProcess() {
        if (pid_ > 0 && ::kill(pid_, SIGKILL) == 0) ::waitpid(pid_, nullptr, 0);
        ::close(out_);
    }

    kelvo::test::HttpReply post(std::string_view target) {
        HttpConnection connection(port_, std::chrono::seconds(30));
        return connection.request("POST", target);
    }
    std::uint16_t port() const { return port_; }

    // Waits for the end of the process (its standard output closes) and returns its wait status.
    int wait_for_exit() {
        read_until([](const std::string&) { return false; });
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return status;
    }

  private:
    // Reads standard output until `done` holds for what was read, the output ends or 30 s pass.
    std::string read_until(const std::function<bool(const std::string&)>& done) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done(text)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[512];
            const auto n = ::read(out_, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        return text;
    }

    pid_t pid_ = 0;
    int out_ = -1;
    std::uint16_t port_ = 0;
};

// A fixture update site offering version 2.0.0 as /dl/<name> with the given bytes.
struct UpdateSite {
    explicit UpdateSite(const std::string& name, const std::string& installer) {
        const json manifest = kelvo::test::offer_installer(site, name, installer);
        site.route("/latest.json", FixtureReply::json(manifest.dump()));
    }
    std::string manifest_url() const { return site.url("/latest.json"); }
    FixtureServer site;
};

// An installer that records what it was started with into `record`; "args" is written last.
std::string recording_installer(const fs::path& record) {
    return "#!/bin/sh\n"
           "rec='" +
           record.string() +
           "'\n"
           "echo $$ >> \"$rec/runs\"\n"
           "(ls -l /proc/$$/fd > \"$rec/fds.tmp\")\n"
           "cat /proc/$$/stat > \"$rec/stat\"\n"
           "mv \"$rec/fds.tmp\" \"$rec/fds\"\n"
           "printf '%s\\n' \"$0\" \"$@\" > \"$rec/args.tmp\"\n"
           "mv \"$rec/args.tmp\" \"$rec/args\"\n";
}

std::string error_of(const kelvo::test::HttpReply& reply) { return json::parse(reply.body).value("error", ""); }

TEST(UpdateInstall, StartsTheVerifiedInstallerAloneThenEnds) {
    TempDir home, record;
    UpdateSite site("Kelvora-2.0.0.run", recording_installer(record.path()));
    ServeProcess serve(home.path(), site.manifest_url());
    const fs::path installer = home.path() / "updates" / "Kelvora-2.0.0.run";

    auto downloaded = serve.post("/api/update/download");
    ASSERT_EQ(downloaded.status, 200) << downloaded.body;

    // Two install requests at once start one installer.
    std::optional<kelvo::test::HttpReply> second;
    auto first = serve.post("/api/update/install");
    try {
        second = serve.post("/api/update/install");
    } catch (const std::exception&) {
        // The program may already have ended on a very slow machine; what counts is below.
    }
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body, R"({"installing":true,"ok":true})");
    if (second) EXPECT_EQ(second->status, 200) << second->body;

    EXPECT_EQ(serve.wait_for_exit(), 0); // exited normally with code 0
    ASSERT_TRUE(eventually([&] { return fs::exists(record.path() / "args"); }));

    EXPECT_EQ(lines_of(read_file(record.path() / "args")),
              (std::vector<std::string>{installer.string(), "/S", "--update"}));
    EXPECT_EQ(fs::status(installer).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(lines_of(read_file(record.path() / "runs")).size(), 1u);

    // A session of its own: its session id is its own process id.
    const std::string stat = read_file(record.path() / "stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state, ppid, pgrp, session;
    fields >> state >> ppid >> pgrp >> session;
    EXPECT_EQ(session, stat.substr(0, stat.find(' '))) << stat;

    // Standard input and output on /dev/null; beyond standard error nothing of ours, only the
    // script that the shell itself holds open. ("ls -l" lines end "<fd> -> <target>".)
    std::set<int> seen;
    for (const auto& line : lines_of(read_file(record.path() / "fds"))) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        SCOPED_TRACE(line);
        const int fd = std::stoi(line.substr(line.rfind(' ', arrow - 1) + 1));
        const std::string target = line.substr(arrow + 4);
        seen.insert(fd);
        if (fd == 0 || fd == 1) EXPECT_EQ(target, "/dev/null");
        if (fd > 2) EXPECT_EQ(target, installer.string());
    }
    EXPECT_TRUE(seen.contains(0) && seen.contains(1) && seen.contains(2));
}

TEST(UpdateInstall, RefusalsLeaveTheProgramRunning) {
    TempDir home, record;
    // An installer left by an earlier run does not count as downloaded in this one.
    fs::create_directories(home.path() / "updates");
    std::ofstream(home.path() / "updates" / "K.run") << "#!/bin/sh\n";
    UpdateSite site("K.run", "not a program\n");
    ServeProcess serve(home.path(), site.manifest_url());

    auto early = serve.post("/api/update/install");
    EXPECT_EQ(early.status, 400);
    EXPECT_EQ(error_of(early), "安装包尚未下载完成");

    ASSERT_EQ(serve.post("/api/update/download").status, 200);
    auto unstartable = serve.post("/api/update/install");
    EXPECT_EQ(unstartable.status, 500);
    EXPECT_TRUE(error_of(unstartable).starts_with("无法启动安装程序：")) << unstartable.body;

    fs::remove(home.path() / "updates" / "K.run");
    auto gone = serve.post("/api/update/install");
    EXPECT_EQ(gone.status, 400);
    EXPECT_EQ(error_of(gone), "安装包已被清理，请重新下载");

    HttpConnection still_there(serve.port());
    EXPECT_EQ(still_there.request("GET", "/api/status").status, 200);
}

} // namespace
