// kelvo-serve: the embedded server without the window, for development and tests.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pthread.h>

#include "kelvo/core/logging.hpp"
#include "kelvo/product.hpp"
#include "kelvo/server/server.hpp"

namespace {

int usage() {
    std::fprintf(stderr, "usage: kelvo-serve [--port N]   (N = 0: any free port; default 17808)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    unsigned long port = kelvo::kPreferredPort;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            char* end = nullptr;
            port = std::strtoul(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || argv[i][0] == '-' || port > 65535) return usage();
        } else {
            return usage();
        }
    }

    // Blocked before any thread starts, so only sigwait below sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    kelvo::core::set_up_logging(std::getenv("SPDLOG_LEVEL"));
    // No data folder given: the store takes KELVO_HOME, as in the shell.
    auto server =
        kelvo::server::start_local_server({}, std::string(kelvo::kServerMode), static_cast<std::uint16_t>(port));
    if (!server) {
        std::fprintf(stderr, "Kelvora 本地服务启动失败: %s\n", server.error().text.c_str());
        return 1;
    }
    std::printf("Kelvora 本地服务已就绪: http://127.0.0.1:%u/\n", static_cast<unsigned>(server.value()->port()));
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.value()->stop();
    return 0;
}
