// The event-loop handler: the window operation behind each page message, show, close and a
// web process that died.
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
                close();
            } else if constexpr (std::is_same_v<E, Show>) {
                if (window_.is_visible()) return;
                window_.show();
                window_.bring_to_front();
                focus_web_view();
            } else if constexpr (std::is_same_v<E, OpenExternal>) {
                spdlog::info("opening {} in the default browser", e.url);
                open_external_(e.url);
            } else if constexpr (std::is_same_v<E, WebProcessEnded>) {
                recover(e);
            }
        },
        event);
}

void Shell::close() {
    if (!window_.has_web_view()) {
        end_loop_(0);
        return;
    }
    if (closing_) return; // a second request while the page saves: the limit ends both
    closing_ = true;
    window_.flush_page(kCloseFlushLimit, [this] {
        if (window_.has_web_view()) window_.close_web_view();
        end_loop_(0);
    });
}

void Shell::recover(const WebProcessEnded& e) {
    if (closing_ || !window_.has_web_view()) return;
    switch (recovery_.on_process_ended(PageRecovery::Clock::now())) {
    case PageRecovery::Step::Reload:
        spdlog::warn("the page's web process {}; loading the page again", e.reason);
        window_.reload_page();
        break;
    case PageRecovery::Step::ShowFailure:
        spdlog::error("the page's web process {} again right after {} reloads; no more reloads", e.reason,
                      PageRecovery::kMaxQuickReloads);
        window_.show_page_failure(page_failure_html());
        break;
    case PageRecovery::Step::Nothing:
        spdlog::warn("the page's web process {}; reloads have stopped", e.reason);
        break;
    }
}

} // namespace kelvo::desktop
