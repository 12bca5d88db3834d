// kelvora: the desktop program. Logging, the embedded server, then the hidden undecorated
// window with its web view on that server, shown on the first finished load or after 1.2 s.
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "kelvo/core/store.hpp"
#include "kelvo/server/server.hpp"
#include "logging.hpp"
#include "logo_icon.hpp"
#include "navigation.hpp"
#include "page_message.hpp"
#include "platform/window.hpp"
#include "shell.hpp"
#include "startup_texts.hpp"
#include "window_geometry.hpp"

namespace {

using namespace kelvo::desktop;

constexpr auto kFallbackShowDelay = std::chrono::seconds(1) + std::chrono::nanoseconds(200'000'000);
constexpr platform::Rgba kBackground{8, 9, 13, 255}; // the page's own dark background

// Writes the stderr line, shows the error box (when there is a display) and ends the process.
[[noreturn]] void fail(const FatalText& text) {
    spdlog::error("{}: {}", text.title, text.message);
    const std::string line = fatal_line(text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    platform::show_error_dialog(text.title, text.message);
    spdlog::shutdown();
    // The server thread is never joined; skip destructors that would race it.
    std::_Exit(1);
}

} // namespace

int main() {
    set_up_logging(std::getenv("SPDLOG_LEVEL"));

    auto started = kelvo::server::start_embedded_server({}, std::string(kServerMode), kPreferredPort);
    if (!started) fail(server_start_failed(started.error().text));
    const std::uint16_t port = started->port;
    started->thread.detach(); // ends with the process
    const std::string address = page_address(port);
    const std::string origin = local_origin(port);
    spdlog::info("{}", ready_line(address));

    auto loop = platform::EventLoop::create();
    if (!loop) fail(window_create_failed(loop.error()));
    auto& event_loop = **loop;
    const platform::Poster poster = event_loop.poster();

    auto created = event_loop.create_window({.title = std::string(kWindowTitle),
                                             .background = kBackground,
                                             .width = kInitialWidth,
                                             .height = kInitialHeight,
                                             .min_width = kMinWidth,
                                             .min_height = kMinHeight,
                                             .icon_rgba = logo_icon_rgba(),
                                             .icon_size = kLogoIconSize});
    if (!created) fail(window_create_failed(created.error()));
    platform::Window& window = **created;

    // Still hidden: it appears already at its final size and place.
    const double scale = window.scale_factor();
    const LogicalSize size = initial_window_size(window.primary_monitor(), scale);
    window.set_inner_size(size);
    window.set_outer_position(initial_window_position(window.primary_monitor(), size, scale));

    Shell shell(window, [&event_loop](int code) { event_loop.quit(code); },
                [](std::string_view url) { platform::open_uri(url); });
    auto post = [poster, &shell](ShellEvent event) {
        poster.post([&shell, event = std::move(event)] { shell.handle(event); });
    };
    window.on_close_request([post] { post(Close{}); });

    platform::WebViewHandlers handlers{
        .page_message =
            [post](std::string_view text) {
                spdlog::debug("page message: {}", text);
                if (auto event = parse_page_message(text)) post(std::move(*event));
            },
        .navigation = [origin](std::string_view url) { return is_navigation_allowed(url, origin); },
        .load_finished = [post] { post(Show{}); },
    };
    const auto storage = kelvo::core::find_data_dir() / "webview";
    auto web_view = window.create_web_view({.url = address, .background = kBackground, .storage_dir = storage},
                                           std::move(handlers));
    if (!web_view) fail(web_view_create_failed(web_view.error()));

    std::thread([post] {
        std::this_thread::sleep_for(kFallbackShowDelay);
        post(Show{});
    }).detach();

    const int code = event_loop.run();
    spdlog::info("Kelvora exits with code {}", code);
    spdlog::shutdown();
    std::fflush(stdout);
    // The server thread is still serving; ending here skips destructors that would race it.
    std::_Exit(code);
}
