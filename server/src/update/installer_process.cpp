// posix_spawn of the installer and the delayed end of the program.
#include "update/installer_process.hpp"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace kelvo::server::update {
namespace {

constexpr auto kExitDelay = std::chrono::seconds(1) + std::chrono::nanoseconds(200'000'000);

class SpawnSetup {
  public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attr_);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attr_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

} // namespace

Result<Unit> start_installer(const std::filesystem::path& installer) {
    if (::chmod(installer.c_str(), 0700) != 0) return err(std::string(std::strerror(errno)));

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions_, 1, "/dev/null", O_WRONLY, 0);
    // Our listening socket and connections must not live on in the installer.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
    // The server's threads block SIGINT/SIGTERM for sigwait; mask and dispositions are inherited
    // across exec, so the installer gets the defaults back.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr_, &none);
    posix_spawnattr_setsigdefault(&setup.attr_, &all);
    posix_spawnattr_setflags(&setup.attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::vector<std::string> args{installer.string()};
    args.insert(args.end(), kInstallerArguments.begin(), kInstallerArguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (int rc = posix_spawn(&pid, argv[0], &setup.actions_, &setup.attr_, argv.data(), environ); rc != 0)
        return err(std::string(std::strerror(rc)));
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }).detach();
    return Unit{};
}

void exit_after_delay() {
    std::thread([] {
        std::this_thread::sleep_for(kExitDelay);
        spdlog::info("exiting for the installer");
        if (auto logger = spdlog::default_logger()) logger->flush();
        std::fflush(nullptr);
        // At once, as the installer expects: no window or server shutdown first.
        std::_Exit(0);
    }).detach();
}

} // namespace kelvo::server::update
