// The main window's life: from the event loop's creation to the process's exit code.
#pragma once

#include <string>

#include "startup_texts.hpp"

namespace kelvo::desktop {

// Writes the fatal line to standard error, shows the error box (when there is a display) and
// ends the process with code 1.
[[noreturn]] void fail_at_start(const FatalText& text);

// Creates the event loop and the hidden undecorated window, fits it to the primary monitor,
// builds the web view on `page_address` (navigation limited to `local_origin`), arms the
// fallback show and runs the loop. Returns the exit code the loop ended with; a window or
// web-view failure ends the process through fail_at_start.
int run_main_window(const std::string& page_address, const std::string& local_origin);

} // namespace kelvo::desktop
