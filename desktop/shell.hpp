// The event-loop handler: applies each ShellEvent to the window, the web view and the desktop.
#pragma once

#include <functional>
#include <string_view>

#include "platform/window.hpp"
#include "shell_event.hpp"

namespace kelvo::desktop {

class Shell {
  public:
    // `end_loop` ends the event loop with an exit code; `open_external` hands a URL to the
    // desktop. The window must outlive the shell.
    Shell(platform::Window& window, std::function<void(int)> end_loop,
          std::function<void(std::string_view)> open_external);

    // Runs on the main thread, one event at a time, in posting order.
    void handle(const ShellEvent& event);

  private:
    void focus_web_view();

    platform::Window& window_;
    std::function<void(int)> end_loop_;
    std::function<void(std::string_view)> open_external_;
};

} // namespace kelvo::desktop
