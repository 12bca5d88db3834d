// The shell's fixed start-up values: addresses, window title and sizes, and the fatal dialog texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo::desktop {

inline constexpr std::string_view kWindowTitle = "Kelvora · 澄川剧坊";
inline constexpr int kInitialWidth = 1440, kInitialHeight = 920; // replaced before the window is shown
inline constexpr int kMinWidth = 1000, kMinHeight = 640;

// "http://127.0.0.1:PORT" (the navigation filter's origin) and that origin + "/" (the page).
std::string local_origin(std::uint16_t port);
std::string page_address(std::uint16_t port);
// "Kelvora 本地服务已就绪: " + page address: the line that tells scripts and tests the port.
std::string ready_line(std::string_view page_address);

struct FatalText {
    std::string title;
    std::string message;
};
FatalText server_start_failed(std::string_view error);
FatalText window_create_failed(std::string_view error);
FatalText web_view_create_failed(std::string_view error);
// The one standard-error line of a fatal failure: title + ": " + message + "\n".
std::string fatal_line(const FatalText& text);

} // namespace kelvo::desktop
