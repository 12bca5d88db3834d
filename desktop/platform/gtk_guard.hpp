// The one catch-all at the edge of each GTK callback: no exception may cross into GLib, whose C
// frames cannot unwind. A fault is logged and the callback answers with its safe value.
#pragma once

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

namespace kelvo::desktop::platform {

// Runs body(); if it throws, logs `what` with the reason and returns `fallback` instead.
template <class R, class F> R guarded(const char* what, R fallback, F&& body) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (const std::exception& e) {
        spdlog::error("{} failed: {}", what, e.what());
    } catch (...) {
        spdlog::error("{} failed: unknown exception", what);
    }
    return fallback;
}

// The same for callbacks that return nothing.
template <class F> void guarded(const char* what, F&& body) noexcept {
    try {
        std::forward<F>(body)();
    } catch (const std::exception& e) {
        spdlog::error("{} failed: {}", what, e.what());
    } catch (...) {
        spdlog::error("{} failed: unknown exception", what);
    }
}

} // namespace kelvo::desktop::platform
