// ShellEvent: what the web view's handlers and the fallback timer post to the event loop.
#pragma once

#include <string>
#include <variant>

namespace kelvo::desktop {

struct Minimize {
    friend bool operator==(const Minimize&, const Minimize&) = default;
};
struct ToggleMaximize {
    friend bool operator==(const ToggleMaximize&, const ToggleMaximize&) = default;
};
struct DragWindow {
    friend bool operator==(const DragWindow&, const DragWindow&) = default;
};
struct SetFullscreen {
    bool enter = true;
    friend bool operator==(const SetFullscreen&, const SetFullscreen&) = default;
};
struct Close {
    friend bool operator==(const Close&, const Close&) = default;
};
struct Show {
    friend bool operator==(const Show&, const Show&) = default;
};
struct OpenExternal {
    std::string url;
    friend bool operator==(const OpenExternal&, const OpenExternal&) = default;
};
// The page's web process ended unexpectedly; `reason` is for the log.
struct WebProcessEnded {
    std::string reason;
    friend bool operator==(const WebProcessEnded&, const WebProcessEnded&) = default;
};

using ShellEvent =
    std::variant<Minimize, ToggleMaximize, DragWindow, SetFullscreen, Close, Show, OpenExternal, WebProcessEnded>;

} // namespace kelvo::desktop
