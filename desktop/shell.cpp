// The event-loop handler: the window operation behind each page message, show and close.
#include "shell.hpp"

#include <spdlog/spdlog.h>

#include <type_traits>

namespace kelvo::desktop {

Shell::Shell(platform::Window& window, std::function<void(int)> end_loop,
             std::function<void(std::string_view)> open_external)
    : window_(window), end_loop_(std::move(end_loop)), open_external_(std::move(open_external)) {}

void Shell::focus_web_view() {
    // After Close the web view is gone; focus then has nothing to go to.
    if (window_.has_web_view()) window_.focus_web_view();
}

void Shell::handle(const ShellEvent& event) {
    std::visit(
        [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Minimize>) {
                window_.minimize();
            } else if constexpr (std::is_same_v<E, ToggleMaximize>) {
                if (window_.is_maximized())
                    window_.restore();
                else
                    window_.maximize();
            } else if constexpr (std::is_same_v<E, DragWindow>) {
                window_.begin_drag();
            } else if constexpr (std::is_same_v<E, SetFullscreen>) {
                window_.set_fullscreen(e.enter);
                if (e.enter) window_.bring_to_front();
                focus_web_view();
            } else if constexpr (std::is_same_v<E, Close>) {
                if (window_.has_web_view()) window_.close_web_view();
                end_loop_(0);
            } else if constexpr (std::is_same_v<E, Show>) {
                if (window_.is_visible()) return;
                window_.show();
                window_.bring_to_front();
                focus_web_view();
            } else if constexpr (std::is_same_v<E, OpenExternal>) {
                spdlog::info("opening {} in the default browser", e.url);
                open_external_(e.url);
            }
        },
        event);
}

} // namespace kelvo::desktop
