// Page-to-shell messages: the text the page posts through window.ipc turned into a ShellEvent.
#pragma once

#include <optional>
#include <string_view>

#include "shell_event.hpp"

namespace kelvo::desktop {

// "https://" + the maker's web host + "/": the only addresses "open-external" may open.
std::string_view allowed_site_prefix();

// The plain form ("min") or the JSON form ({"action":"min"}, {"action":"open-external","url":...}).
// Unknown, malformed and disallowed messages give nothing; never gives Show.
std::optional<ShellEvent> parse_page_message(std::string_view text);

} // namespace kelvo::desktop
