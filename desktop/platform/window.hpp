// The OS layer the shell calls: event loop, posting door, main window with its web view, dialogs.
// Public calls are non-virtual and forward to private *_impl members; the GTK 3 + WebKitGTK
// backend (gtk_*.cpp) is the only code that includes toolkit headers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kelvo/core/result.hpp"
#include "window_geometry.hpp"

namespace kelvo::desktop::platform {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowOptions {
    std::string title;
    Rgba background;                   // painted wherever the web view has not drawn yet
    int width = 0, height = 0;         // inner size, logical pixels
    int min_width = 0, min_height = 0; // no maximum
    // Square icon, raw RGBA rows top to bottom with straight alpha; empty or malformed: no icon.
    std::span<const std::uint8_t> icon_rgba;
    int icon_size = 0;
};

struct WebViewOptions {
    std::string url;
    Rgba background;
    std::filesystem::path storage_dir; // persistent browser storage (local storage, caches)
};

// Called on the main thread. New windows are always refused by the backend.
struct WebViewHandlers {
    std::function<void(std::string_view)> page_message; // text posted through window.ipc.postMessage
    std::function<bool(std::string_view)> navigation;   // top-level navigation target: true allows
    std::function<void()> load_finished;                // every finished load, failed ones included
    // The page's web process ended without being asked to (a crash, the memory limit); the text
    // says which, for the log. The web view then shows nothing live until it loads a page again.
    std::function<void(std::string_view)> process_ended;
};

// Thread-safe, copyable: the one way another thread (or a callback) reaches the UI. Every task
// runs later on the main loop, in the order posted; tasks posted after the loop ends never run.
class Poster {
  public:
    void post(std::function<void()> task) const;
};

// The main window: undecorated yet resizable from its edges, created hidden. Main thread only.
class Window {
  public:
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    virtual ~Window() = default;

    // Physical pixels per logical pixel for the monitor the window is on.
    double scale_factor() const { return scale_factor_impl(); }
    // The monitor containing the screen point (0, 0); nullopt when the query fails.
    std::optional<MonitorRect> primary_monitor() const { return primary_monitor_impl(); }
    void set_inner_size(LogicalSize size) { set_inner_size_impl(size); }
    void set_outer_position(PhysicalPosition pos) { set_outer_position_impl(pos); }

    void minimize() { minimize_impl(); }
    bool is_maximized() const { return is_maximized_impl(); }
    void maximize() { maximize_impl(); }
    void restore() { restore_impl(); }
    // A system move with the mouse, from the last button press on the web view.
    void begin_drag() { begin_drag_impl(); }
    void set_fullscreen(bool enter) { set_fullscreen_impl(enter); }
    // True once shown, minimised or not.
    bool is_visible() const { return is_visible_impl(); }
    void show() { show_impl(); }
    // Activates the window when it is visible, not minimised and not already active.
    void bring_to_front() { bring_to_front_impl(); }
    // A close request from the window manager (Alt+F4, the taskbar); the window stays until the
    // handler acts.
    void on_close_request(std::function<void()> handler) { on_close_request_impl(std::move(handler)); }

    // Builds the one web view filling the window and starts loading options.url.
    Result<Unit> create_web_view(const WebViewOptions& options, WebViewHandlers handlers) {
        return create_web_view_impl(options, std::move(handlers));
    }
    bool has_web_view() const { return has_web_view_impl(); }
    void focus_web_view() { focus_web_view_impl(); }
    void close_web_view() { close_web_view_impl(); }
    // Asks the page to finish what it must keep (its window.kelvoraFlush()) and waits at most
    // `limit`. `done` runs exactly once, later on the main loop (never inside this call), whether
    // the page finished, failed, had no web process or ran out of time.
    void flush_page(std::chrono::milliseconds limit, std::function<void()> done) {
        flush_page_impl(limit, std::move(done));
    }
    // Loads again the address the web view was showing, hash route included (the start address
    // when that one may not be shown), after its web process ended.
    void reload_page() { reload_page_impl(); }
    // Replaces the page with `html`: the notice for a page that cannot be shown.
    void show_page_failure(std::string_view html) { show_page_failure_impl(html); }

  protected:
    Window() = default;

  private:
    virtual double scale_factor_impl() const = 0;
    virtual std::optional<MonitorRect> primary_monitor_impl() const = 0;
    virtual void set_inner_size_impl(LogicalSize size) = 0;
    virtual void set_outer_position_impl(PhysicalPosition pos) = 0;
    virtual void minimize_impl() = 0;
    virtual bool is_maximized_impl() const = 0;
    virtual void maximize_impl() = 0;
    virtual void restore_impl() = 0;
    virtual void begin_drag_impl() = 0;
    virtual void set_fullscreen_impl(bool enter) = 0;
    virtual bool is_visible_impl() const = 0;
    virtual void show_impl() = 0;
    virtual void bring_to_front_impl() = 0;
    virtual void on_close_request_impl(std::function<void()> handler) = 0;
    virtual Result<Unit> create_web_view_impl(const WebViewOptions& options, WebViewHandlers handlers) = 0;
    virtual bool has_web_view_impl() const = 0;
    virtual void focus_web_view_impl() = 0;
    virtual void close_web_view_impl() = 0;
    virtual void flush_page_impl(std::chrono::milliseconds limit, std::function<void()> done) = 0;
    virtual void reload_page_impl() = 0;
    virtual void show_page_failure_impl(std::string_view html) = 0;
};

// The toolkit's event loop on the main thread.
class EventLoop {
  public:
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;
    ~EventLoop();

    // Opens the display; fails (with the toolkit's text) when there is none. Main thread only.
    static Result<std::unique_ptr<EventLoop>> create();

    Result<std::unique_ptr<Window>> create_window(const WindowOptions& options);
    Poster poster() const { return {}; }
    // Runs until quit(); returns the code given to quit().
    int run();
    void quit(int exit_code);

  private:
    EventLoop() = default;
    int exit_code_ = 0;
};

// A modal error box without owner, for start-up failures; returns when dismissed. Does nothing
// when no display can be opened.
void show_error_dialog(std::string_view title, std::string_view message);

// Hands an address to the desktop's default handler; failures are ignored.
void open_uri(std::string_view uri);

} // namespace kelvo::desktop::platform
