// The event-loop handler: applies each ShellEvent to the window, the web view and the desktop.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "page_recovery.hpp"
#include "platform/window.hpp"
#include "shell_event.hpp"

namespace kelvo::desktop {

class Shell {
  public:
    // How long a close waits for the page to store what it must keep (the server ends with the
    // process, so a save still on its way when the window closes would be lost).
    static constexpr std::chrono::milliseconds kCloseFlushLimit{1000};

    // `end_loop` ends the event loop with an exit code; `open_external` hands a URL to the
    // desktop. The window must outlive the shell.
    Shell(platform::Window& window, std::function<void(int)> end_loop,
          std::function<void(std::string_view)> open_external);

    // Runs on the main thread, one event at a time, in posting order.
    void handle(const ShellEvent& event);

  private:
    void focus_web_view();
    void close();
    void recover(const WebProcessEnded& e);

    platform::Window& window_;
    std::function<void(int)> end_loop_;
    std::function<void(std::string_view)> open_external_;
    PageRecovery recovery_;
    bool closing_ = false; // the page is storing its last state; the window closes after
};

} // namespace kelvo::desktop
