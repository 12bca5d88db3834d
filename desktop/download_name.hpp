// Where a download from the page is saved: its suggested name in the downloads folder, numbered
// when a file of that name is already there.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace kelvo::desktop {

// `folder` / the last path part of `suggested` ("download" when none is left); when `exists`
// says that name is taken, "name (1).ext", "name (2).ext", ... up to 9999, after which the last
// candidate is returned (the download then fails instead of overwriting).
std::filesystem::path unique_download_path(const std::filesystem::path& folder, std::string_view suggested,
                                           const std::function<bool(const std::filesystem::path&)>& exists);

} // namespace kelvo::desktop
