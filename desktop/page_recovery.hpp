// What the shell does when the page's web process dies: load the page again, unless it keeps
// dying right after each reload; then the notice for a page that cannot be shown.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace kelvo::desktop {

class PageRecovery {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Step { Reload, ShowFailure, Nothing };

    // Reloads in a row whose page died again within kSettledAfter before the shell stops.
    static constexpr int kMaxQuickReloads = 3;
    // A page that lived this long after its reload had recovered: its death starts a new count.
    static constexpr Clock::duration kSettledAfter = std::chrono::seconds(10);

    // The step for a web process that ended at `now`. Once the failure notice is shown, every
    // later end (the notice's own process included) is Nothing: no loop of reloads.
    Step on_process_ended(Clock::time_point now);

  private:
    std::optional<Clock::time_point> last_reload_;
    int quick_deaths_ = 0;
    bool gave_up_ = false;
};

// The page shown after the shell stopped reloading: says so in the page's own colours and
// offers to close the window (which has no frame of its own). A complete HTML document.
std::string_view page_failure_html();

} // namespace kelvo::desktop
