// Test tool: the desktop program's window, web view and event handler on any page, so the smoke
// test can drive the page bridge, the navigation rule, the fallback show, open-external, the close
// and a dying web process from pages of its own.
// Usage: kelvora-web-view-probe [--serve] PAGE_URL LOCAL_ORIGIN
// With --serve the embedded server runs in this process as in kelvora (port 0, data folder from
// KELVO_HOME), and "{port}" in PAGE_URL and LOCAL_ORIGIN stands for its port: the window's close then has to store
// the page's last save before the process ends, exactly as the program's.
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kelvo/core/logging.hpp"
#include "kelvo/product.hpp"
#include "kelvo/server/server.hpp"
#include "main_window.hpp"
#include "startup_texts.hpp"

int main(int argc, char** argv) {
    const bool serve = argc == 4 && std::string_view(argv[1]) == "--serve";
    if (argc != 3 && !serve) {
        std::fprintf(stderr, "usage: kelvora-web-view-probe [--serve] PAGE_URL LOCAL_ORIGIN\n");
        return 2;
    }
    kelvo::core::set_up_logging(std::getenv("SPDLOG_LEVEL"));
    std::string page = argv[argc - 2], origin = argv[argc - 1];
    if (serve) {
        auto started = kelvo::server::start_embedded_server({}, std::string(kelvo::kServerMode), 0);
        if (!started) kelvo::desktop::fail_at_start(kelvo::desktop::server_start_failed(started.error().text));
        started->thread.detach(); // ends with the process, as in kelvora
        spdlog::info("{}", kelvo::desktop::ready_line(kelvo::desktop::page_address(started->port)));
        for (std::string* text : {&page, &origin})
            for (auto at = text->find("{port}"); at != std::string::npos; at = text->find("{port}"))
                text->replace(at, 6, std::to_string(started->port));
    }
    const int code = kelvo::desktop::run_main_window(page, origin);
    spdlog::info("probe exits with code {}", code);
    spdlog::shutdown();
    std::fflush(stdout);
    std::_Exit(code);
}
