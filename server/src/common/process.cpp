// posix_spawn wrappers: no shell, no inherited sockets, children always reaped.
#include "common/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kelvo::server {
namespace {

std::string errno_text(int code) { return std::strerror(code); }

struct Argv {
    explicit Argv(const std::vector<std::string>& args) {
        for (const auto& a : args) ptrs.push_back(const_cast<char*>(a.c_str()));
        ptrs.push_back(nullptr);
    }
    std::vector<char*> ptrs;
};

// File actions shared by both starts: stdin from /dev/null, every descriptor above 2 closed (the
// server's listening and client sockets must not outlive us in a file manager).
struct FileActions {
    FileActions() { posix_spawn_file_actions_init(&fa); }
    ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t fa;
};

// The child starts with no signal blocked and every signal at its default: the server's threads
// block SIGINT/SIGTERM (they are taken by sigwait) and a spawned process keeps both the mask and
// ignored signals across exec, which would leave a file manager that SIGTERM cannot end.
struct SpawnAttributes {
    SpawnAttributes() {
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t attr;
};

int spawn(pid_t& pid, const std::vector<std::string>& argv, int out_fd, int err_fd) {
    FileActions actions;
    SpawnAttributes attributes;
    posix_spawn_file_actions_addopen(&actions.fa, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions.fa, out_fd, 1);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions.fa, err_fd, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);
    Argv args(argv);
    return posix_spawnp(&pid, args.ptrs[0], &actions.fa, &attributes.attr, args.ptrs.data(), environ);
}

} // namespace

Result<Unit> spawn_detached(const std::vector<std::string>& argv) {
    pid_t pid = 0;
    if (int rc = spawn(pid, argv, -1, -1); rc != 0) return err(errno_text(rc));
    std::thread([pid] {
        pthread_setname_np(pthread_self(), "kelvo-reaper");
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return Unit{};
}

Result<std::string> run_capturing_output(const std::vector<std::string>& argv) {
    int out[2], errp[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return err(errno_text(errno));
    if (::pipe2(errp, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(out[0]);
        ::close(out[1]);
        return err(errno_text(e));
    }
    pid_t pid = 0;
    int rc = spawn(pid, argv, out[1], errp[1]);
    ::close(out[1]);
    ::close(errp[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(errp[0]);
        return err(errno_text(rc));
    }
    std::string output;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[4096];
    while (open_fds > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (auto& p : fds) {
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(p.fd, buf, sizeof buf);
            if (n > 0) {
                if (p.fd == out[0]) output.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(p.fd);
                p.fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& p : fds) {
        if (p.fd >= 0) ::close(p.fd);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return err(errno_text(errno));
    }
    return output;
}

} // namespace kelvo::server
