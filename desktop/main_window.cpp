// The main window's life: event loop, window, geometry, web view, fallback show, loop.
#include "main_window.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "kelvo/core/store.hpp"
#include "logo_icon.hpp"
#include "navigation.hpp"
#include "page_message.hpp"
#include "platform/window.hpp"
#include "shell.hpp"
#include "window_geometry.hpp"

namespace kelvo::desktop {
namespace {

// Wires the native window, the web view and the shell together, and turns start-up failures into a
// process exit. Window and page callbacks never act on the shell directly: each becomes a
// ShellEvent posted to the event loop, where the shell handles it. The loop runs until the shell's
// quit callback supplies the exit code.
constexpr auto kFallbackShowDelay = std::chrono::seconds(1) + std::chrono::nanoseconds(200'000'000);
constexpr platform::Rgba kBackground{8, 9, 13, 255}; // the page's own dark background

} // namespace

// The text goes to the log and standard error before the dialog, which can block until it is
// dismissed or not appear at all without a display. The explicit flush matters because _Exit does
// not flush stdio buffers.
void fail_at_start(const FatalText& text) {
    spdlog::error("{}: {}", text.title, text.message);
    const std::string line = fatal_line(text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    platform::show_error_dialog(text.title, text.message);
    spdlog::shutdown();
    // The server thread is never joined; skip destructors that would race it.
    std::_Exit(1);
}

int run_main_window(const std::string& address, const std::string& origin) {
    auto loop = platform::EventLoop::create();
    if (!loop) fail_at_start(window_create_failed(loop.error()));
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
    if (!created) fail_at_start(window_create_failed(created.error()));
    platform::Window& window = **created;

    // Still hidden: it appears already at its final size and place.
    const double scale = window.scale_factor();
    // The position is computed from this same size and scale, so the size has to be settled first.
    const LogicalSize size = initial_window_size(window.primary_monitor(), scale);
    window.set_inner_size(size);
    window.set_outer_position(initial_window_position(window.primary_monitor(), size, scale));

    Shell shell(
        window, [&event_loop](int code) { event_loop.quit(code); },
        [](std::string_view url) { platform::open_uri(url); });
    // Queuing lets the web-view callback return before the shell acts on its window. The poster is
    // captured by value so other threads can use it, while shell is a reference into this frame
    // and is touched only by the queued task.
    auto post = [poster, &shell](ShellEvent event) {
        poster.post([&shell, event = std::move(event)] { shell.handle(event); });
    };
    window.on_close_request([post] { post(Close{}); });

    platform::WebViewHandlers handlers{
        .page_message =
            [post](std::string_view text) {
                spdlog::debug("page message: {}", text);
                // An unrecognised or refused message yields no event and is dropped here.
                if (auto event = parse_page_message(text)) post(std::move(*event));
            },
        .navigation = [origin](std::string_view url) { return is_navigation_allowed(url, origin); },
        .load_finished = [post] { post(Show{}); },
        .process_ended = [post](std::string_view reason) { post(WebProcessEnded{std::string(reason)}); },
    };
    const auto storage = core::find_data_dir() / "webview";
    auto web_view = window.create_web_view({.url = address, .background = kBackground, .storage_dir = storage},
                                           std::move(handlers));
    if (!web_view) fail_at_start(web_view_create_failed(web_view.error()));

    // Without this, a page that never finishes loading would leave the window hidden. Sleeping on
    // its own thread keeps the loop free; Show may therefore arrive again after a finished load
    // has already posted it.
    std::thread([post] {
        std::this_thread::sleep_for(kFallbackShowDelay);
        post(Show{});
    }).detach();

    return event_loop.run();
}

} // namespace kelvo::desktop
