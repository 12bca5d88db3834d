// kelvora: the desktop program. Logging, the embedded server, then the hidden undecorated
// window with its web view on that server, shown on the first finished load or after 1.2 s.
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kelvo/core/logging.hpp"
#include "kelvo/product.hpp"
#include "kelvo/server/server.hpp"
#include "main_window.hpp"
#include "startup_texts.hpp"

using namespace kelvo::desktop;

int main() {
    kelvo::core::set_up_logging(std::getenv("SPDLOG_LEVEL"));

    auto started = kelvo::server::start_embedded_server({}, std::string(kelvo::kServerMode), kelvo::kPreferredPort);
    if (!started) fail_at_start(server_start_failed(started.error().text));
    const std::uint16_t port = started->port;
    started->thread.detach(); // ends with the process
    const std::string address = page_address(port);
    spdlog::info("{}", ready_line(address));

    const int code = run_main_window(address, local_origin(port));
    spdlog::info("Kelvora exits with code {}", code);
    spdlog::shutdown();
    std::fflush(stdout);
    // The server thread is still serving; ending here skips destructors that would race it.
    std::_Exit(code);
}
