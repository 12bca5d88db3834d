// The event handler against a recording window: what each event does, show once, close (after the
// page's last save) and after, and the reloads after the web process dies.
#include "shell.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kelvo::desktop {
namespace {

// Records every window operation; its state answers the handler's queries.
class FakeWindow final : public platform::Window {
  public:
    std::vector<std::string> calls;
    bool maximized = false, visible = false, web_view = true;
    // When set, a flush waits here until the test finishes it; otherwise it finishes at once.
    bool hold_flush = false;
    std::vector<std::function<void()>> held;
    std::vector<std::chrono::milliseconds> flush_limits;

  private:
    double scale_factor_impl() const override { return 1; }
    std::optional<MonitorRect> primary_monitor_impl() const override { return std::nullopt; }
    void set_inner_size_impl(LogicalSize) override { calls.push_back("size"); }
    void set_outer_position_impl(PhysicalPosition) override { calls.push_back("move"); }
    void minimize_impl() override { calls.push_back("minimize"); }
    bool is_maximized_impl() const override { return maximized; }
    void maximize_impl() override { calls.push_back("maximize"), maximized = true; }
    void restore_impl() override { calls.push_back("restore"), maximized = false; }
    void begin_drag_impl() override { calls.push_back("drag"); }
    void set_fullscreen_impl(bool enter) override { calls.push_back(enter ? "fullscreen" : "windowed"); }
    bool is_visible_impl() const override { return visible; }
    void show_impl() override { calls.push_back("show"), visible = true; }
    void bring_to_front_impl() override { calls.push_back("front"); }
    void on_close_request_impl(std::function<void()>) override {}
    Result<Unit> create_web_view_impl(const platform::WebViewOptions&, platform::WebViewHandlers) override {
        return Unit{};
    }
    bool has_web_view_impl() const override { return web_view; }
    void focus_web_view_impl() override { calls.push_back("focus"); }
    void close_web_view_impl() override { calls.push_back("close-web-view"), web_view = false; }
    void flush_page_impl(std::chrono::milliseconds limit, std::function<void()> done) override {
        calls.push_back("flush-page");
        flush_limits.push_back(limit);
        if (hold_flush)
            held.push_back(std::move(done));
        else
            done();
    }
    void reload_page_impl() override { calls.push_back("reload"); }
    void show_page_failure_impl(std::string_view html) override {
        calls.push_back(html.find("界面无法继续显示") != std::string_view::npos ? "failure-notice" : "other-page");
    }
};

struct Harness {
    FakeWindow window;
    std::vector<int> exits;
    std::vector<std::string> opened;
    Shell shell{window, [this](int code) { exits.push_back(code); },
                [this](std::string_view url) { opened.emplace_back(url); }};

    std::vector<std::string> run(std::initializer_list<ShellEvent> events) {
        window.calls.clear();
        for (const auto& e : events) shell.handle(e);
        return window.calls;
    }
};

using Calls = std::vector<std::string>;

TEST(Shell, WindowEvents) {
    const struct {
        const char* name;
        std::initializer_list<ShellEvent> events;
        Calls expected;
    } rows[] = {
        {"minimize", {Minimize{}}, {"minimize"}},
        {"maximize toggles",
         {ToggleMaximize{}, ToggleMaximize{}, ToggleMaximize{}},
         {"maximize", "restore", "maximize"}},
        {"drag", {DragWindow{}}, {"drag"}},
        {"fullscreen twice stays fullscreen",
         {SetFullscreen{true}, SetFullscreen{true}},
         {"fullscreen", "front", "focus", "fullscreen", "front", "focus"}},
        {"windowed still focuses the page", {SetFullscreen{false}}, {"windowed", "focus"}},
    };
    for (const auto& row : rows) {
        Harness h;
        EXPECT_EQ(h.run(row.events), row.expected) << row.name;
        EXPECT_TRUE(h.exits.empty()) << row.name;
    }
}

TEST(Shell, ShowOnlyWhileHidden) {
    Harness h;
    EXPECT_EQ(h.run({Show{}}), (Calls{"show", "front", "focus"}));
    // the fallback timer's later Show, or any later finished load, changes nothing
    EXPECT_EQ(h.run({Show{}, Show{}}), Calls{});
}

TEST(Shell, CloseReleasesTheWebViewAndEndsWithZero) {
    Harness h;
    EXPECT_EQ(h.run({Close{}}), (Calls{"flush-page", "close-web-view"}));
    EXPECT_EQ(h.exits, (std::vector<int>{0}));
    EXPECT_EQ(h.window.flush_limits, (std::vector<std::chrono::milliseconds>{Shell::kCloseFlushLimit}));
    // events already queued find no web view: nothing is focused, nothing released twice
    EXPECT_EQ(h.run({Show{}, SetFullscreen{false}, Close{}}), (Calls{"show", "front", "windowed"}));
    EXPECT_EQ(h.exits, (std::vector<int>{0, 0}));
}

TEST(Shell, CloseWaitsForThePageToSave) {
    Harness h;
    h.window.hold_flush = true;
    // The page and the window manager both ask (the close button, then Alt+F4): one flush.
    EXPECT_EQ(h.run({Close{}, Close{}}), Calls{"flush-page"});
    EXPECT_TRUE(h.exits.empty());
    // Meanwhile the window still answers; a dying web process is not reloaded any more.
    EXPECT_EQ(h.run({Show{}, WebProcessEnded{"crashed"}}), (Calls{"show", "front", "focus"}));
    ASSERT_EQ(h.window.held.size(), 1u);
    h.window.calls.clear();
    h.window.held[0]();
    EXPECT_EQ(h.window.calls, Calls{"close-web-view"});
    EXPECT_EQ(h.exits, (std::vector<int>{0}));
}

TEST(Shell, ADyingWebProcessIsReloadedUntilItKeepsDying) {
    Harness h;
    // Each end comes right after the previous reload: three reloads, then the notice, then nothing.
    const Calls reloads{"reload", "reload", "reload", "failure-notice"};
    EXPECT_EQ(h.run({WebProcessEnded{"crashed"}, WebProcessEnded{"crashed"}, WebProcessEnded{"crashed"},
                     WebProcessEnded{"exceeded its memory limit"}}),
              reloads);
    EXPECT_EQ(h.run({WebProcessEnded{"crashed"}}), Calls{});
    // The window still closes, with the notice's page asked to save like any other.
    EXPECT_EQ(h.run({Close{}}), (Calls{"flush-page", "close-web-view"}));
    EXPECT_EQ(h.exits, (std::vector<int>{0}));
    // After the close nothing is reloaded.
    EXPECT_EQ(h.run({WebProcessEnded{"crashed"}}), Calls{});
}

TEST(Shell, OpenExternalHandsTheUrlOverUnchanged) {
    Harness h;
    const std::string url = "https://kelvora.app/download?x=1#y";
    EXPECT_EQ(h.run({OpenExternal{url}}), Calls{});
    EXPECT_EQ(h.opened, (std::vector<std::string>{url}));
}

} // namespace
} // namespace kelvo::desktop
