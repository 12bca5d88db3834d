// Page-to-shell messages: the action table and the two message forms.
#include "page_message.hpp"

#include <nlohmann/json.hpp>

#include "kelvo/core/text.hpp"
#include "kelvo/product.hpp"

namespace kelvo::desktop {
namespace {

// The action table; "open-external" is handled apart because it needs the "url" member.
std::optional<ShellEvent> window_action(std::string_view action) {
    if (action == "min" || action == "minimize") return Minimize{};
    if (action == "max" || action == "maximize" || action == "toggle-max") return ToggleMaximize{};
    if (action == "drag" || action == "drag_window") return DragWindow{};
    if (action == "fullscreen") return SetFullscreen{true};
    if (action == "windowed" || action == "unfullscreen" || action == "exit-fullscreen") return SetFullscreen{false};
    if (action == "close") return Close{};
    return std::nullopt;
}

} // namespace

std::string_view allowed_site_prefix() { return kAllowedSitePrefix; }

std::optional<ShellEvent> parse_page_message(std::string_view text) {
    const std::string_view trimmed = core::trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    if (trimmed.front() != '{') return window_action(trimmed);

    const auto doc = nlohmann::json::parse(trimmed, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt; // a parse error comes back as "discarded", not an object
    const auto action = doc.find("action");
    if (action == doc.end() || !action->is_string()) return std::nullopt;
    const auto& name = action->get_ref<const std::string&>();
    if (name != "open-external") return window_action(name);

    const auto url = doc.find("url");
    if (url == doc.end() || !url->is_string()) return std::nullopt;
    const auto& target = url->get_ref<const std::string&>();
    if (!target.starts_with(kAllowedSitePrefix)) return std::nullopt;
    return OpenExternal{target};
}

} // namespace kelvo::desktop
