// Test tool: the desktop program's window, web view and event handler on any page, without the
// embedded server, so the smoke test can drive the page bridge, the navigation rule, the
// fallback show and open-external from pages of its own.
// Usage: kelvora-web-view-probe PAGE_URL LOCAL_ORIGIN
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>

#include "kelvo/core/logging.hpp"
#include "main_window.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvora-web-view-probe PAGE_URL LOCAL_ORIGIN\n");
        return 2;
    }
    kelvo::core::set_up_logging(std::getenv("SPDLOG_LEVEL"));
    const int code = kelvo::desktop::run_main_window(argv[1], argv[2]);
    spdlog::info("probe exits with code {}", code);
    spdlog::shutdown();
    std::fflush(stdout);
    std::_Exit(code);
}
